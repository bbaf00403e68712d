/*
 * Fills in the services that the settings pages call and makes ShowSettingsDialog the main
 * window's settings action. The entries are plain functions or lambdas without captures, so they
 * look up MainDM and DMExport when called, not when installed. The company tests work inside a
 * CompanySession, which connects when constructed and disconnects at the end of the scope, also
 * when the test throws. The time-reporting entries leave connecting and disconnecting to separate
 * calls.
 */
#include "settingsui/settingsservices.h"

#include "app/maindm.h"
#include "app/mainformservices.h"
#include "app/timereporting.h"
#include "erp/adkdataset.h"
#include "export/dmexport.h"
#include "foundation/browseforfolder.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/paramstr.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "platform/ui/dialogservice.h"
#include "platform/ui/filedialog.h"
#include "platform/win/exception.h"
#include "platform/win/process.h"
#include "settingsui/pages.h"
#include "settingsui/settingsdialog.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Closes the company connections in every case. A connection that will not
// close is logged: what the test itself found is the one to show.
struct CompanySession {
    CompanySession()
    {
        MainDM->connectSPCS();
        MainDM->connectODBC();
    }
    // Closes in the reverse order of opening. Each close catches its own exceptions: one leaving a
    // destructor would end the program, and a failure with the first connection must not keep the
    // second from being closed.
    ~CompanySession()
    {
        close("ODBC", [] { MainDM->disconnectODBC(); });
        close("company", [] { MainDM->disconnectSPCSSRC(); });
    }
    static void close(const char *what, void (*disconnect)())
    {
        try {
            disconnect();
        } catch (...) {
            AppLogger()->LogWarn(QStringLiteral("The %1 connection of a settings test could not be closed: %2")
                                     .arg(QLatin1String(what), messageOf(std::current_exception())));
        }
    }
};

// Gives an empty string when the variable is unset or holds a relative path such as "admin.exe".
QString configuredAdminProgram()
{
    // An absolute path only: never a name looked up in PATH.
    const QString program = qEnvironmentVariable("KVL_ERP_ADMIN_PROGRAM");
    return QFileInfo(program).isAbsolute() ? program : QString();
}

} // namespace

// The session is declared first, so it outlives the query and closes after the result pair has
// been built.
std::pair<int, int> TestSelectionQuery(const QString &sql)
{
    CompanySession session;
    int count = 0;
    int ms = 0;
    DMExport->TestSQLText(sql, count, ms);
    return {count, ms};
}

std::unique_ptr<QFileDialog> CreateMenuFilePicker(QWidget *parent)
{
    auto picker = ui::createFileDialog(parent, QString(), QString(), QStringLiteral("XML-filer (*.xml)"));
    // A menu file that is not there yet is one "Uppdatera meny" creates.
    picker->setFileMode(QFileDialog::AnyFile);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    return picker;
}

void InstallSettingsDialog()
{
    TSettingsPageServices &s = SettingsPageServices();
    s.browseForFolder = [](const QString &title, const QString &start) { return BrowseForFolder(title, start, true); };
    s.pickMenuFile = []() -> QString {
        // Without a display nobody could answer the modal dialog. The empty string is also the
        // answer after a cancel.
        if (ui::isHeadless())
            return QString();
        const auto picker = CreateMenuFilePicker(QApplication::activeWindow());
        if (picker->exec() != QDialog::Accepted || picker->selectedFiles().isEmpty())
            return QString();
        return picker->selectedFiles().first();
    };
    s.startProgram = [](const QString &program, const QStringList &args) { return win::startDetached(program, args); };
    s.adminProgram = configuredAdminProgram;
    s.programFile = [] { return ProgramFilePath(); };
    s.testSqlText = TestSelectionQuery;
    s.testSql = [](const QString &name) {
        TClientDataSet *queries = MainDM->settingsTable(QStringLiteral("CDSExportSQLPrefs"));
        // Posts a row still being edited, so that the query is tested as it now reads. The
        // dialog's Cancel also undoes what was posted.
        if (queries->State() == dsEdit || queries->State() == dsInsert)
            queries->Post();
        const QVariant sql = queries->Lookup(QStringLiteral("SQL_QUERY_NAME"), name, QStringLiteral("SQL_QUERY"));
        // A query that is there but has a null text is reported as missing too.
        if (!sql.isValid() || sql.isNull())
            throw Exception(QStringLiteral("Frågan ") + name + QStringLiteral(" finns inte"));
        return TestSelectionQuery(sql.toString());
    };
    s.testCompany = [] {
        CompanySession session;
        MainDM->openADK();
        TAdkDataSet *prm = MainDM->AdkPrm;
        if (!prm || !prm->Active())
            throw Exception(QStringLiteral("Företagets inställningar kunde inte läsas"));
        prm->AdkNavFirst(true);
        // Reading one field of the first record is the proof that the company can be read. The
        // string is taken before the session closes the connections.
        return prm->FieldByAdkIndex(0)->AsString();
    };
    // The flag is turned round: withDatabase true calls connectVismaTid(false).
    s.connectVismaTid = [](bool withDatabase) { MainDM->connectVismaTid(!withDatabase); };
    s.disconnectVismaTid = [] { MainDM->disconnectVismaTid(); };
    s.vismaTidDatabases = [] {
        QStringList names;
        sql::TADOQuery query(MainDM->VismaTidConnection);
        query.SetSQL(QLatin1String(TimeReporting::kListDatabases));
        query.Open();
        for (query.First(); !query.Eof(); query.Next())
            names.append(query.Fields(0).AsString());
        return names;
    };
    // Each row holds signature, user id and description in that order, so callers depend on the
    // positions.
    s.vismaTidUsers = [] {
        QList<QStringList> rows;
        sql::TADOQuery query(MainDM->VismaTidConnection);
        query.SetSQL(QLatin1String(TimeReporting::kListProgramUsers));
        query.Open();
        for (query.First(); !query.Eof(); query.Next())
            rows.append({query.FieldByName(QStringLiteral("Signature")).AsString(),
                         query.FieldByName(QStringLiteral("ProgramUserId")).AsString(),
                         query.FieldByName(QStringLiteral("Descr")).AsString()});
        return rows;
    };
    // The script list set up before stays.
    SetMainFormExtensions(ShowSettingsDialog, MainDMServices().createScriptList);
}
