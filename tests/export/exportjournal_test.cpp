// The export's journal in the instance's intent ledger: what a dead run
// left is settled once, from what is found, and the journal and the stores
// around it are written only as themselves.
#include "exportcompany.h"
#include "app/progressmodel.h"
#include "app/timestamphelper.h"
#include "erp/adklib.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ledger/intentledger.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ExportJournal : public ExportCompany {
protected:
    void SetUp() override
    {
        ExportCompany::SetUp();
        prepareOrderFiles();
        set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_TYPE", QStringLiteral("SQL"));
        set(dm->CDSExportOrderPrefs, "ORDER_SELECTION_SQL",
            QStringLiteral("select f0 from \"atOrder\" where coalesce(f6, 0) = 0 order by f0"));
        set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
        base = IncludeTrailingPathDelimiter(GetPrefsFolder(QString()));
        QDir().mkpath(base);
    }

    QString companyPath() const { return dm->AdkDBSRC->CompanyPath(); }
    QStringList printed() const
    {
        return column(QStringLiteral("select f0 from \"atOrder\" where f6 = 1 order by f0"));
    }
    // Runs body in a child process that is killed (SIGKILL) when the
    // progress window shows the nth line containing text.
    void killedAt(const QString &text, int nth, const std::function<void()> &body)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            QObject::connect(&rec.Model(), &TProgressModel::itemAdded, [&](const QModelIndex &index) {
                if (index.data().toString().contains(text) && ++seen == nth)
                    ::raise(SIGKILL);
            });
            body();
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    QString folder() const { return dm->getWorkFolder(0, QStringLiteral("obehandlade")); }
    QString ledgerFile() const { return base + QStringLiteral("intents.db"); }
    // The temporary files waiting in the export folder, by path.
    QStringList temps() const
    {
        QStringList out;
        for (const QString &name :
             QDir(folder()).entryList({QStringLiteral(".kvl-export-*")}, QDir::Files | QDir::Hidden, QDir::Name))
            out << folder() + QLatin1Char('/') + name;
        return out;
    }
    // The order files in the export folder, by order number; a second file
    // of an order (a counter in its name) counts it twice.
    QStringList orderFiles() const
    {
        QStringList out;
        for (const QString &f : exportFiles())
            if (f.startsWith(QLatin1String("ord_")))
                out << f.mid(4).section(QLatin1Char('.'), 0, 0);
        std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        return out;
    }
    // How many progress lines contain text (a section's heading, which
    // repeats its first error, not counted).
    int lines(const QString &text) const
    {
        const QStringList all = progress().split(QLatin1Char('\n'));
        auto depth = [](const QString &line) { return line.size() - line.trimmed().size(); };
        int n = 0;
        for (qsizetype i = 0; i < all.size(); ++i)
            n += all.at(i).contains(text) && !(i + 1 < all.size() && depth(all.at(i + 1)) > depth(all.at(i)));
        return n;
    }
    void exec(const QString &statement)
    {
        sql::TADOQuery q(dm->adminODBC);
        q.SetSQL(statement);
        q.ExecSQL();
    }
    void addOrders(int n)
    {
        for (int i = 0; i < n; ++i) {
            TAdkData head = AdkCreateData(adkcat::tableInfo(adkcat::atOrder)->adkId);
            EXPECT_EQ(AdkSetStr(head, 14, "K1001").lRc, 0);
            EXPECT_EQ(AdkAdd(head).lRc, 0);
            AdkDeleteStruct(head);
        }
    }
    // One statement on the ledger from a connection of its own (as an
    // sqlite3 shell would); the connection stays open when kept.
    sqlite3 *onLedger(const char *statement, bool kept = false)
    {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(QFile::encodeName(ledgerFile()).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (kept)
            return db;
        sqlite3_close(db);
        return nullptr;
    }

    QString base;
};

// A store lock left by a run that died while it made it is free at once (the
// lock is an flock, which ends with its holder); nothing is exported twice
// because of it.
TEST_F(ExportJournal, AStoreLockOfADeadRunIsTakenOver)
{
    const QString store = dm->getTimestampFile();
    for (const QByteArray &left : {QByteArray(), QByteArray("4711\nkvarnlink\nnowhere\n")}) {
        kvltest::writeFile(store + QStringLiteral(".lock"), left);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(failure([&] { TTimestampHelper::SaveTimeStamp(store, QStringLiteral("orders"), 45292.5, {}); }),
                  QString());
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(store, QStringLiteral("orders"), 0), 45292.5);
    }
    // A link planted at the lock is not followed.
    const QString victim = kvltest::makeTempDir(QStringLiteral("victim")) + QStringLiteral("/file");
    kvltest::writeFile(victim, "mine");
    QFile::remove(store + QStringLiteral(".lock")); // the lock file stays between saves
    ASSERT_TRUE(QFile::link(victim, store + QStringLiteral(".lock")));
    EXPECT_TRUE(failure([&] {
                    TTimestampHelper::SaveTimeStamp(store, QStringLiteral("orders"), 45293.5, {});
                }).contains(QStringLiteral("är en symbolisk länk")));
    EXPECT_EQ(kvltest::readFile(victim), QByteArray("mine"));
    EXPECT_EQ(TTimestampHelper::GetLastTimeStamp(store, QStringLiteral("orders"), 0), 45292.5);
}

// A journal that cannot be read stops the lookup and the export before
// they select: what it holds would be exported again.
TEST_F(ExportJournal, AJournalThatCannotBeSettledSelectsNothing)
{
    kvltest::writeFile(base + QStringLiteral("intents.db"), QByteArray());
    QStringList items;
    ex->GetOrdersByTimeStamp(items, 0, QString());
    EXPECT_TRUE(items.isEmpty());
    EXPECT_TRUE(rec.Model().errorsShown());
    EXPECT_TRUE(progress().contains(QStringLiteral("intents.db"))) << progress().toStdString();
    rec.Clear();
    IntentLedger::newRun();
    ex->ExportOrders();
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_TRUE(printed().isEmpty());
    EXPECT_TRUE(rec.Model().errorsShown());
}

// Invoices continued from the start query, one file each, killed after the
// first file: the next run writes the others, and none again.
TEST_F(ExportJournal, InvoicesContinuedFromAStartValueAreWrittenOnceAfterAKill)
{
    for (int i = 0; i < 4; ++i) {
        TAdkData head = AdkCreateData(adkcat::tableInfo(adkcat::atFakturor)->adkId);
        EXPECT_EQ(AdkSetStr(head, 15, "K1001").lRc, 0);
        EXPECT_EQ(AdkSetStr(head, 14, "K1001").lRc, 0);
        EXPECT_EQ(AdkAdd(head).lRc, 0);
        AdkDeleteStruct(head);
    }
    const QStringList invoices = column(QStringLiteral("select doknr from oof where doktyp = 'F' order by doknr"));
    ASSERT_GE(invoices.size(), 3);
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SELECTION_TYPE", QStringLiteral("SQL"));
    set(dm->CDSExportInvoicesPrefs, "INVOICE_SELECTION_SQL",
        QStringLiteral("select doknr from oof where doktyp = 'F' and doknr > :startvalue order by doknr"));
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_VALUE", QStringLiteral("0"));
    set(dm->CDSExportInvoicesPrefs, "EXPORT_START_QUERY",
        QStringLiteral("select max(doknr) from oof where doktyp = 'F'"));
    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TYPE", 1);
    set(dm->CDSExportInvoicesPrefs, "INVOICE_FILE_MANAGEMENT_TMPL", QStringLiteral("fak_$fakturanr.xml"));
    dm->saveSettings();

    killedAt(QStringLiteral("Skriver fil"), 2, [&] { ex->ExportInvoices(); });
    const QStringList first = exportFiles();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_LT(first.size(), invoices.size());

    rec.Clear();
    ex->ExportInvoices();
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    QStringList expected;
    for (const QString &nr : invoices)
        expected << QStringLiteral("fak_%1.xml").arg(nr);
    expected.sort();
    EXPECT_EQ(exportFiles(), expected);
    EXPECT_EQ(TMainDM::settingText(dm->CDSExportInvoicesPrefs, "EXPORT_START_VALUE"), invoices.last());
    // Done with: the next run has nothing to leave out and nothing to write.
    rec.Clear();
    ex->ExportInvoices();
    EXPECT_EQ(exportFiles(), expected);
    EXPECT_FALSE(progress().contains(QStringLiteral("redan exporterad"))) << progress().toStdString();
}

// A link planted at the journal, new or old, is refused at every write;
// what it points at stays as it was, and nothing is marked unrecorded.
TEST_F(ExportJournal, ALinkPlantedAtTheJournalIsRefused)
{
    const QString victim = kvltest::makeTempDir(QStringLiteral("victim")) + QStringLiteral("/file");
    const QByteArray mine = "W\t" + QFile::encodeName(companyPath()) + "\torders\t1\tx.xml\t-1\t\t0\nshort\tline\n";
    for (const char *name : {"intents.db", "intents.db-wal", "exportjournal.txt"}) {
        SCOPED_TRACE(name);
        kvltest::writeFile(victim, mine);
        QFile::remove(base + QStringLiteral("intents.db"));
        QFile::remove(base + QStringLiteral("intents.db-wal"));
        ASSERT_TRUE(QFile::link(victim, base + QLatin1String(name)));
        rec.Clear();
        IntentLedger::newRun();
        ex->ExportOrders();
        EXPECT_TRUE(rec.Model().errorsShown()) << progress().toStdString();
        EXPECT_EQ(kvltest::readFile(victim), mine);
        EXPECT_TRUE(exportFiles().isEmpty());
        EXPECT_TRUE(printed().isEmpty());
        QFile::remove(base + QLatin1String(name));
    }
}

// The text journal of an earlier version: read once, what it holds settled
// (its document marked, not written again), another company's lines kept
// apart, and the file renamed away so that no later run reads it. A damaged
// one (a line that cannot be read, a last line cut short: a document it
// named may be out already) is a level-2 line naming the file, which is left
// as it is, and nothing is exported until it is mended.
TEST_F(ExportJournal, TheTextJournalOfAnEarlierVersionIsSettledOnce)
{
    const QString legacy = base + QStringLiteral("exportjournal.txt");
    const QByteArray ours = QUrl::toPercentEncoding(companyPath());
    QByteArray text = "W\t" + ours + "\torders\t1\tord_1.xml\t-1\t\t0\n";
    for (int i = 0; i < 1000; ++i)
        text += "W\t%2Felsewhere\torders\t" + QByteArray::number(i) + "\tf.xml\t-1\t\t0\n";
    kvltest::writeFile(dm->getWorkFolder(0, QStringLiteral("obehandlade")) + QStringLiteral("/ord_1.xml"), "<x/>");
    for (const QByteArray &damaged :
         {text + QByteArray("\x01\x02garbage\xff\n", 12), text + "W\t" + ours + "\torders\t2\tcut"}) {
        kvltest::writeFile(legacy, damaged);
        rec.Clear();
        IntentLedger::newRun();
        ex->ExportOrders();
        EXPECT_TRUE(rec.Model().errorsShown());
        EXPECT_TRUE(progress().contains(legacy)) << progress().toStdString();
        EXPECT_TRUE(progress().contains(QStringLiteral("skadad"))) << progress().toStdString();
        EXPECT_EQ(kvltest::readFile(legacy), damaged);
        EXPECT_TRUE(printed().isEmpty());
        EXPECT_EQ(exportFiles(), QStringList{QStringLiteral("ord_1.xml")});
        EXPECT_TRUE(IntentLedger(base + QStringLiteral("intents.db")).scopes().isEmpty());
    }

    kvltest::writeFile(legacy, text);
    rec.Clear();
    IntentLedger::newRun();
    ex->ExportOrders();
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    EXPECT_FALSE(QFile::exists(legacy));
    // Order 1 was out already: marked, not written again; order 2 written.
    EXPECT_EQ(printed(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(exportFiles(), (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}));
    EXPECT_EQ(kvltest::readFile(dm->getWorkFolder(0, QStringLiteral("obehandlade")) + QStringLiteral("/ord_1.xml")),
              QByteArray("<x/>"));
    IntentLedger ledger(base + QStringLiteral("intents.db"));
    EXPECT_EQ(ledger.open(QStringLiteral("/elsewhere")).size(), 1000);
    EXPECT_TRUE(ledger.open(companyPath()).isEmpty());

    rec.Clear();
    ex->ExportOrders();
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    EXPECT_EQ(ledger.open(QStringLiteral("/elsewhere")).size(), 1000);
}

// One file for the selection with marking, killed once the file has its
// name and before any marking: the next run marks its orders and writes
// none of them again.
TEST_F(ExportJournal, OneFileKilledAfterItsNameIsMarkedNotWrittenAgain)
{
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QStringLiteral("ordrar.xml"));
    killedAt(QStringLiteral("Skriver fil"), 1, [&] { ex->ExportOrders(); });
    EXPECT_EQ(exportFiles(), QStringList{QStringLiteral("ordrar.xml")});
    EXPECT_TRUE(printed().isEmpty());
    ex->ExportOrders();
    int orders = 0;
    for (const QString &f : exportFiles())
        orders += int(kvltest::readFile(dm->getWorkFolder(0, QStringLiteral("obehandlade")) + QLatin1Char('/') + f)
                          .count("<order>"));
    EXPECT_EQ(orders, 2);
    EXPECT_EQ(printed().size(), 2);
}

} // namespace

// File per document with marking, killed once the first file has its name:
// the other files wait under their temporary names, their intents open.
// What is found decides, never what is missing: (a) the temporary files
// removed by hand and the placed file taken before it was recorded placed
// leave every document unmarked and named at error level until the
// operator puts the file back or makes the temporary files again; (b) the
// instance serving another company exports into the same folder without
// removing what the first company's intents name; (c) a ledger held locked
// by another program stops the run before it writes, waited for once and
// said once. Then each order is written once and marked.
TEST_F(ExportJournal, NothingIsMarkedWithoutEvidenceOfItsFile)
{
    addOrders(5);
    const QStringList orders = column(QStringLiteral("select f0 from \"atOrder\" order by f0"));
    ASSERT_EQ(orders.size(), 7);
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("kunder.xml"));
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TYPE", 0);
    const QStringList customers{QStringLiteral("K1001")};
    enum class Way { TempsRemoved, AnotherCompanyExports, LedgerHeld };
    for (const Way way : {Way::TempsRemoved, Way::AnotherCompanyExports, Way::LedgerHeld}) {
        SCOPED_TRACE(int(way));
        IntentLedger::release(ledgerFile());
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(ledgerFile() + QLatin1String(suffix));
        QDir(folder()).removeRecursively();
        exec(QStringLiteral("update \"atOrder\" set f6 = 0"));
        killedAt(QStringLiteral("Skriver fil"), 1, [&] { ex->ExportOrders(); });
        ASSERT_EQ(orderFiles().size(), 1);
        const QStringList waiting = temps();
        ASSERT_EQ(waiting.size(), orders.size() - 1);
        rec.Clear();
        IntentLedger::newRun();

        switch (way) {
        case Way::TempsRemoved: {
            for (const QString &t : waiting)
                QFile::remove(t);
            const QString placed = folder() + QLatin1Char('/') + exportFiles().first();
            const QByteArray content = kvltest::readFile(placed);
            QFile::remove(placed);
            ex->ExportOrders();
            EXPECT_TRUE(printed().isEmpty());
            EXPECT_TRUE(exportFiles().isEmpty());
            EXPECT_EQ(lines(QStringLiteral("Det går inte att avgöra om exportfilen")), orders.size())
                << progress().toStdString();
            for (const QString &nr : orders)
                EXPECT_TRUE(progress().contains(QStringLiteral("order %1 markeras inte").arg(nr))) << nr.toStdString();
            EXPECT_EQ(IntentLedger(ledgerFile()).open(companyPath()).size(), orders.size());
            // Said again by the next run, nothing done meanwhile.
            rec.Clear();
            IntentLedger::newRun();
            ex->ExportOrders();
            EXPECT_EQ(lines(QStringLiteral("Det går inte att avgöra om exportfilen")), orders.size());
            EXPECT_TRUE(printed().isEmpty());
            // Settled as the operator does: the file that went out put back
            // under its name, the temporary files of the others made again.
            kvltest::writeFile(placed, content);
            for (const QString &t : waiting)
                kvltest::writeFile(t, QByteArray());
            break;
        }
        case Way::AnotherCompanyExports: {
            const QByteArray ours = QFile::encodeName(companyPath());
            onLedger("update intents set scope = '/another/company'");
            ex->ExportCustomersFromList(&customers);
            EXPECT_TRUE(exportFiles().contains(QStringLiteral("kunder.xml")));
            EXPECT_EQ(temps(), waiting);
            // Pointed at the first company again.
            onLedger(QByteArray("update intents set scope = '" + ours + "'").constData());
            break;
        }
        case Way::LedgerHeld: {
            sqlite3 *shell = onLedger("BEGIN EXCLUSIVE", true);
            QElapsedTimer t;
            t.start();
            ex->ExportCustomersFromList(&customers);
            ex->ExportOrders();
            EXPECT_LT(t.elapsed(), 50000);
            EXPECT_EQ(temps(), waiting);
            EXPECT_FALSE(exportFiles().contains(QStringLiteral("kunder.xml")));
            EXPECT_EQ(orderFiles().size(), 1);
            EXPECT_EQ(lines(QStringLiteral("kan inte användas")), 1) << progress().toStdString();
            sqlite3_exec(shell, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(shell);
            break;
        }
        }
        rec.Clear();
        IntentLedger::newRun();
        ex->ExportOrders();
        EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
        EXPECT_EQ(orderFiles(), orders);
        EXPECT_EQ(printed(), orders);
        EXPECT_TRUE(temps().isEmpty());
        EXPECT_TRUE(IntentLedger(ledgerFile()).open(companyPath()).isEmpty());
    }
}

// An old journal that is refused (here a link) is said once in a run of
// several export sections, and stops them all before they write.
TEST_F(ExportJournal, ARefusedOldJournalIsSaidOnceARun)
{
    const QString victim = kvltest::makeTempDir(QStringLiteral("victim")) + QStringLiteral("/file");
    kvltest::writeFile(victim, "W\t%2Fx\torders\t1\tx.xml\t-1\t\t0\n");
    ASSERT_TRUE(QFile::link(victim, base + QStringLiteral("exportjournal.txt")));
    IntentLedger::newRun();
    QStringList items;
    ex->GetOrdersByTimeStamp(items, 0, QString());
    ex->ExportOrders();
    ex->ExportOffers();
    EXPECT_TRUE(items.isEmpty());
    EXPECT_EQ(lines(QStringLiteral("Exportens gamla journal")), 1) << progress().toStdString();
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_TRUE(printed().isEmpty());
    // The next run says it again.
    rec.Clear();
    IntentLedger::newRun();
    ex->ExportOrders();
    EXPECT_EQ(lines(QStringLiteral("Exportens gamla journal")), 1) << progress().toStdString();
}

// An intent as an earlier build wrote it (the same JSON object) is read
// back whole: its file placed, its order is marked and not written again.
TEST_F(ExportJournal, AnIntentOfAnEarlierBuildIsSettled)
{
    const QString file = folder() + QStringLiteral("/ord_1.xml");
    kvltest::writeFile(file, "<x/>");
    const QString data = QStringLiteral("{\"after\":-1,\"changed\":-1,\"file\":\"%1\",\"hash\":\"ab\",\"key\":\"1\","
                                        "\"kind\":\"orders\",\"mark\":true,\"marked\":false,\"placed\":true,"
                                        "\"size\":4,\"start\":false,\"store\":\"\",\"storeAt\":0,\"temp\":\"\"}")
                             .arg(file);
    IntentLedger(ledgerFile()).recordOldForm(companyPath(), QStringLiteral("export"), QStringLiteral("orders/1"), data);
    ex->ExportOrders();
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
    EXPECT_EQ(printed(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(orderFiles(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(kvltest::readFile(file), QByteArray("<x/>"));
    EXPECT_TRUE(IntentLedger(ledgerFile()).open(companyPath()).isEmpty());
}
