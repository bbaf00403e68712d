// "kvarnlink /export" and the incremental export script as cron starts
// them, against a company of the simulated ERP: the files written, the
// documents marked in the ERP, the exit code.
#include "commandlinefixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QRegularExpression>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

class CommandLineExport : public CommandLineRun {
protected:
    CommandLineExport() : CommandLineRun("exportrun") {}

    // Sets values of one section of the instance's settings file (booleans as 1/0).
    void setSettings(const char *section, const QList<QPair<QByteArray, QByteArray>> &values)
    {
        const QString file = work + QStringLiteral("/kvarnlink.ini");
        QByteArray text = kvltest::readFile(file);
        for (const auto &[key, value] : values) {
            const qsizetype start = text.indexOf("\n" + key + "=", text.indexOf(QByteArray("[") + section + "]"));
            ASSERT_GE(start, 0) << key.constData();
            qsizetype end = text.indexOf('\n', start + 1);
            if (end > 0 && text.at(end - 1) == '\r')
                --end;
            text.replace(start + 1, end - start - 1, key + "=" + value);
        }
        kvltest::writeFile(file, text);
    }
    QStringList exportFiles() const
    {
        return QDir(work + QStringLiteral("/export/obehandlade")).entryList(QDir::Files, QDir::Name);
    }
    QByteArray exportFile(const QString &name) const
    {
        return kvltest::readFile(work + QStringLiteral("/export/obehandlade/") + name);
    }
    void clearExports()
    {
        for (const QString &f : exportFiles())
            QFile::remove(work + QStringLiteral("/export/obehandlade/") + f);
    }
    // The printed flags of the company's orders, by number, read from its database.
    QStringList printedOrders() const
    {
        QStringList out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("exportrun"));
            db.setDatabaseName(company + QStringLiteral("/company.db"));
            EXPECT_TRUE(db.open());
            QSqlQuery q(QStringLiteral("select doknr, utskriven from oof where doktyp = 'O' order by doknr"), db);
            while (q.next())
                out << QStringLiteral("%1:%2").arg(q.value(0).toInt()).arg(q.value(1).toInt());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("exportrun"));
        return out;
    }
};

TEST_F(CommandLineExport, DefaultScriptWritesTheFilesAndMarksTheOrders)
{
    setSettings("exportorders", {{"ORDER_PRINT_ON_EXPORT", "1"}, {"ORDER_FILE_MANAGEMENT_TMPL", "ordrar.xml"}});
    EXPECT_EQ(printedOrders(), (QStringList{QStringLiteral("1:0"), QStringLiteral("2:0")}));
    EXPECT_EQ(kvarnlink({QStringLiteral("/export")}), 0) << log().constData();
    const QStringList files = exportFiles();
    EXPECT_EQ(files.size(), 3) << files.join(QLatin1Char(' ')).toStdString() << log().constData();
    const QByteArray orders = exportFile(QStringLiteral("ordrar.xml"));
    EXPECT_EQ(orders.count("<order>"), 2) << orders.constData();
    EXPECT_TRUE(orders.contains("Bergstr\xf6m Bygg AB")); // ISO-8859-1
    EXPECT_EQ(printedOrders(), (QStringList{QStringLiteral("1:1"), QStringLiteral("2:1")}));
    for (const char *line : {"Exporterar order", "Exporterar offerter", "Exporterar fakturor"})
        EXPECT_TRUE(log().contains(line)) << line;

    // An export that reports an error ends the run with 2; the other kinds are still written.
    clearExports();
    setSettings("exportorders", {{"ORDER_FILE_MANAGEMENT_TYPE", "7"}});
    EXPECT_EQ(kvarnlink({QStringLiteral("/export")}), 2) << log().constData();
    EXPECT_EQ(exportFiles().size(), 2) << exportFiles().join(QLatin1Char(' ')).toStdString();
}

TEST_F(CommandLineExport, IncrementalScriptExportsOnlyWhatChanged)
{
    setSettings("exportorders",
                {{"ORDER_FILE_MANAGEMENT_TYPE", "1"}, {"ORDER_FILE_MANAGEMENT_TMPL", "ord_$ordernr.xml"}});
    const QStringList smart{QStringLiteral("/runscript"), QStringLiteral("export/default_smart.pas")};
    EXPECT_EQ(kvarnlink(smart), 0) << log().constData();
    EXPECT_EQ(exportFiles().filter(QStringLiteral("ord_")),
              (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}))
        << log().constData();
    const QByteArray stamps = kvltest::readFile(work + QStringLiteral("/timestamps.xml"));
    EXPECT_TRUE(stamps.contains("<orders ")) << stamps.constData();
    EXPECT_TRUE(stamps.contains("<invoices ")) << stamps.constData();

    clearExports();
    EXPECT_EQ(kvarnlink(smart), 0) << log().constData();
    EXPECT_TRUE(exportFiles().isEmpty()) << exportFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(log().contains("Ändrade order: 0")) << log().constData();
}

// The default invoice name holds the day only: a second export and send on
// one day (a re-run, a second nightly slot) writes another name, since the
// first is still in "behandlade" and "skickat", and the receiver holds
// every invoice sent.
TEST_F(CommandLineExport, TwoSendsOfTheDefaultInvoiceNameInOneDayBothArrive)
{
    const QString receiver = kvltest::makeTempDir(QStringLiteral("mottagare"));
    kvltest::writeFile(work + QStringLiteral("/data/rules.txt"), "fakturor;Fakturor till kunden;0\r\n");
    kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"), "fakturor;101;Skicka;put;plugin_put_dir;1\r\n");
    kvltest::writeFile(work + QStringLiteral("/rules/fakturor/101/plugins.ini"),
                       "[plugin_put_dir]\r\nDESTINATION_FOLDER=" + QFile::encodeName(receiver) + "\r\n");
    const QString script = work + QStringLiteral("/fakturor.pas");
    kvltest::writeFile(script,
                       "begin\r\n  InitiateExport();\r\n  try\r\n    ExportInvoices();\r\n  finally\r\n"
                       "    FinalizeExport();\r\n  end;\r\n  RunRule('fakturor');\r\nend.\r\n");

    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();
    ASSERT_EQ(kvarnlink({QStringLiteral("/runscript"), script}), 0) << log().constData();

    const QStringList arrived = QDir(receiver).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(arrived.size(), 2) << arrived.join(QLatin1Char(' ')).toStdString() << log().constData();
    EXPECT_TRUE(arrived[0].startsWith(QStringLiteral("Invoice_"))) << arrived[0].toStdString();
    for (const QString &name : arrived)
        EXPECT_TRUE(kvltest::readFile(receiver + QLatin1Char('/') + name).contains("<invoice>")) << name.toStdString();
    EXPECT_EQ(QDir(work + QStringLiteral("/export/skickat")).entryList(QDir::Files, QDir::Name), arrived);
    EXPECT_EQ(QDir(work + QStringLiteral("/export/behandlade")).entryList(QDir::Files, QDir::Name), arrived);
}

// The records of an erpsim listing without what a new write sets anew (its
// change time), one text per record and row.
QStringList comparable(const QString &listing)
{
    static const QRegularExpression stamp(QStringLiteral("\\s*\\w+=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    QStringList out;
    for (QString line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << line.remove(stamp);
    return out;
}

TEST_F(CommandLineExport, ExportedOrdersAndOffersImportIntoAFreshCompanyAsTheyWere)
{
    setSettings("exportorders",
                {{"ORDER_INCLUDES_ARTICLES", "1"},
                 {"ORDER_INCLUDES_CUSTOMERS", "1"},
                 {"ORDER_FILE_MANAGEMENT_TMPL", "ordrar.xml"}});
    setSettings("exportoffers",
                {{"INCLUDES_ARTICLES", "1"}, {"INCLUDES_CUSTOMERS", "1"}, {"FILE_MANAGEMENT_TMPL", "offerter.xml"}});
    ASSERT_EQ(kvarnlink({QStringLiteral("/export")}), 0) << log().constData();
    const QStringList orders = comparable(erp("atOrder"));
    const QStringList offers = comparable(erp("atOfferter"));
    ASSERT_TRUE(exportFile(QStringLiteral("ordrar.xml")).contains("OOI_ROW_CALCULATED_VAT"));

    // The same instance, set up for a company without any records.
    const QString fresh = kvltest::makeTempDir(QStringLiteral("fresh")) + QStringLiteral("/ftg");
    ASSERT_EQ(erptest::runErpSim({QStringLiteral("company"), fresh, QStringLiteral("Tom AB")}, registry), 0);
    const QString cwd = kvltest::makeTempDir(QStringLiteral("setup"));
    kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                       "[General]\r\nVismaPath=" + QFile::encodeName(fresh) + "\r\n");
    ASSERT_EQ(kvarnlink({QStringLiteral("/setup")}, cwd), 0) << log().constData();
    const QString inbox = work + QStringLiteral("/import/obehandlade/");
    QDir().mkpath(inbox);
    for (const QString &name : {QStringLiteral("ordrar.xml"), QStringLiteral("offerter.xml")})
        ASSERT_TRUE(QFile::copy(work + QStringLiteral("/export/obehandlade/") + name, inbox + name));
    // The exported articles name their main suppliers, which the files do not carry.
    kvltest::writeFile(inbox + QStringLiteral("00_leverantorer.xml"),
                       "<?xml version=\"1.0\"?><kvarnlink><suppliers>"
                       "<atLeverantorer key=\"L201\"><SUPPLIER_NUMBER>L201</SUPPLIER_NUMBER></atLeverantorer>"
                       "<atLeverantorer key=\"L202\"><SUPPLIER_NUMBER>L202</SUPPLIER_NUMBER></atLeverantorer>"
                       "</suppliers></kvarnlink>");
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << log().constData() << err.constData();
    // The computed VAT figures are said once per document and not written.
    EXPECT_TRUE(log().contains("beräknade momsfält från en export läses inte in")) << log().constData();
    company = fresh;
    EXPECT_EQ(comparable(erp("atOrder")), orders);
    EXPECT_EQ(comparable(erp("atOfferter")), offers);
}

// A marking the ERP refuses is an error of the run: exit 2, the order named
// on stderr. The order went out all the same: the next run marks it and
// writes it no second time.
TEST_F(CommandLineExport, RefusedMarkingEndsWithTwoAndTheNextRunMarksIt)
{
    setSettings("exportorders",
                {{"ORDER_PRINT_ON_EXPORT", "1"},
                 {"ORDER_FILE_MANAGEMENT_TYPE", "1"},
                 {"ORDER_FILE_MANAGEMENT_TMPL", "ord_$ordernr.xml"},
                 {"ORDER_SELECTION_TYPE", "SQL"},
                 {"ORDER_SELECTION_SQL", "select doknr from oof where doktyp = 'O' and utskriven = 0"}});
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atOrder,update,4711"));
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/export")}, QString(), &err), 2) << log().constData();
    EXPECT_TRUE(err.contains("Kunde inte markera flagga p\xc3\xa5 order 1 ")) << err.constData();
    EXPECT_EQ(printedOrders(), (QStringList{QStringLiteral("1:0"), QStringLiteral("2:1")}));

    EXPECT_EQ(kvarnlink({QStringLiteral("/export")}, QString(), &err), 0) << log().constData() << err.constData();
    EXPECT_EQ(printedOrders(), (QStringList{QStringLiteral("1:1"), QStringLiteral("2:1")}));
    EXPECT_EQ(exportFiles().filter(QStringLiteral("ord_")),
              (QStringList{QStringLiteral("ord_1.xml"), QStringLiteral("ord_2.xml")}));
}

// A temporary folder (TMPDIR) that is full: the one-file exports cannot
// spool their documents. The run ends with 2, and stderr names the folder
// once, whatever number of exports it stopped.
TEST_F(CommandLineExport, AFullTemporaryFolderIsNamedOnce)
{
    // A file system of its own, full, mounted for this run only.
    const QString full = kvltest::makeTempDir(QStringLiteral("full-tmp"));
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\""), full});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private mount here: " << probe.readAllStandardError().constData();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), kvltest::makeTempDir(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), full);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
    p.start(QStringLiteral("unshare"),
            {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" && "
                            "(dd if=/dev/zero of=\"$0/fill\" bs=4k count=64 2>/dev/null; true) && exec \"$@\""),
             full, kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), work,
             QStringLiteral("/export")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray err = kvltest::programStderr(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 2) << err.constData() << log().constData();
    EXPECT_EQ(err.count(QFile::encodeName(full)), 1) << err.constData();
    EXPECT_EQ(err.count("den tempor\xc3\xa4ra filen"), 1) << err.constData();
    EXPECT_TRUE(exportFiles().isEmpty()) << exportFiles().join(QLatin1Char(' ')).toStdString();
}

} // namespace
