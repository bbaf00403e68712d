// The settings store of the main data module against files in a temporary
// base folder.
#include "app/maindm.h"
#include "app/ruletables.h"
#include "app/runstatus.h"
#include "app/settingscatalog.h"
#include "app/settingsstore.h"
#include "logcapture.h"
#include "platform/win/inifile.h"
#include "foundation/exceptiontext.h"
#include "foundation/paramstr.h"
#include "foundation/secretstore.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dialogservice.h"
#include "platform/win/ansicodepage.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Answers every dialog with OK and remembers what it showed.
class RecordingDialogs : public ui::DialogService {
public:
    // The answer is given at once, so a handler that shows a dialog runs on to its end inside the
    // test; the duplicate query name test then reads back the text that was shown.
    ui::ModalResult showMessage(const ui::MessageDialogRequest &request) override
    {
        texts.append(request.text);
        return ui::mrOk;
    }
    QString browseForFolder(const QString &, const QString &, bool) override { return {}; }
    QStringList texts;
};

// The rule tables as the plug-in module keeps them: items linked to rules.
class RuleTablesDouble : public TRuleTables {
public:
    // Both tables get their columns from the settings catalogue, so they match what load and save
    // expect. The last three lines link them on RuleName: from then on items shows the rows of the
    // rule the rules table stands on, which is the state a save has to cope with.
    RuleTablesDouble()
    {
        TSettingsCatalog::CreateTable(rules, *TSettingsCatalog::Find(QStringLiteral("Rules")));
        TSettingsCatalog::CreateTable(items, *TSettingsCatalog::Find(QStringLiteral("RuleItems")));
        source.SetDataSet(&rules);
        items.SetMasterFields(QStringLiteral("RuleName"));
        items.SetMasterSource(&source);
    }
    TClientDataSet &Rules() override { return rules; }
    TClientDataSet &RuleItems() override { return items; }

    // Declared before items and source, so it is destroyed after them; the link never points at a
    // table that is already gone.
    TClientDataSet rules;
    TClientDataSet items;
    TDataSource source{nullptr};
};

// Runs each test on three separate temporary folders, for the instance, the program and the
// current directory, so a test can tell which of them a file was looked for in or written to. The
// process-wide state it changes (program path, arguments, current directory, dialog service, run
// status) is put back in TearDown.
class SettingsStore : public ::testing::Test {
protected:
    // The folders, arguments, constants file and dialog service are all in place before the data
    // module is made, so it meets the test's surroundings whether it looks at them when
    // constructed or when loading.
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("base"));
        exeDir = kvltest::makeTempDir(QStringLiteral("exe"));
        cwd = kvltest::makeTempDir(QStringLiteral("cwd"));
        SetProgramFilePath(exeDir + QStringLiteral("/kvarnlink"));
        // The /workfolder argument names the base folder, which is why ini() and data() look for
        // the files there and not beside the program.
        SetProgramArguments({QStringLiteral("kvarnlink"), QStringLiteral("/workfolder"), base});
        oldCwd = QDir::currentPath();
        QDir::setCurrent(cwd);
        // A load without this file raises, so each test gets a constants table of one row; tests
        // that need another case remove it or put one in the current directory.
        writeConstants(base + QStringLiteral("/tables/ooi.table"), "atKunder;KUNDNR;0;CUSTOMER_NUMBER\r\n");
        ui::setDialogService(&dialogs);
        dm = std::make_unique<TMainDM>();
    }
    // The data module goes first, while the dialog service it may still use is there. The service
    // pointer must then be cleared, since it points into this fixture. RunStatus is reset because
    // a failed load leaves exit code 1 behind for the next test.
    void TearDown() override
    {
        dm.reset();
        ui::setDialogService(nullptr);
        QDir::setCurrent(oldCwd);
        SetProgramArguments(QStringList{QStringLiteral("test")});
        RunStatus::reset();
    }

    // In a row the first column is the constant table, the third the value and the fourth the
    // title: "atKunder;KUNDNR;0;CUSTOMER_NUMBER" gives atKunder the value 0 titled
    // CUSTOMER_NUMBER.
    static void writeConstants(const QString &file, const QByteArray &rows) { kvltest::writeFile(file, rows); }
    QString ini() const { return base + QStringLiteral("/kvarnlink.ini"); }
    QString data(const QString &name) const { return base + QStringLiteral("/data/") + name; }
    QString field(TClientDataSet *t, const char *name) const { return t->FieldByName(QLatin1String(name))->AsString(); }
    // Changes the current record and posts it, so one call is one finished change. A test that
    // wants an edit still open at save has to call Edit itself and leave out Post.
    void set(TClientDataSet *t, const char *name, const QString &value)
    {
        t->Edit();
        t->FieldByName(QLatin1String(name))->SetAsString(value);
        t->Post();
    }

    QString base, exeDir, cwd, oldCwd;
    // Declared before dm so that it outlives it, even should the members be destroyed without
    // TearDown having emptied dm.
    RecordingDialogs dialogs;
    std::unique_ptr<TMainDM> dm;
};

// There is no settings file here, so each value checked must come from the catalogue.
TEST_F(SettingsStore, FreshLoadGivesTheCatalogueDefaultsAndNothingElse)
{
    dm->loadSettings();
    EXPECT_EQ(dm->getSettingsFileName(), ini());
    // SetUp made just the tables folder under the base, so the data folder has to come from the
    // program itself.
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/data")).isDir());

    struct Case {
        const char *table;
        const char *field;
        const char *text;
    };
    // Values are compared as text whatever the field's type, a boolean being "True". The blanks
    // around some of the default queries belong to the expected value: no INI file is read here,
    // so nothing has trimmed them.
    const Case cases[] = {
        {"CDSImportOrderPrefs", "SEARCH_ORDER_CDX", "10"},
        {"CDSImportOrderPrefs", "ON_ORDER_EXIST", "1"},
        {"CDSImportOrderPrefs", "CHECK_CUSTOMER_ON_IMPORT", "1"},
        {"CDSImportOrderPrefs", "IGNORE_EMPTY_TEXTROWS", "True"},
        {"CDSImportOrderPrefs", "SEARCH_ORDER_SQL",
         "select doknr from oof where doktyp='O' and doknr = val ( :param1 ) "},
        {"CDSImportOffersPrefs", "SEARCH_CDX", "10"},
        {"CDSImportAgreementPrefs", "SEARCH_AGREEMENT_CDX", "-32"},
        {"CDSImportAgreementPrefs", "SEARCH_AGREEMENT_SQL", " select doknr from avtal where ... "},
        {"CDSImportArticlesPrefs", "SEARCH_ARTICLE_CDX", "17"},
        {"CDSImportCustomersPrefs", "SEARCH_CUSTOMER_CDX", "1"},
        {"CDSImportSuppliersPrefs", "SEARCH_SUPPLIER_CDX", "3"},
        {"CDSImportInvoicesPrefs", "SEARCH_INVOICE_CDX", "13"},
        {"CDSImportCustomerPaymentsPrefs", "SEARCH_INVOICE_CDX", "13"},
        {"CDSImportManualDeliveryIn", "SEARCH_CDX", "104"},
        {"CDSImportManualDeliveryOut", "SEARCH_CDX", "103"},
        {"CDSImportBestPrefs", "ON_BEST_DOES_NOT_EXIST", "1"},
        {"CDSExportBestPrefs", "BEST_FILE_MANAGEMENT_TMPL", "Best_$exportdatum.xml"},
        {"CDSExportContactsPrefs", "SELECTION_SQL", " select kontaktid as [key] from kontakt "},
        {"CDSExportAccountingPlanPrefs", "FILE_MANAGEMENT_TMPL", "kontoplan.xml"},
        {"InstallningarCDS", "CompanySQLAuthMode", "0"},
    };
    for (const Case &c : cases) {
        TClientDataSet *t = dm->settingsTable(QLatin1String(c.table));
        ASSERT_NE(t, nullptr) << c.table;
        // A section table holds exactly one record even when its section is not in any file, so
        // code may edit it without appending first.
        EXPECT_EQ(t->RecordCount(), 1) << c.table;
        EXPECT_EQ(field(t, c.field), QString::fromUtf8(c.text)) << c.table << "." << c.field;
    }
    // Every field without a default starts empty.
    for (const auto &table : TSettingsCatalog::SectionTables()) {
        // Walks the catalogue and not a list kept here, so a field added without a default is
        // checked too. It must be null, not merely an empty text.
        TClientDataSet *t = dm->settingsTable(QLatin1String(table.name));
        for (const auto &f : table.fields)
            if (!f.defaultValue) {
                EXPECT_TRUE(t->FieldByName(QLatin1String(f.name))->IsNull()) << table.name << "." << f.name;
            }
    }
    // Files that do not exist yet are no load failure; otherwise a new instance could not save its
    // settings.
    EXPECT_TRUE(dm->settingsLoadFailures().isEmpty());
}

// SEARCH_ORDER_CDX stands in the file with nothing after the equals sign and keeps its default 10,
// while ON_ORDER_EXIST=0 replaces the default 1: a zero is a value, an empty text is not.
// CHECK_CUSTOMER_ON_IMPORT is missing and stays 1.
TEST_F(SettingsStore, FileValuesReplaceDefaultsButEmptyOrMissingKeysKeepThem)
{
    kvltest::writeFile(ini(),
                       "[importorders]\r\nSEARCH_ORDER_CDX=\r\nON_ORDER_EXIST=0\r\nON_IMPORT_RUN_RULE=Regel 1\r\n"
                       "[general]\r\nSPCSPathSRC=/ftg/demo\r\nDEBUG_MODE=1\r\n");
    dm->loadSettings();
    EXPECT_EQ(field(dm->CDSImportOrderPrefs, "SEARCH_ORDER_CDX"), QStringLiteral("10"));
    EXPECT_EQ(field(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST"), QStringLiteral("0"));
    EXPECT_EQ(field(dm->CDSImportOrderPrefs, "ON_IMPORT_RUN_RULE"), QStringLiteral("Regel 1"));
    EXPECT_EQ(field(dm->CDSImportOrderPrefs, "CHECK_CUSTOMER_ON_IMPORT"), QStringLiteral("1"));
    EXPECT_EQ(field(dm->InstallningarCDS, "SPCSPathSRC"), QStringLiteral("/ftg/demo"));
    // The file says 1 where other boolean settings are written as True; both forms must read as
    // true.
    EXPECT_TRUE(dm->InstallningarCDS->FieldByName(QStringLiteral("DEBUG_MODE"))->AsBoolean());
}

// The values are chosen to strain the file formats: letters outside ASCII, line breaks, quotes, a
// trailing backslash, and semicolons, which separate the columns of the table files. The test
// saves twice, reads back in a new module, and then checks that further loads and saves settle on
// the same bytes.
TEST_F(SettingsStore, EveryKindRoundTripsAndSavingTwiceGivesTheSameFiles)
{
    RuleTablesDouble rules;
    dm->setRuleTables(&rules);
    dm->loadSettings();
    set(dm->InstallningarCDS, "CompanyPassword", QStringLiteral("hemligt"));
    set(dm->InstallningarCDS, "SPCSPathSRC", QStringLiteral("/företag/å"));
    set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_SQL", QStringLiteral("select 1;\r\nselect \"2\"\\"));
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", QStringLiteral("True"));
    set(dm->CDSTidPrefs, "TIDDBPassword", QStringLiteral("tid;pw"));
    dm->CDSExportSQLPrefs->AppendRecord({QStringLiteral("Kunder"), QStringLiteral("select *\nfrom kund; -- x"),
                                         QStringLiteral("k_$datum.xml"), QStringLiteral("yyyy"), true});
    // 5000000000 does not fit in 32 bits, so a column read or written as a plain int would show up
    // as a wrong number after the reload.
    dm->CDSExportCustomerPricelistData->AppendRecord(
        {QStringLiteral("K1"), QStringLiteral("Kund; AB"), qlonglong(5000000000LL), QStringLiteral("A1")});
    rules.rules.AppendRecord({QStringLiteral("R1"), QStringLiteral("Hämta"), 1});
    rules.items.AppendRecord(
        {QStringLiteral("R1"), 1, QStringLiteral("steg"), QStringLiteral("get"), QStringLiteral("plugin_get_dir"), 1});
    // A pending edit is written as it stands.
    dm->CDSExportOrderPrefs->Edit();
    dm->CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TMPL"))
        ->SetAsString(QStringLiteral("o.xml"));
    // CDSExportOrderPrefs is still in edit state here; the reload further down finds o.xml, so the
    // save must take in the value that was not posted.
    dm->saveSettings();

    // The order matters to the checks below: index 0 is the settings file, which one loop leaves
    // out, and index 4 is the price list, whose header line is checked.
    const QStringList files = {ini(), data(QStringLiteral("sqlqueries.txt")), data(QStringLiteral("rules.txt")),
                               data(QStringLiteral("ruleitems.txt")),
                               data(QStringLiteral("exportcustomerpricelist.txt"))};
    QList<QByteArray> first;
    for (const QString &f : files) {
        first.append(kvltest::readFile(f));
        EXPECT_FALSE(first.last().isEmpty()) << f.toStdString();
    }
    EXPECT_TRUE(first[4].startsWith("customernumber;customername;lopnr;agreementref\r\n"));
    // Nothing changed since the first save, so each file must come out byte for byte the same.
    // That includes the settings file with its passwords: an unchanged password has to keep the
    // protected form it already had.
    dm->saveSettings();
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ(kvltest::readFile(files[i]), first[i]) << files[i].toStdString();

    // A second program run reads back what the first wrote.
    dm.reset();
    // Fresh, empty tables, so the rule and the item found after the load can only have come from
    // the files.
    RuleTablesDouble rules2;
    dm = std::make_unique<TMainDM>();
    dm->setRuleTables(&rules2);
    dm->loadSettings();
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanyPassword"), QStringLiteral("hemligt"));
    EXPECT_EQ(field(dm->InstallningarCDS, "SPCSPathSRC"), QStringLiteral("/företag/å"));
    EXPECT_EQ(field(dm->CDSExportOrderPrefs, "ORDER_SELECTION_SQL"), QStringLiteral("select 1;\r\nselect \"2\"\\"));
    EXPECT_EQ(field(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL"), QStringLiteral("o.xml"));
    EXPECT_TRUE(dm->CDSExportOrderPrefs->FieldByName(QStringLiteral("ORDER_PRINT_ON_EXPORT"))->AsBoolean());
    EXPECT_EQ(field(dm->CDSTidPrefs, "TIDDBPassword"), QStringLiteral("tid;pw"));
    ASSERT_EQ(dm->CDSExportSQLPrefs->RecordCount(), 1);
    EXPECT_EQ(field(dm->CDSExportSQLPrefs, "SQL_QUERY"), QStringLiteral("select *\nfrom kund; -- x"));
    EXPECT_TRUE(dm->CDSExportSQLPrefs->FieldByName(QStringLiteral("SQL_INCLUDE_METADATA"))->AsBoolean());
    ASSERT_EQ(dm->CDSExportCustomerPricelistData->RecordCount(), 1);
    EXPECT_EQ(field(dm->CDSExportCustomerPricelistData, "customername"), QStringLiteral("Kund; AB"));
    EXPECT_EQ(dm->CDSExportCustomerPricelistData->FieldByName(QStringLiteral("lopnr"))->AsLargeInt(), 5000000000LL);
    EXPECT_EQ(rules2.rules.RecordCount(), 1);
    EXPECT_EQ(field(&rules2.items, "RULE_ITEM_PLUGIN_NAME"), QStringLiteral("plugin_get_dir"));
    // INI values lose their outer blanks when read (the default queries
    // among them); from then on a load and a save change nothing.
    dm->saveSettings();
    // A second reference, taken after one reload. The settings file may differ from the first: a
    // default such as " select kontaktid as [key] from kontakt " has lost its outer blanks on the
    // way through the file.
    QList<QByteArray> second;
    for (const QString &f : files)
        second.append(kvltest::readFile(f));
    // Starts at 1 to leave out the settings file, whose trimmed queries may differ; the table
    // files must be unchanged already now.
    for (int i = 1; i < files.size(); ++i)
        EXPECT_EQ(second[i], first[i]) << files[i].toStdString();
    dm.reset();
    dm = std::make_unique<TMainDM>();
    RuleTablesDouble rules3;
    dm->setRuleTables(&rules3);
    dm->loadSettings();
    dm->saveSettings();
    // Now from index 0: the blanks were lost in the earlier round, so the settings file too must
    // have become stable.
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ(kvltest::readFile(files[i]), second[i]) << files[i].toStdString();
}

TEST_F(SettingsStore, PasswordsAreNeverWrittenInClearAndPlainOnesAreStillRead)
{
    // The file is in the ANSI code page, where the byte E5 is the letter å; the password must
    // therefore be read as sqlåpw.
    kvltest::writeFile(ini(),
                       "[general]\r\nCompanyPassword=gammalt\r\nCompanySQLPassword=sql\xe5pw\r\n"
                       "[visma_tid_settings]\r\nTIDDBPassword=tidpw\r\n");
    dm->loadSettings();
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanyPassword"), QStringLiteral("gammalt"));
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanySQLPassword"), QStringLiteral("sqlåpw"));
    EXPECT_EQ(field(dm->CDSTidPrefs, "TIDDBPassword"), QStringLiteral("tidpw"));

    // No password was touched. Loading a plain one and saving is enough to replace it with its
    // protected form.
    dm->saveSettings();
    // Decoded before the search, since sqlåpw is UTF-8 in this source and ANSI in the file;
    // compared as raw bytes the two could never match, and the check below would prove nothing.
    const QString text = win::fromAnsi(kvltest::readFile(ini()));
    for (const char *clear : {"gammalt", "sqlåpw", "tidpw"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(clear))) << clear;
    EXPECT_TRUE(text.contains(QStringLiteral("CompanyPassword=enc1:")));
    EXPECT_TRUE(text.contains(QStringLiteral("TIDDBPassword=enc1:")));
    // The protected form is longer than the 30 characters of the field.
    EXPECT_GT(text.section(QStringLiteral("CompanyPassword="), 1).section(QStringLiteral("\r\n"), 0, 0).size(), 30);

    // The key opens the stored passwords, so its file must be readable and writable by its owner
    // and closed to group and others.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(TSecretStore::Default().KeyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A separate module starts from the file alone, so this shows that the protected form can be
    // opened again.
    TMainDM second;
    second.loadSettings();
    EXPECT_EQ(second.InstallningarCDS->FieldByName(QStringLiteral("CompanyPassword"))->AsString(),
              QStringLiteral("gammalt"));
}

TEST_F(SettingsStore, PasswordThatCannotBeOpenedIsKeptAsFound)
{
    // A store with a key file of its own gives a value of the right form that the instance's own
    // key cannot open, as when a settings file is moved without its key.
    TSecretStore foreign(kvltest::makeTempDir(QStringLiteral("otherkey")) + QStringLiteral("/k"));
    const QString stored = foreign.Protect(QStringLiteral("x"));
    kvltest::writeFile(ini(), ("[general]\r\nCompanyPassword=" + stored + "\r\nCompanyUsername=u\r\n").toLatin1());
    dm->loadSettings();
    // The field is empty, yet the save below must not take that as an emptied password: it has to
    // write back the stored text it could not open.
    EXPECT_TRUE(field(dm->InstallningarCDS, "CompanyPassword").isEmpty());
    set(dm->InstallningarCDS, "CompanyUsername", QStringLiteral("v"));
    dm->saveSettings();
    const QByteArray text = kvltest::readFile(ini());
    EXPECT_TRUE(text.contains(("CompanyPassword=" + stored + "\r\n").toLatin1()));
    EXPECT_TRUE(text.contains("CompanyUsername=v\r\n"));
    // A new password replaces it.
    set(dm->InstallningarCDS, "CompanyPassword", QStringLiteral("nytt"));
    dm->saveSettings();
    EXPECT_FALSE(kvltest::readFile(ini()).contains(stored.toLatin1()));
}

// getLopNr hands out the stored number and leaves the next one in the file before it returns: with
// nothing stored it gives 0 and writes 1, then gives 1 and writes 2. The counter's name is matched
// without regard to case.
TEST_F(SettingsStore, RunningNumbersAreHandedOutOnceAndStoredAtOnce)
{
    dm->loadSettings();
    // An unknown counter gives -1 and writes nothing, which the missing file on the next line
    // shows; a mistyped name thus leaves no stray key behind.
    EXPECT_EQ(dm->getLopNr(QStringLiteral("NO_SUCH_COUNTER")), -1);
    EXPECT_FALSE(QFileInfo::exists(ini()));
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_ORDER")), 0);
    EXPECT_TRUE(kvltest::readFile(ini()).contains("LOPNR_EXPORT_ORDER=1\r\n"));
    EXPECT_EQ(dm->getLopNr(QStringLiteral("lopnr_export_order")), 1);
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_KONTAKTER")), 0);

    // The save sequence leaves the section as getLopNr wrote it.
    set(dm->CDSLopnr, "LOPNR_EXPORT_ORDER", QStringLiteral("77"));
    // Two draws have left 2 in the file while the table in memory now says 77. The save must leave
    // the 2, or numbers already handed out could come again or a whole range be skipped.
    dm->saveSettings();
    EXPECT_TRUE(kvltest::readFile(ini()).contains("LOPNR_EXPORT_ORDER=2\r\n"));

    // 64-bit numbers.
    kvltest::writeFile(ini(), "[identities]\r\nLOPNR_EXPORT_BEST=4294967296\r\n");
    dm->loadSettings();
    // 4294967296 is two to the power of 32, one more than 32 unsigned bits can hold; cut to 32
    // bits it would come back as 0.
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_BEST")), 4294967296LL);
    EXPECT_TRUE(kvltest::readFile(ini()).contains("LOPNR_EXPORT_BEST=4294967297\r\n"));
}

// Another run of the instance draws numbers from the same file: a number it
// drew is never handed out again here, nor written back lower.
TEST_F(SettingsStore, ANumberAnotherRunDrewIsNeverHandedOutAgain)
{
    dm->loadSettings();
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_ORDER")), 0);
    // Stands in for the other run. This module's last draw stored 1 and it has not loaded since,
    // so the 41 expected below can only come from reading the file anew at the draw.
    TIniFile(ini()).WriteStrings(QStringLiteral("identities"),
                                 {{QStringLiteral("LOPNR_EXPORT_ORDER"), QStringLiteral("41")},
                                  {QStringLiteral("LOPNR_EXPORT_KUNDER"), QStringLiteral("7")}});
    EXPECT_EQ(dm->getLopNr(QStringLiteral("LOPNR_EXPORT_ORDER")), 41);
    const QByteArray text = kvltest::readFile(ini());
    EXPECT_TRUE(text.contains("LOPNR_EXPORT_ORDER=42\r\n")) << text.toStdString();
    // The other counter changed in the same write must survive: a draw that wrote back the whole
    // section from memory would lose the 7.
    EXPECT_TRUE(text.contains("LOPNR_EXPORT_KUNDER=7\r\n")) << text.toStdString();
}

TEST_F(SettingsStore, RunningNumberIsRestoredWhenItCannotBeStored)
{
    kvltest::writeFile(ini(), "[identities]\r\nLOPNR_EXPORT_ORDER=5\r\n");
    dm->loadSettings();
    // The settings file becomes a folder: nothing can be written.
    QFile::remove(ini());
    // A folder in the file's place makes the write fail whatever rights the test runs with, which
    // taking away write permission would not do for root.
    QDir().mkpath(ini());
    try {
        dm->getLopNr(QStringLiteral("LOPNR_EXPORT_ORDER"));
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Kunde inte spara inställningar (LOPNR_EXPORT_ORDER)");
    }
    // The caller got no number, so the 5 must still be the next one; left at 6 in memory, it would
    // leave a gap in the series.
    EXPECT_EQ(dm->CDSLopnr->FieldByName(QStringLiteral("LOPNR_EXPORT_ORDER"))->AsLargeInt(), 5);
}

TEST_F(SettingsStore, HalfLoadedTableFileIsNeverWrittenBack)
{
    // The last column of Q2 is a boolean and "kanske" is none, so the load fails with one good row
    // before it and one after. Saving what had been read would drop queries from the file.
    const QByteArray sql = "Q1;select 1;t;d;True\r\nQ2;select 2;t;d;kanske\r\nQ3;select 3;t;d;False\r\n";
    kvltest::writeFile(data(QStringLiteral("sqlqueries.txt")), sql);
    kvltest::writeFile(ini(), "[importorders]\r\nON_ORDER_EXIST=2\r\n");
    try {
        dm->loadSettings();
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(messageOf(e).contains(QStringLiteral("sqlqueries.txt"))) << e.what();
    }
    // The load goes through the rest before it raises, and records which part failed; the save
    // below goes by that and skips this file alone.
    ASSERT_EQ(dm->settingsLoadFailures().size(), 1);
    // Everything else was loaded, the constants table included.
    EXPECT_EQ(field(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST"), QStringLiteral("2"));
    EXPECT_EQ(dm->constRows(QStringLiteral("atKunder")).size(), 1);

    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", QStringLiteral("3"));
    dm->saveSettings();
    // Compared whole, so that Q1 and Q3 are covered as well as the row that could not be read.
    EXPECT_EQ(kvltest::readFile(data(QStringLiteral("sqlqueries.txt"))), sql);
    EXPECT_TRUE(kvltest::readFile(ini()).contains("ON_ORDER_EXIST=3\r\n"));
}

// A missing constants file makes the load raise and sets the exit code, but it is not counted
// among the settings that failed to load. The two differ in effect: the failure list holds back a
// save, while the constants are nothing that a save writes.
TEST_F(SettingsStore, MissingConstantsFileIsRaisedAfterEverythingElseLoaded)
{
    QFile::remove(base + QStringLiteral("/tables/ooi.table"));
    kvltest::writeFile(ini(), "[importorders]\r\nON_ORDER_EXIST=4\r\n");
    kvltest::writeFile(data(QStringLiteral("sqlqueries.txt")), "Q1;select 1;t;d;True\r\n");
    try {
        dm->loadSettings();
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Hittade inte definitionsfil : ooi.table");
    }
    // The test catches the exception, so the exit code must have been set by the load itself and
    // not by whoever handles the error at the top.
    EXPECT_EQ(RunStatus::exitCode(), 1);
    EXPECT_EQ(field(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST"), QStringLiteral("4"));
    EXPECT_EQ(dm->CDSExportSQLPrefs->RecordCount(), 1);
    EXPECT_EQ(field(dm->CDSImportSalesPrices, "ON_SP_EXIST"), QString());
    // The settings themselves loaded completely and may be saved.
    EXPECT_TRUE(dm->settingsLoadFailures().isEmpty());
}

TEST_F(SettingsStore, ConstantsBesideTheProgramWinOverTheBaseFolder)
{
    // Interactive mode: the current folder is the program folder.
    writeConstants(cwd + QStringLiteral("/tables/ooi.table"),
                   "atOrder;KUNDNR;14;OOI_HEAD_CUSTOMER_NUMBER\r\natOrder;ORDERNR;0;OOI_HEAD_DOCUMENT_NUMBER\r\n"
                   "at'X;A;2;B\r\natOrder;X;14;SECOND_14\r\n");
    dm->loadSettings();
    // SetUp's atKunder row in the base folder is gone: the file that is found first is used alone,
    // and the two are not merged.
    EXPECT_TRUE(dm->constRows(QStringLiteral("atKunder")).isEmpty());
    // A reader's filter on the table does not narrow the rows of another.
    dm->CDSTables->SetFilter([](TClientDataSet &t) {
        return t.FieldByName(QStringLiteral("const_table"))->AsString() == QLatin1String("at'X");
    });
    dm->CDSTables->SetFiltered(true);
    // The filter leaves one row of the table visible, yet all three atOrder rows must come back.
    // In the file their values stand as 14, 0, 14; they are returned sorted as 0, 14, 14.
    const auto rows = dm->constRows(QStringLiteral("atOrder"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].constValue, 0);
    EXPECT_EQ(rows[0].constTitle, QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER"));
    EXPECT_EQ(rows[1].constTitle, QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"));
    EXPECT_EQ(rows[2].constTitle, QStringLiteral("SECOND_14")); // equal values keep file order
    // The apostrophe in the name must be taken as an ordinary character, which it would not be in
    // a quoted filter text put together without care.
    EXPECT_EQ(dm->constRows(QStringLiteral("at'X")).size(), 1);
    // Table names are matched by exact case, unlike the counter names of getLopNr.
    EXPECT_TRUE(dm->constRows(QStringLiteral("atorder")).isEmpty());
    // The reader's filter is still on after the lookups, so constRows must not clear or replace it
    // on the way.
    EXPECT_EQ(dm->CDSTables->RecordCount(), 1);
    dm->CDSTables->SetFiltered(false);
    dm->CDSTables->First();
    // The table itself keeps the file's rows and order.
    EXPECT_EQ(dm->CDSTables->RecordCount(), 4);
    // The first row is still the one with value 14, so the sorting was done on the returned rows
    // and not on the table.
    EXPECT_EQ(field(dm->CDSTables, "const_title"), QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"));
}

// Setup loads the settings itself, lays the keys of setup.ini from the current directory over them
// and saves. The keys have other names than the fields: IntegrationUsername goes to
// CompanyUsername, AdminSQLPassword to CompanySQLPassword, VismaPath to SPCSPathSRC.
TEST_F(SettingsStore, SetupAppliesItsKeysAndSaves)
{
    kvltest::writeFile(ini(),
                       "[general]\r\nSPCSPathSRC=/old\r\nCompanyUsername=olle\r\nCompanyPassword=kvar\r\n"
                       "CompanySQLUsername=sa\r\n[importorders]\r\nON_ORDER_EXIST=2\r\n");
    kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                       "[General]\r\nIntegrationUsername=integ\r\nAdminSQLAuthMode=2\r\n"
                       "AdminSQLUsername=admin\r\nAdminSQLPassword=sqlhemlis\r\n");
    ASSERT_TRUE(dm->Setup());
    EXPECT_EQ(field(dm->InstallningarCDS, "SPCSPathSRC"), QString()); // VismaPath missing: cleared
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanyUsername"), QStringLiteral("integ"));
    // A missing IntegrationPassword leaves the password as it was, where a missing VismaPath
    // clears the folder.
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanyPassword"), QStringLiteral("kvar"));
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanySQLAuthMode"), QStringLiteral("2"));
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanySQLUsername"), QStringLiteral("admin"));
    EXPECT_EQ(field(dm->InstallningarCDS, "CompanySQLPassword"), QStringLiteral("sqlhemlis"));
    const QByteArray saved = kvltest::readFile(ini());
    EXPECT_TRUE(saved.contains("ON_ORDER_EXIST=2\r\n"));
    EXPECT_TRUE(saved.contains("CompanyUsername=integ\r\n"));
    // Neither the password just set nor the one that was already in the file in clear may be
    // readable after the save.
    EXPECT_FALSE(saved.contains("sqlhemlis"));
    EXPECT_FALSE(saved.contains("kvar"));

    const QString company = kvltest::makeTempDir(QStringLiteral("ftg"));
    // Ftg.ini is what makes the folder pass as a company folder; a folder without it is refused,
    // as a later test shows.
    kvltest::writeFile(company + QStringLiteral("/Ftg.ini"), "[DataSource]\r\n");
    kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                       ("[general]\r\nVismaPath=" + company + "\r\nIntegrationPassword=nytt\r\n").toUtf8());
    // A new module, so the user name integ found below comes from the file that the first Setup
    // saved, this setup.ini having no such key.
    TMainDM second;
    ASSERT_TRUE(second.Setup());
    EXPECT_EQ(second.InstallningarCDS->FieldByName(QStringLiteral("SPCSPathSRC"))->AsString(), company);
    EXPECT_EQ(second.InstallningarCDS->FieldByName(QStringLiteral("CompanyPassword"))->AsString(),
              QStringLiteral("nytt"));
    EXPECT_EQ(second.InstallningarCDS->FieldByName(QStringLiteral("CompanyUsername"))->AsString(),
              QStringLiteral("integ"));
}

TEST_F(SettingsStore, SetupWithoutSetupIniRewritesTheLoadedValuesAndFailsCleanly)
{
    kvltest::writeFile(ini(), "[general]\r\nCompanyUsername=olle\r\nCompanyPassword=pw\r\n");
    // Nothing was set up: the run fails, naming the file it looked for.
    const LogCapture log;
    // False although the save was done: the return value tells whether anything was set up, not
    // whether the file was written.
    EXPECT_FALSE(dm->Setup());
    EXPECT_TRUE(log.text().contains(QStringLiteral("Hittade inte ") + cwd + QStringLiteral("/setup.ini")))
        << log.text().toStdString();
    const QByteArray saved = kvltest::readFile(ini());
    EXPECT_TRUE(saved.contains("CompanyUsername=olle\r\n"));
    // The file held nothing but [general], so this shows that the save writes the other sections
    // too, with their defaults.
    EXPECT_TRUE(saved.contains("[importorders]"));
    EXPECT_TRUE(saved.contains("CompanyPassword=enc1:"));

    // A set-up whose load fails writes nothing.
    QFile::remove(base + QStringLiteral("/tables/ooi.table"));
    // Removed so that its absence after the failed Setup proves that nothing was saved.
    QFile::remove(ini());
    TMainDM second;
    EXPECT_FALSE(second.Setup());
    EXPECT_FALSE(QFileInfo::exists(ini()));
}

TEST_F(SettingsStore, SetupThatCannotBeCarriedOutFailsNamingWhy)
{
    const QString company = kvltest::makeTempDir(QStringLiteral("ftg"));
    kvltest::writeFile(company + QStringLiteral("/Ftg.ini"), "[DataSource]\r\n");
    const QString notACompany = kvltest::makeTempDir(QStringLiteral("noftg"));
    struct Case {
        QByteArray setupIni;
        QString named;    // in the log
        bool keysApplied; // the known keys still reached the settings
    };
    // Two kinds of failure. A VismaPath that does not exist or is no company folder stops the
    // set-up before anything is applied. A misspelt key or section fails the run as well, but the
    // keys that are known are still applied and saved.
    const Case cases[] = {
        {"[General]\r\nVismaPath=/no/such/ftg\r\nIntegrationUsername=ny\r\n", QStringLiteral("/no/such/ftg"), false},
        {"[General]\r\nVismaPath=" + notACompany.toUtf8() + "\r\nIntegrationUsername=ny\r\n", notACompany, false},
        {"[General]\r\nVismaPath=" + company.toUtf8() + "\r\nIntegrationUsernam=fel\r\nIntegrationUsername=ny\r\n",
         QStringLiteral("IntegrationUsernam"), true},
        {"[Generall]\r\nVismaPath=" + company.toUtf8() + "\r\n[General]\r\nVismaPath=" + company.toUtf8()
             + "\r\nIntegrationUsername=ny\r\n",
         QStringLiteral("Generall"), true},
    };
    for (const Case &c : cases) {
        // Written anew for each case, since a case that applies its keys saves over it.
        kvltest::writeFile(ini(), "[general]\r\nSPCSPathSRC=/old\r\nCompanyUsername=olle\r\n");
        kvltest::writeFile(cwd + QStringLiteral("/setup.ini"), c.setupIni);
        const LogCapture log;
        TMainDM run;
        EXPECT_FALSE(run.Setup()) << c.named.toStdString();
        EXPECT_TRUE(log.text().contains(c.named)) << log.text().toStdString();
        // Read from disk and not from the module, so it shows what was saved and not what merely
        // stands in memory.
        const TIniFile saved(ini());
        EXPECT_EQ(saved.ReadString("general", "CompanyUsername", ""), c.keysApplied ? "ny" : "olle")
            << c.named.toStdString();
        EXPECT_EQ(saved.ReadString("general", "SPCSPathSRC", ""), c.keysApplied ? company : QStringLiteral("/old"));
    }
}

TEST_F(SettingsStore, AValueLongerThanItsFieldIsRefusedNeverCut)
{
    // Each length is above its field's limit, 40 against 30 and 300 against 255, so a value that
    // was cut to fit would be noticed.
    const struct {
        const char *key, *field;
        int length, limit;
    } cases[] = {
        {"IntegrationUsername", "CompanyUsername", 40, 30},
        {"IntegrationPassword", "CompanyPassword", 40, 30},
        {"AdminSQLUsername", "CompanySQLUsername", 300, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        kvltest::writeFile(ini(),
                           "[general]\r\nCompanyUsername=olle\r\nCompanyPassword=kvar\r\nCompanySQLUsername=sa\r\n");
        kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                           QByteArray("[General]\r\nAdminSQLAuthMode=1\r\n") + c.key + "=" + QByteArray(c.length, 'u')
                               + "\r\n");
        const LogCapture log;
        TMainDM run;
        EXPECT_FALSE(run.Setup());
        EXPECT_TRUE(
            log.text().contains(QStringLiteral("%1 i [General] i %2/setup.ini är för långt: %3 tecken, högst %4")
                                    .arg(QLatin1String(c.key), cwd)
                                    .arg(c.length)
                                    .arg(c.limit)))
            << log.text().toStdString();
        // The setting keeps what it had; the other keys are applied.
        EXPECT_FALSE(run.InstallningarCDS->FieldByName(QLatin1String(c.field))->AsString().contains(QLatin1Char('u')));
        EXPECT_EQ(run.InstallningarCDS->FieldByName(QStringLiteral("CompanySQLAuthMode"))->AsString(),
                  QStringLiteral("1"));
    }

    // A value in the settings file longer than its field fails the section's
    // load, which is then never saved over the file.
    const QByteArray url = "WebUpdateURL=https://" + QByteArray(2000, 'x') + "\r\n";
    kvltest::writeFile(ini(), "[general]\r\nCompanyUsername=olle\r\n" + url);
    const LogCapture log;
    TMainDM loaded;
    EXPECT_ANY_THROW(loaded.loadSettings());
    EXPECT_TRUE(log.text().contains(QStringLiteral("värdet av WebUpdateURL är för långt: 2008 tecken, högst 1024")))
        << log.text().toStdString();
    // Either outcome of the save is accepted; what counts is that the long value still stands
    // whole in the file afterwards.
    try {
        loaded.saveSettings();
    } catch (const std::exception &) {
        // A save of what did not load may refuse as a whole.
    }
    EXPECT_TRUE(kvltest::readFile(ini()).contains(url));
}

TEST_F(SettingsStore, SavingWritesTheItemsOfEveryRuleAndKeepsTheLink)
{
    RuleTablesDouble rules;
    dm->setRuleTables(rules.rules, rules.items);
    kvltest::writeFile(data(QStringLiteral("rules.txt")), "A;;1\r\nB;;0\r\n");
    kvltest::writeFile(data(QStringLiteral("ruleitems.txt")),
                       "A;1;a1;get;plugin_get_dir;1\r\nB;1;b1;put;plugin_put_dir;1\r\nB;2;b2;put;plugin_put_dir;2\r\n");
    dm->loadSettings();
    // Standing on rule B, the linked items table shows two rows and hides the one of rule A. A
    // save that wrote what is visible would lose A's item.
    rules.rules.Locate(QStringLiteral("RuleName"), QStringLiteral("B"));
    ASSERT_EQ(rules.items.RecordCount(), 2);
    dm->saveSettings();
    const QByteArray items = kvltest::readFile(data(QStringLiteral("ruleitems.txt")));
    // The file has no header line, so three line ends are the three items of both rules.
    EXPECT_EQ(items.count("\r\n"), 3) << items.constData();
    // To reach all items the save has to get past the link; afterwards the same source must be set
    // and rule B still be current, or a rule list on the screen would show the wrong items.
    EXPECT_EQ(rules.items.MasterSource(), &rules.source);
    EXPECT_EQ(rules.items.RecordCount(), 2);
    EXPECT_EQ(field(&rules.items, "rulename"), QStringLiteral("B"));
}

TEST_F(SettingsStore, DuplicateQueryNameIsRefusedWithItsMessage)
{
    dm->loadSettings();
    dm->CDSExportSQLPrefs->AppendRecord({QStringLiteral("Q"), QStringLiteral("select 1")});
    dm->CDSExportSQLPrefs->Append();
    dm->CDSExportSQLPrefs->FieldByName(QStringLiteral("SQL_QUERY_NAME"))->SetAsString(QStringLiteral("Q"));
    // The second Q breaks the unique name when it is posted, not when the field is set. The user
    // gets the message, and the exception still reaches the caller.
    EXPECT_ANY_THROW(dm->CDSExportSQLPrefs->Post());
    ASSERT_EQ(dialogs.texts.size(), 1);
    EXPECT_TRUE(dialogs.texts[0].startsWith(QStringLiteral("Ett fel uppstod: ")));
    EXPECT_TRUE(dialogs.texts[0].endsWith(QStringLiteral(
        "\r\nNotera att samma namn inte får förekomma vid mer än ett tillfälle.\r\nAnvänd escape för att avbryta.")));
    // The refused record stays in insert state, so the user can correct the name and post again,
    // or give it up as Cancel does below.
    EXPECT_EQ(dm->CDSExportSQLPrefs->State(), dsInsert);
    dm->CDSExportSQLPrefs->Cancel();
    EXPECT_EQ(dm->CDSExportSQLPrefs->RecordCount(), 1);
}

TEST_F(SettingsStore, CompanyFolderChangeIsSignalled)
{
    QSignalSpy spy(dm.get(), &TMainDM::companyFolderChanged);
    kvltest::writeFile(ini(), "[general]\r\nSPCSPathSRC=/ftg/a\r\n");
    dm->loadSettings();
    // How many signals a load sends is left open; the count after it serves as the starting point,
    // from which one posted change must add exactly one.
    EXPECT_GE(spy.count(), 1);
    const int afterLoad = spy.count();
    set(dm->InstallningarCDS, "SPCSPathSRC", QStringLiteral("/ftg/b"));
    EXPECT_EQ(spy.count(), afterLoad + 1);
}

TEST_F(SettingsStore, CustomerPriceListDataLiesInTheDataFolder)
{
    // An older installation's file beside the data folder is read once...
    kvltest::writeFile(base + QStringLiteral("/dataexportcustomerpricelist.txt"),
                       "LOPNR;customernumber;extra\r\n7;K9;z\r\n");
    dm->loadSettings();
    // The old file's name is the word data run together with the file name, without a separator.
    // Its columns are matched by their header and without regard to case: LOPNR gives 7 although
    // it stands first, and the unknown column extra is dropped.
    ASSERT_EQ(dm->CDSExportCustomerPricelistData->RecordCount(), 1);
    EXPECT_EQ(field(dm->CDSExportCustomerPricelistData, "customernumber"), QStringLiteral("K9"));
    EXPECT_EQ(field(dm->CDSExportCustomerPricelistData, "lopnr"), QStringLiteral("7"));
    // ...and written to the data folder.
    dm->saveCustomerPricelistData();
    EXPECT_EQ(dm->getCustomerPricelistFileName(), data(QStringLiteral("exportcustomerpricelist.txt")));
    // The new file has the full header in the table's own order, and the two columns the old file
    // lacked come out empty: K9, nothing, 7, nothing.
    EXPECT_EQ(kvltest::readFile(data(QStringLiteral("exportcustomerpricelist.txt"))),
              QByteArray("customernumber;customername;lopnr;agreementref\r\nK9;;7;\r\n"));
}

} // namespace
