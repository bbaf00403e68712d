// The main data module's connections against companies of the simulated ERP.
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/mainformservices.h"
#include "app/dmpipes.h"
#include "app/progressform.h"
#include "erp/adkdatabase.h"
#include "erp/adkdataset.h"
#include "erpcompany.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/adoquery.h"
#include "progressrecorder.h"
#include "testenv.h"

#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// The open, availability and report steps are lambdas here, so the datasets need nothing but a
// name and no company is involved.
TEST(OpenAdkDataSets, ThreeFailureClasses)
{
    TAdkDataSet a, b, c, d;
    a.SetName(QStringLiteral("A"));
    b.SetName(QStringLiteral("B"));
    c.SetName(QStringLiteral("C"));
    d.SetName(QStringLiteral("D"));
    // The order matters, as entries are opened from first to last. Delta repeats Beta's class so
    // that there is something left to open after a failure at B or C.
    const std::vector<TAdkDataSetEntry> entries = {
        {&a, QStringLiteral("Alfa"), TOpenFailure::ReportAndRaise},
        {&b, QStringLiteral("Beta"), TOpenFailure::ReportAndGoOn},
        {&c, QStringLiteral("Gamma"), TOpenFailure::Raise},
        {&d, QStringLiteral("Delta"), TOpenFailure::ReportAndGoOn},
    };
    struct Case {
        QString failing; // the dataset whose open fails
        bool raises;
        QStringList reported;
        // The names opened before the run ended. With C failing these are A and B: Raise ends the
        // run before D and leaves no report. With B failing the run goes on to C and D.
        QStringList opened;
    } cases[] = {
        {QStringLiteral("A"), true, {QStringLiteral("Alfa")}, {}},
        {QStringLiteral("B"),
         false,
         {QStringLiteral("Beta")},
         {QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")}},
        {QStringLiteral("C"), true, {}, {QStringLiteral("A"), QStringLiteral("B")}},
        {QStringLiteral("X"),
         false,
         {},
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}},
    };
    for (const auto &cs : cases) {
        QStringList reported, opened;
        bool raised = false;
        try {
            OpenAdkDataSets(
                entries, [](TAdkDataSet &) { return true; },
                [&](TAdkDataSet &ds) {
                    // Thrown before the name is noted, so the failing dataset is never among the
                    // opened ones. "X" matches no dataset and gives the run without failures.
                    if (ds.Name() == cs.failing)
                        throw std::runtime_error("open failed");
                    opened << ds.Name();
                },
                [&](const QString &name) { reported << name; });
        } catch (const std::exception &) {
            raised = true;
        }
        EXPECT_EQ(raised, cs.raises) << cs.failing.toStdString();
        EXPECT_EQ(reported, cs.reported) << cs.failing.toStdString();
        EXPECT_EQ(opened, cs.opened) << cs.failing.toStdString();
    }
    // An unavailable table is left closed without a report.
    QStringList reported, opened;
    // A has the class ReportAndRaise, yet being unavailable is no failure: nothing is raised or
    // reported, and B, C and D are opened as usual.
    OpenAdkDataSets(
        entries, [](TAdkDataSet &ds) { return ds.Name() != QLatin1String("A"); },
        [&](TAdkDataSet &ds) { opened << ds.Name(); }, [&](const QString &name) { reported << name; });
    EXPECT_EQ(opened, (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
    EXPECT_TRUE(reported.isEmpty());
}

// Gives each test its own main data module, pointed at the company the base fixture supplies, with
// a recorder in place of a progress window. Base set-up comes first and base tear-down last, so
// the company outlives the module.
class Connections : public erptest::ErpTest {
protected:
    void SetUp() override
    {
        erptest::ErpTest::SetUp();
        // Set before the module is created and its settings are loaded. The counter is raised
        // first, so the names run conn-1, conn-2 and so on within one process, and no two tests
        // share one.
        InstanceFolderName = QStringLiteral("conn-%1").arg(++counter);
        dm = std::make_unique<TMainDM>();
        progress = std::make_unique<kvltest::ProgressRecorder>();
        dm->SetProgress(progress.get());
        try {
            dm->loadSettings();
        } catch (const std::exception &) {
            // No constants table here; the settings are loaded.
        }
        set("SPCSPathSRC", company);
    }
    void TearDown() override
    {
        // Tables are closed before the connection they were opened on, and the module is destroyed
        // before the instance name is cleared. The calls must also cope with tests that never
        // connected or failed half-way.
        dm->closeADK();
        dm->disconnectODBC();
        dm->disconnectSPCSSRC();
        dm.reset();
        InstanceFolderName.clear();
        erptest::ErpTest::TearDown();
    }
    void set(const char *field, const QString &value, TClientDataSet *table = nullptr)
    {
        // A default argument cannot name the member dm, so null stands for the settings table. The
        // value takes effect through Post, and a posted company path can itself end a connection.
        TClientDataSet *t = table ? table : dm->InstallningarCDS;
        t->Edit();
        t->FieldByName(QString::fromLatin1(field))->SetAsString(value);
        t->Post();
    }
    static inline int counter = 0;
    // Declared before dm so that it is destroyed after it, since dm is handed the bare pointer.
    std::unique_ptr<kvltest::ProgressRecorder> progress;
    std::unique_ptr<TMainDM> dm;
};

TEST_F(Connections, CompanyTablesAndSqlOfOneRun)
{
    // The company is connected before its tables are opened; the SQL connection is made separately
    // afterwards.
    dm->connectSPCS();
    ASSERT_TRUE(dm->AdkDBSRC->Connected());
    dm->openADK();
    EXPECT_TRUE(dm->AdkKunder->Active());
    EXPECT_TRUE(dm->ADKProjekt->Active());
    // openADK leaves this table closed without failing, so an inactive dataset after the call is
    // not in itself an error.
    EXPECT_FALSE(dm->AdkArtikelSprak->Active());

    dm->connectODBC();
    sql::TADOQuery q(dm->adminODBC);
    q.SetSQL(QStringLiteral("select doknr from oof where doktyp = :typ"));
    // The statement's single marker :typ is parameter 0. It must have its value before Open runs
    // the query.
    q.Parameters[0].Value = QStringLiteral("O");
    q.Open();
    EXPECT_GT(q.RecordCount(), 0);

    dm->closeADK();
    EXPECT_FALSE(dm->AdkKunder->Active());
    // A new company folder ends the connection to the old one.
    set("SPCSPathSRC", company + QStringLiteral("/.."));
    EXPECT_FALSE(dm->AdkDBSRC->Connected());
}

TEST_F(Connections, TablesThatFailToOpenFollowTheirFailureClass)
{
    struct Case {
        const char *table;
        const char *reported; // empty: no error line
        bool raises;
    } cases[] = {
        {"atKunder", "Kunder", true},
        {"atBestallningar", "Beställningar", false},
        {"atProjekt", "", true},
    };
    for (const auto &c : cases) {
        // The same key is rewritten for each case, so one table at a time is unavailable.
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("UnavailableTables"),
                             QString::fromLatin1(c.table));
        // The company is connected anew after its setting has changed, and the recorder is emptied
        // so that the dump below holds this case's lines alone.
        dm->disconnectSPCSSRC();
        progress->Clear();
        dm->connectSPCS();
        bool raised = false;
        try {
            dm->openADK();
        } catch (const std::exception &) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raises) << c.table;
        const QString dump = progress->Model().dump();
        // An empty text marks the Raise class, which must leave no line. Only atProjekt has it, so
        // the other branch can look for that table's name directly.
        if (*c.reported)
            EXPECT_TRUE(dump.contains(QString::fromUtf8(c.reported))) << c.table << dump.toStdString();
        else
            EXPECT_FALSE(dump.contains(QStringLiteral("Projekt"))) << dump.toStdString();
        // The tables before the failing one stay open.
        if (QLatin1String(c.table) != QLatin1String("atKunder")) {
            EXPECT_TRUE(dm->AdkKunder->Active()) << c.table;
        }
        // If the run goes on after a failure, the article table must be open at the end. After a
        // raise nothing is asked of it.
        if (!c.raises) {
            EXPECT_TRUE(dm->ADKArtiklar->Active()) << c.table;
        }
    }
}

TEST_F(Connections, ConnectFailuresCarryTheirTexts)
{
    set("SPCSPathSRC", QStringLiteral("/no/such/company"));
    try {
        dm->connectSPCS();
        // By default FAIL returns from the test instead of throwing, so the catch below does not
        // swallow it.
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        // The whole text is compared: a general prefix, the reason, then the path in brackets as
        // it was set.
        EXPECT_STREQ(e.what(), "Kunde inte ansluta till SPCS: Sökvägen till SPCS är felaktig [/no/such/company]");
    }
    // The path is made valid again below, so this second failure comes from the refused login and
    // not from the path check. Only the prefix of its message is fixed here.
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("RejectLogin"), QStringLiteral("1"));
    set("SPCSPathSRC", company);
    set("CompanyUsername", QStringLiteral("anna"));
    set("CompanyPassword", QStringLiteral("fel"));
    try {
        dm->connectSPCS();
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        EXPECT_TRUE(messageOf(e).startsWith(QStringLiteral("Kunde inte ansluta till SPCS: "))) << e.what();
    }
}

TEST_F(Connections, TimeReportingStringTakesTheSettings)
{
    set("TIDDBServer", QStringLiteral("tid1"), dm->CDSTidPrefs);
    set("TIDDBName", QStringLiteral("TID"), dm->CDSTidPrefs);
    set("TIDDBUser", QStringLiteral("u"), dm->CDSTidPrefs);
    set("TIDDBPassword", QStringLiteral("p;w"), dm->CDSTidPrefs);
    // The keys are filled in place: "Data Source=old" becomes "Data Source=tid1" and the unknown
    // key X=1 still follows it directly.
    const QString s = dm->TransformConnectionString(
        QStringLiteral(
            "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=;Initial Catalog=;Data Source=old;X=1"),
        false);
    EXPECT_TRUE(s.contains(QStringLiteral("Data Source=tid1;X=1"))) << s.toStdString();
    EXPECT_TRUE(s.contains(QStringLiteral("Initial Catalog=TID;")));
    EXPECT_TRUE(s.contains(QStringLiteral("User ID=u;")));
    // A password holding ';' is quoted, so it cannot add a key.
    EXPECT_TRUE(s.contains(QStringLiteral("Password=\"p;w\""))) << s.toStdString();
    // The finished string goes in again, so its quoted password has to be read as one value. With
    // true the catalogue is left empty although TIDDBName is set: "Initial Catalog=TID;" turns
    // into "Initial Catalog=;".
    EXPECT_TRUE(dm->TransformConnectionString(s, true).contains(QStringLiteral("Initial Catalog=;")));
}

TEST_F(Connections, MainWindowRunOpensAndClosesTheCompany)
{
    TDMPipes pipes;
    TMainForm form;
    // The form reaches the module through these services. The checks use the global MainDM while
    // set() changes the fixture's dm, so the test relies on both being the same module.
    form.Services = MainDMServices();
    form.Services.loadSettings = [] {}; // loaded by the fixture
    form.FormCreate();
    // One call has to connect the company, open its tables and connect SQL; FinalizeImport below
    // must undo all three.
    form.InitiateImport();
    EXPECT_TRUE(MainDM->AdkDBSRC->Connected());
    EXPECT_TRUE(MainDM->AdkOrder->Active());
    EXPECT_TRUE(MainDM->adminODBC->Connected());
    QString dump = ProgressForm->Model().dump();
    EXPECT_TRUE(dump.contains(QStringLiteral("Start "))) << dump.toStdString();
    EXPECT_EQ(ProgressForm->Label2->text(), QStringLiteral("Ansluter till Visma"));

    form.FinalizeImport();
    EXPECT_FALSE(MainDM->AdkDBSRC->Connected());
    EXPECT_FALSE(MainDM->AdkOrder->Active());
    EXPECT_FALSE(MainDM->adminODBC->Connected());
    EXPECT_TRUE(ProgressForm->Model().dump().contains(QStringLiteral("Avslutad")));

    // A company that cannot be reached gives an error line and is raised.
    set("SPCSPathSRC", QStringLiteral("/no/such/company"));
    EXPECT_THROW(form.InitiateImport(), std::exception);
    dump = ProgressForm->Model().dump();
    EXPECT_TRUE(dump.contains(
        QStringLiteral("Kunde inte ansluta till SPCS: Sökvägen till SPCS är felaktig [/no/such/company]")))
        << dump.toStdString();
    // Finishing must also work after a start that failed before any connection was made.
    form.FinalizeImport();
}

} // namespace
