#pragma once
// Wires the settings dialog into the program: the main window's settings
// action opens it, and the pages reach the main data module, the ERP and
// the desktop through the entries set here.
#include <QString>
#include <memory>
#include <utility>

class QFileDialog;
class QWidget;

// The pages' services over the main data module and the desktop, and the
// dialog as the main window's settings action (the script list set before
// is kept).
void InstallSettingsDialog();

// The integration-menu page's file picker: an XML file, existing or not
// yet there (the menu update creates it).
std::unique_ptr<QFileDialog> CreateMenuFilePicker(QWidget *parent);

// Runs a query on the company database inside a transaction that is
// always rolled back: the number of rows it gave, the milliseconds taken.
// Raises on failure (the connection is closed again in every case).
std::pair<int, int> TestSelectionQuery(const QString &sql);
