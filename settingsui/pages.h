#pragma once
// The pages of the settings dialog. Each function makes one page (its
// caption is the node text in the dialog's tree); the import and export
// pages are mostly declarative descriptions.
#include "settingsui/settingspage.h"

#include <QString>
#include <functional>
#include <vector>

class QWidget;

// What the pages call outside themselves. Entries left empty say so when
// used; tests put fakes in.
struct TSettingsPageServices {
    // Folder picker: the chosen folder, empty when cancelled.
    std::function<QString(const QString &title, const QString &start)> browseForFolder;
    // Open-file picker for the menu file; empty when cancelled.
    std::function<QString()> pickMenuFile;
    // Starts a program with an argument list (no shell); false when it could not start.
    std::function<bool(const QString &program, const QStringList &arguments)> startProgram;
    // The ERP administration program (an absolute path); empty: none configured.
    std::function<QString()> adminProgram;
    // The running program's own file.
    std::function<QString()> programFile;
    // Tries a selection query (inside a transaction that is rolled back):
    // the number of records, the milliseconds. Raises on failure.
    std::function<std::pair<int, int>(const QString &sql)> testSqlText;
    // The same for a named query of the SQL-query table.
    std::function<std::pair<int, int>(const QString &name)> testSql;
    // Connection test of the general page: the company name on success. Raises.
    std::function<QString()> testCompany;
    // The time-reporting connection, with or without the database name.
    std::function<void(bool withDatabase)> connectVismaTid;
    std::function<void()> disconnectVismaTid;
    // Database names of the time-reporting server (connected).
    std::function<QStringList()> vismaTidDatabases;
    // The users of the time-reporting database (connected): signature,
    // user id, description, one row each.
    std::function<QList<QStringList>()> vismaTidUsers;
};

TSettingsPageServices &SettingsPageServices();

// The import pages in tree order, and their descriptions.
const std::vector<PageDesc> &ImportPageDescs();
std::vector<TSettingsPage *> MakeImportPages(QWidget *parent);
// The export pages in tree order, with the price-list grid page (group
// "Export - Kunder") after the customer page and the SQL-query page.
struct GroupedPage {
    QString group;
    TSettingsPage *page;
};
const std::vector<PageDesc> &ExportPageDescs();
std::vector<GroupedPage> MakeExportPages(QWidget *parent);
TSettingsPage *MakeExportSqlPage(QWidget *parent);
TSettingsPage *MakeCustomerPricelistPage(QWidget *parent);

TSettingsPage *MakeGeneralPage(QWidget *parent);
TSettingsPage *MakeIntegrationMenuPage(QWidget *parent);
TSettingsPage *MakeTimeReportingPage(QWidget *parent);

// The folder of the company's tables that "Öppna" opens: from the folder
// part of the company path (everything before its last delimiter) upwards,
// the first folder holding a "*.DBF" file; empty when none.
QString CompanyTableFolder(const QString &companyPath);

// Text insertion of a placeholder into a file-name template: in front when
// nothing is selected, in place of the selection otherwise.
QString InsertPlaceholder(const QString &templ, int selStart, int selLength, const QString &placeholder);
