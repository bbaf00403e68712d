#pragma once
// The program's file dialogs: always the toolkit's own dialog (never the
// desktop's), in Swedish and in the instance's formats. The toolkit's file
// list formats its dates and sizes in the process's locale, which is the C
// locale under cron or `env -i`; these dialogs show them as the rest of the
// program does (the captured default locale: Swedish when none was chosen).
#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

namespace ui {

// Makes a dialog the program's: the toolkit's own widgets, the default
// locale, and dates and sizes of the file list in that locale.
void prepareFileDialog(QFileDialog &dialog);

// A dialog ready to show, prepared as above.
std::unique_ptr<QFileDialog> createFileDialog(QWidget *parent, const QString &title, const QString &folder,
                                              const QString &filter);

// The chosen existing file; empty when cancelled.
QString getOpenFileName(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
// The chosen file name to save to (it may not exist yet); empty when cancelled.
QString getSaveFileName(QWidget *parent, const QString &title, const QString &folder, const QString &filter);

} // namespace ui
