// The ERP database component against companies of the simulated ERP.
#include "erp/adkdatabase.h"
#include "erp/adkdataset.h"
#include "erpcompany.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/win/inifile.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using erptest::ErpTest;

namespace {

// Expectations compare std::string so that a failure prints readable text. The conversion gives
// UTF-8, which keeps the Swedish letters intact.
std::string str(const QString &s) { return s.toStdString(); }

// Sets the module switches of the company's settings record.
void setModule(TAdkDatabase &db, TAdminActiveModule module, bool on)
{
    TAdkDataSet settings;
    settings.SetName(QStringLiteral("Settings"));
    settings.SetDatabase(&db);
    settings.SetAdkTable(atInstallningar);
    // A fatal assertion leaves only this helper, which is why it returns void. The calling test
    // goes on and has to notice the missing change itself.
    ASSERT_TRUE(settings.MakeOpen());
    // The settings table has a single row that is read on open, so the dataset already stands on
    // it and needs no navigation.
    settings.Edit();
    settings.FieldByAdkIndex(adkcat::moduleSettingsField(module))->SetAsBoolean(on);
    settings.Post();
}

} // namespace

TEST_F(ErpTest, ConnectOpensTheCompanyOnceAndReadsItsEdition)
{
    auto db = makeDatabase();
    int connects = 0;
    int disconnects = 0;
    db->AfterConnect = [&](TAdkDatabase &) { ++connects; };
    db->AfterDisonnect = [&](TAdkDatabase &) { ++disconnects; };
    db->SetConnected(true);
    // Connecting while connected must do nothing: the counter below would show 2 if the company
    // were opened again.
    db->SetConnected(true);
    ASSERT_TRUE(db->Connected());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(db->AdkProgram(), apAdmin2000);
    EXPECT_FALSE(db->AdkProgramName().isEmpty());
    // The library carries 19.3.0.4932 and reports 19.30 while connected.
    EXPECT_EQ(str(db->AdkVersion()), "19.30.4932");
    EXPECT_EQ(str(db->AdkProductVersion()), "19.30");
    EXPECT_EQ(db->SystemPath(), erptest::installation()->commonFiles);
    EXPECT_EQ(str(db->CompanyDisplayName()), "Test AB");
    EXPECT_FALSE(db->IsSQLDb());
    // These values are read without the database object: the connect publishes them under text
    // keys, with Booleans as the words True and False.
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("Adk / Company Path"))), str(company));
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("Admin / SQL"))), "False");
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("AdkVCL version"))), "16.2.24");
    // A new company has every module on.
    for (int m = 0; m < adkcat::kActiveModuleCount; ++m)
        EXPECT_TRUE(db->ActivatedModules().contains(static_cast<TAdminActiveModule>(m))) << m;

    // Disconnect closes the registered datasets and frees the library.
    TAdkDataSet customers;
    // Left open on purpose, so that the disconnect has a dataset to close.
    customers.SetName(QStringLiteral("Kunder"));
    customers.SetDatabase(db.get());
    customers.SetAdkTable(atKunder);
    ASSERT_TRUE(customers.MakeOpen());
    db->SetConnected(false);
    // The second disconnect finds nothing to close, so the handler still counts one call.
    db->SetConnected(false);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(customers.Active());
    EXPECT_FALSE(AdkLibraryLoaded());
    EXPECT_EQ(db->AdkProgram(), apUnknown);
}

TEST_F(ErpTest, WrongPasswordFailsWithTheErpMessageAndFreesTheLibrary)
{
    // Has to be in the company's settings before the connect. No step of this test resets it, yet
    // the last connect succeeds because it is made without a user name.
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("RejectLogin"), QStringLiteral("1"));
    auto db = makeDatabase();
    db->SetUsername(QStringLiteral("anna"));
    db->SetPassword(QStringLiteral("fel"));
    try {
        db->SetConnected(true);
        // FAIL records the failure and returns. Without it, a connect that raised nothing would
        // skip the catch block and go unnoticed here.
        FAIL() << "the connect did not fail";
    } catch (const Exception &e) {
        EXPECT_EQ(str(e.message()), "Visma Integration felkod 121:  Felaktigt användarnamn eller lösenord.");
    }
    EXPECT_FALSE(db->Connected());
    EXPECT_FALSE(AdkLibraryLoaded());

    // A connect-error handler that clears DoRaise takes the message instead.
    QString reported;
    db->OnConnectError = [&](QObject *sender, const QString &msg, bool &doRaise) {
        EXPECT_EQ(sender, db.get());
        reported = msg;
        doRaise = false;
    };
    // With doRaise cleared a failed connect returns normally, so a caller with such a handler must
    // ask Connected afterwards.
    EXPECT_NO_THROW(db->SetConnected(true));
    EXPECT_TRUE(reported.startsWith(QStringLiteral("Visma Integration felkod 121: ")));
    EXPECT_FALSE(db->Connected());

    // Without a user the open does not ask for one.
    db->SetUsername(QString());
    db->SetConnected(true);
    EXPECT_TRUE(db->Connected());
}

TEST_F(ErpTest, AMissingCompanyFolderIsReportedWithItsPath)
{
    auto db = makeDatabase();
    // The second path is empty. The message must then end right after the label, which shows that
    // the empty path is still reported by the ERP call and not silently skipped.
    for (const QString &path : {company + QStringLiteral("/nosuch"), QString()}) {
        db->SetCompanyPath(path);
        try {
            db->SetConnected(true);
            FAIL() << "opened " << str(path);
        } catch (const Exception &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Visma Integration felkod 116: "))) << str(e.message());
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("\r\n\r\nNuvarande sökväg till företag: ") + path))
                << str(e.message());
        }
        EXPECT_FALSE(db->Connected());
    }
}

TEST_F(ErpTest, AFolderWithoutTheLibraryIsExplainedInADialog)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("noadk"));
    const QString admin = root + QStringLiteral("/admin");
    QDir().mkpath(admin);
    // The content is no program: the file's name alone makes the folder count as one with the
    // administration program but without the integration library.
    kvltest::writeFile(admin + QStringLiteral("/SPCSAdm.exe"), "x");
    const QString empty = root + QStringLiteral("/empty");
    QDir().mkpath(empty);
    // The parts are fragments that tell the three explanations apart: the folder is missing, it
    // holds only the administration program, or it holds neither.
    const struct {
        QString folder;
        QString part;
    } cases[] = {
        {root + QStringLiteral("/missing"), QStringLiteral("\" finns inte. Det kan bero på")},
        {admin, QStringLiteral("hittades i mappen \"") + admin + QStringLiteral("\" men inte Visma Integration")},
        {empty, QStringLiteral("\" innehåller varken Visma Integration eller Visma Administration.")},
    };
    for (const auto &c : cases) {
        ui::TestDialogService dialogs;
        // Declared after the dialog service it refers to, so it is destroyed first. Both are made
        // anew in each round, which lets the message count start at zero.
        ui::ScopedDialogService scoped(dialogs);
        auto db = makeDatabase();
        db->SetAdkPath(c.folder);
        try {
            db->SetConnected(true);
            FAIL() << "connected with " << str(c.folder);
        } catch (const Exception &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Det går inte att ansluta till Visma Integration.")));
        }
        // Must be a fatal assertion, since the next lines read the first message.
        ASSERT_EQ(dialogs.messages.size(), 1u) << str(c.folder);
        EXPECT_EQ(dialogs.messages[0].type, ui::MsgDlgType::Error);
        EXPECT_EQ(str(dialogs.messages[0].title), "Fel");
        EXPECT_TRUE(dialogs.messages[0].text.contains(c.part)) << str(dialogs.messages[0].text);
        EXPECT_FALSE(db->Connected());

        // With a connect-error handler the failed load is only the dialog.
        db->OnConnectError = [](QObject *, const QString &, bool &doRaise) { doRaise = false; };
        // The handler suppresses the exception but not the dialog, so this second attempt brings
        // the count to two.
        EXPECT_NO_THROW(db->SetConnected(true));
        EXPECT_EQ(dialogs.messages.size(), 2u);
    }
}

TEST_F(ErpTest, ALibraryThatDoesNotLoadIsReported)
{
    const QString folder = kvltest::makeTempDir(QStringLiteral("badadk"));
    // The file name is the one looked for, so the search of the folder succeeds and the failure
    // comes from loading the file. No explaining dialog is expected here, only the exception.
    kvltest::writeFile(folder + QStringLiteral("/libadk.so"), "not a library");
    auto db = makeDatabase();
    db->SetAdkPath(folder);
    try {
        db->SetConnected(true);
        FAIL() << "a broken library was loaded";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Kunde inte ladda Adk.dll.\r\n\r\n"))) << str(e.message());
        // The prefix checked above is 29 characters long with its two line breaks. More than 30
        // therefore means that a reason follows it.
        EXPECT_GT(e.message().size(), 30);
    }
    EXPECT_FALSE(AdkLibraryLoaded());

    // A dataset that cannot connect says so, or returns false to a database
    // that handles connect errors itself.
    TAdkDataSet customers;
    customers.SetName(QStringLiteral("Kunder"));
    customers.SetDatabase(db.get());
    customers.SetAdkTable(atKunder);
    db->OnConnectError = [](QObject *, const QString &, bool &doRaise) { doRaise = false; };
    // MakeOpen tries to connect the database itself. Since the handler clears doRaise, the failure
    // arrives here as false and not as an exception.
    EXPECT_FALSE(customers.MakeOpen());
}

TEST_F(ErpTest, DatasetsTakeTheDatabaseOfTheirOwner)
{
    QObject owner;
    // Created before the dataset, which looks for a database under the same owner when it is
    // constructed.
    auto *db = new TAdkDatabase(&owner);
    auto *ds = new TAdkDataSet(&owner, QStringLiteral("Kunder"));
    EXPECT_EQ(ds->Database(), db);
    EXPECT_EQ(db->DataSets().size(), 1u);
    db->SetCompanyPath(company);
    ds->SetAdkTable(atKunder);
    // Nobody has called SetConnected: opening the dataset connects its database.
    ASSERT_TRUE(ds->MakeOpen());
    EXPECT_TRUE(db->Connected());
    // The owner frees the database first: its datasets are closed and let go.
    delete db;
    // Deleting the database also takes it out of the owner's children, so the owner later frees
    // only the dataset. That dataset must hold no pointer to the freed database by then.
    EXPECT_EQ(ds->Database(), nullptr);
    EXPECT_FALSE(ds->Active());
}

TEST_F(ErpTest, CompanySettingsAreReadFromFtgIni)
{
    const QString ini = company + QStringLiteral("/Ftg.ini");
    TIniFile ftg(ini);
    ftg.WriteString(QStringLiteral("Company"), QStringLiteral("Exclusive"), QStringLiteral("1"));
    ftg.WriteString(QStringLiteral("Company"), QStringLiteral("CurrencyClient"), QStringLiteral("1"));
    ftg.WriteString(QStringLiteral("Byggtjanst"), QStringLiteral("Active"), QStringLiteral("1"));
    ftg.WriteString(QStringLiteral("DataSource"), QStringLiteral("DBInstance"), QStringLiteral("(LOCAL)\\SQLEXPRESS"));
    ftg.WriteString(QStringLiteral("DataSource"), QStringLiteral("DBName"), QStringLiteral("F0001"));
    auto db = makeDatabase(); // reads the settings when the company folder is set
    // The flag is remembered in the object, although reading it has already set the file's value
    // back to 0, as checked below.
    EXPECT_TRUE(db->CompanyExclusive());
    EXPECT_TRUE(db->CurrencyClientActive());
    // This key was never written; a missing setting counts as off.
    EXPECT_FALSE(db->CurrencySupplierActive());
    EXPECT_TRUE(db->BuildServiceActive());
    // A local company folder names no server: the instance stays as written.
    EXPECT_EQ(str(db->SQLServerName()), "(LOCAL)\\SQLEXPRESS");
    EXPECT_EQ(str(db->SQLDbName()), "F0001");
    EXPECT_TRUE(db->IsSQLDb());
    // Windows authentication is assumed as long as the file names no ZUUser. Adding one below
    // turns it off.
    EXPECT_TRUE(db->SQLWinAuth());
    // The exclusive flag is reset in the file.
    EXPECT_EQ(str(TIniFile(ini).ReadString(QStringLiteral("Company"), QStringLiteral("Exclusive"), QString())), "0");
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("Admin / Exdlusivt"))), "True");
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("Admin / SQL Server"))), "(LOCAL)\\SQLEXPRESS");

    ftg.WriteString(QStringLiteral("DataSource"), QStringLiteral("DBInstance"), QStringLiteral(":srv"));
    ftg.WriteString(QStringLiteral("DataSource"), QStringLiteral("ZUUser"), QStringLiteral("zu"));
    // Setting the same path again rereads the settings. The leading colon of ":srv" is dropped,
    // and the exclusive flag is now false because the first read left 0 in the file.
    db->SetCompanyPath(company);
    EXPECT_EQ(str(db->SQLServerName()), "srv");
    EXPECT_FALSE(db->SQLWinAuth());
    EXPECT_FALSE(db->CompanyExclusive());
}

TEST_F(ErpTest, TheAdklogSwitchTurnsLoggingOn)
{
    // The first argument is the program's name, so the switch comes second.
    SetProgramArguments(QStringList{QStringLiteral("kvarnlink"), QStringLiteral("/ADKLOG")});
    auto db = makeDatabase();
    db->SetConnected(true);
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("Adk / Logging"))), "True");
    db->SetConnected(false);
    SetProgramArguments(QStringList{QStringLiteral("kvarnlink")});
    // The switch is looked at on each connect, so the same database object follows the changed
    // arguments after reconnecting. The arguments also stay without the switch for tests that run
    // later.
    db->SetConnected(true);
    EXPECT_EQ(str(EnvironmentInfoValue(QStringLiteral("Adk / Logging"))), "False");
}

TEST_F(ErpTest, RequiredModulesThatAreOffAreNamedAndTheCompanyStaysOpen)
{
    auto db = makeDatabase();
    db->SetConnected(true);
    setModule(*db, amBarcode, false);
    setModule(*db, amTaxReduction, false);
    // The module states are read on connect, so the changes above count only after a new one.
    db->SetConnected(false);

    // Quantity accounting is still on. It is required here to show that the message names just the
    // modules that are off.
    db->SetRequiredActiveModules({amBarcode, amQuantityAccounting, amTaxReduction});
    try {
        db->SetConnected(true);
        FAIL() << "no module message";
    } catch (const Exception &e) {
        EXPECT_EQ(str(e.message()),
                  "Följande moduler måste aktiveras i Visma Administration för att det här "
                  "programmet skall fungera korrekt:\r\n\r\nVisa streckkod, Skattereduktion på "
                  "husarbete");
    }
    // Unlike a failed login, this exception comes after the company has been opened. Code that
    // catches it has a live connection to use or to close.
    EXPECT_TRUE(db->Connected());
    EXPECT_FALSE(db->ActivatedModules().contains(amBarcode));
    EXPECT_TRUE(db->ActivatedModules().contains(amQuantityAccounting));

    // A table of a switched-off module is refused.
    TAdkDataSet tax;
    tax.SetName(QStringLiteral("Skattereduktion"));
    tax.SetDatabase(db.get());
    try {
        // The refusal comes when the table is chosen, before any attempt to open it.
        tax.SetAdkTable(atSkattereduktion);
        FAIL() << "the table was accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(str(e.message()),
                  "Denna tabell \"Skattereduktion\" är inte tillgänglig när skattereduktion är "
                  "inaktiverat i Visma Administration.");
    }
}

TEST_F(ErpTest, LibraryVersionFiveZeroChecksNoModules)
{
    {
        // The module is switched off under the normal version first. Otherwise the later connect
        // would pass even if the modules were checked. The block's end releases this database
        // before the version reader is replaced.
        auto db = makeDatabase();
        db->SetConnected(true);
        setModule(*db, amBarcode, false);
    }
    // Replaces the reader for the whole process, not for one database, so it has to be in place
    // before the next connect and removed at the end.
    SetAdkFileVersionReader([](const QString &, int parts[4]) {
        parts[0] = 5;
        parts[1] = 0;
        parts[2] = 0;
        parts[3] = 3;
        return true;
    });
    auto db = makeDatabase();
    db->SetRequiredActiveModules({amBarcode});
    EXPECT_NO_THROW(db->SetConnected(true));
    EXPECT_TRUE(db->Connected());
    // Empty here means that the modules were not looked at, not that they are all off: only the
    // bar code module was switched off.
    EXPECT_TRUE(db->ActivatedModules().isEmpty());
    // The parts 5, 0, 0 and 3 come out as 5.00.3, with two digits after the first point.
    EXPECT_EQ(str(db->AdkVersion()), "5.00.3");
    db->SetConnected(false);
    SetAdkFileVersionReader({});
}

TEST_F(ErpTest, ArticleDecimalsMatchTheArticleExactlyAndAreCached)
{
    auto db = makeDatabase();
    db->SetConnected(true);
    // -1 is no possible count, so it shows whether a call has written the variable.
    int decimals = -1;
    ASSERT_TRUE(db->GetArticleDecimals(QStringLiteral("A500"), decimals)); // unit m
    EXPECT_EQ(decimals, 2);
    // The article is stored as A100: an exact match still ignores case.
    ASSERT_TRUE(db->GetArticleDecimals(QStringLiteral("a100"), decimals)); // unit st
    EXPECT_EQ(decimals, 0);
    // "A50" would land on A500: no article of that number.
    decimals = -1;
    // A failed look-up returns false and leaves the variable alone, so the -1 set above must
    // survive both calls.
    EXPECT_FALSE(db->GetArticleDecimals(QStringLiteral("A50"), decimals));
    EXPECT_FALSE(db->GetArticleDecimals(QStringLiteral("ZZZ"), decimals));
    EXPECT_EQ(decimals, -1);

    // The unit changes in the ERP: the cache keeps the count it read.
    TAdkDataSet units;
    units.SetName(QStringLiteral("Enheter"));
    units.SetDatabase(db.get());
    units.SetAdkTable(atEnheter);
    ASSERT_TRUE(units.MakeOpen());
    ASSERT_TRUE(units.AdkNavFind(QStringLiteral("m"), true, false));
    units.Edit();
    // Field 4 of a unit holds its number of decimals. A500 is counted in m, so changing this
    // record from 2 to 3 changes what a fresh look-up finds.
    units.FieldByAdkIndex(4)->SetAsFloat(3);
    units.Post();
    ASSERT_TRUE(db->GetArticleDecimals(QStringLiteral("A500"), decimals));
    EXPECT_EQ(decimals, 2);
    // With the cache off the next call goes to the ERP again and gets 3, where the cached answer a
    // moment ago was still 2.
    db->SetUseArtDecimalsCache(false);
    ASSERT_TRUE(db->GetArticleDecimals(QStringLiteral("A500"), decimals));
    EXPECT_EQ(decimals, 3);
}

TEST_F(ErpTest, PricesAndVatComeFromTheErp)
{
    auto db = makeDatabase();
    db->SetConnected(true);
    // K1001 buys on price list A.
    EXPECT_DOUBLE_EQ(
        db->AdkCheckPrice(QStringLiteral("K1001"), QStringLiteral("A100"), 1, acCustomer, false, false, false), 89);
    EXPECT_DOUBLE_EQ(db->AdkVATOnArticle(QStringLiteral("A100")), 25);
    EXPECT_EQ(db->AdkErr().lRc, 0);
    // An error of the price call goes to OnError, else it is raised.
    EXPECT_THROW(db->AdkCheckPrice(QStringLiteral("K9999"), QStringLiteral("A100"), 1, acCustomer, false, false, false),
                 Exception);
    QString reported;
    db->OnError = [&](QObject *, const QString &msg, bool &doRaise) {
        reported = msg;
        doRaise = false;
    };
    EXPECT_DOUBLE_EQ(
        db->AdkCheckPrice(QStringLiteral("K9999"), QStringLiteral("A100"), 1, acDomestic, true, false, false), 0);
    EXPECT_TRUE(reported.startsWith(QStringLiteral("Visma Integration felkod 115: "))) << str(reported);
    // The VAT look-up reports nothing.
    db->OnError = nullptr;
    // OnError is removed first, so an error that was reported would raise and fail the test. The 0
    // returned for an unknown article does not show the failure by itself; the code left in AdkErr
    // does.
    EXPECT_DOUBLE_EQ(db->AdkVATOnArticle(QStringLiteral("ZZZ")), 0);
    EXPECT_NE(db->AdkErr().lRc, 0);
}
