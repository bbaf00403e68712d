// "kvarnlink /import" as cron starts it: the installation's default import
// script against a company of the simulated ERP, with the files waiting in
// the import area. What landed in the ERP, where each file went, the log and
// the exit code.
#include "commandlinefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

class CommandLineImport : public CommandLineRun {
protected:
    CommandLineImport() : CommandLineRun("importrun") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        QDir().mkpath(area(QStringLiteral("obehandlade")));
    }
    int runImport() { return kvarnlink({QStringLiteral("/import")}); }

    QString area(const QString &folder) const { return work + QStringLiteral("/import/") + folder; }
    QStringList files(const QString &folder) const { return QDir(area(folder)).entryList(QDir::Files, QDir::Name); }
    void put(const QString &name, const QByteArray &content)
    {
        kvltest::writeFile(area(QStringLiteral("obehandlade/")) + name, content);
    }
    // Sets one value of the instance's settings file, adding the section
    // when the file has no line for the key.
    void setSetting(const QByteArray &section, const QByteArray &key, const QByteArray &value)
    {
        const QString path = work + QStringLiteral("/kvarnlink.ini");
        QByteArray ini = kvltest::readFile(path);
        const qsizetype at = ini.indexOf("\n" + key + '=');
        if (at < 0) {
            ini += "\r\n[" + section + "]\r\n" + key + '=' + value + "\r\n";
        } else {
            const qsizetype from = at + 1 + key.size() + 1;
            qsizetype end = ini.indexOf('\n', from);
            if (end > from && ini[end - 1] == '\r')
                --end;
            ini.replace(from, (end < 0 ? ini.size() : end) - from, value);
        }
        kvltest::writeFile(path, ini);
    }
    void putSample(const char *name)
    {
        put(QString::fromLatin1(name),
            kvltest::readFile(kvltest::fixture(QStringLiteral("import/samples/") + QString::fromLatin1(name))));
    }
};

TEST_F(CommandLineImport, GoodFilesLandInTheErpAndAreArchived)
{
    putSample("01_register.xml");
    putSample("02_order.xml");
    QByteArray err;
    const int rc = kvarnlink({QStringLiteral("/import")}, QString(), &err);
    const QByteArray text = log();
    EXPECT_EQ(rc, 0) << text.constData();
    // A run that went well is quiet: cron mails nothing.
    EXPECT_EQ(err, QByteArray());
    EXPECT_EQ(files(QStringLiteral("behandlade")),
              (QStringList{QStringLiteral("01_register.xml"), QStringLiteral("02_order.xml")}));
    EXPECT_TRUE(files(QStringLiteral("obehandlade")).isEmpty());
    EXPECT_TRUE(files(QStringLiteral("felaktiga")).isEmpty());

    const QString customers = erp("atKunder");
    EXPECT_TRUE(customers.contains(QStringLiteral("Ny Kund AB"))) << customers.toStdString();
    EXPECT_TRUE(customers.contains(QStringLiteral("Uppsala"))) << customers.toStdString();
    EXPECT_TRUE(erp("atLeverantorer").contains(QStringLiteral("Nya Grossisten")));
    EXPECT_TRUE(erp("atArtiklar").contains(QStringLiteral("Vinkelbeslag")));
    EXPECT_TRUE(erp("atOrder").contains(QStringLiteral("W-4711")));

    // The progress window's texts are in the log.
    for (const char *line : {"Filer att importera: 2", "02_order.xml", "Kontrollerar order", "Order - #1",
                             "Importerade filer: 2, felaktiga filer: 0"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();

    // Nothing waiting: the run is still a good one.
    EXPECT_EQ(runImport(), 0) << log().constData();
}

// The quiet-run checks read stderr through kvltest::programStderr: in a
// sanitized build it drops the sanitizer's one warning about the script
// stack and nothing that merely resembles it, least of all a finding;
// elsewhere it drops nothing.
TEST(ProgramStderr, DropsOnlyTheSanitizersContextWarningAndOnlyWhenSanitized)
{
    const QByteArray warning = "==4711==WARNING: ASan doesn't fully support makecontext/swapcontext functions and "
                               "may produce false positives in some cases!";
    QByteArray otherWording = warning;
    otherWording.replace("positives", "reports");
    const struct {
        QByteArray captured, sanitized;
    } cases[] = {
        {warning + "\n", ""},
        {warning, ""},
        {"[ERROR] a.xml: fel\n" + otherWording + "\n[WARN ] b.xml\n", "[ERROR] a.xml: fel\n[WARN ] b.xml\n"},
        {warning + "\r\n", warning + "\r\n"},
        {"Kvarnlink: " + warning + "\n", "Kvarnlink: " + warning + "\n"},
        {warning + " and more\n", warning + " and more\n"},
        {QByteArray(warning).replace("4711", "pid") + "\n", QByteArray(warning).replace("4711", "pid") + "\n"},
        {QByteArray(warning).replace("positives", "two words") + "\n",
         QByteArray(warning).replace("positives", "two words") + "\n"},
        {warning + "\n==4711==ERROR: AddressSanitizer: heap-use-after-free\n",
         "==4711==ERROR: AddressSanitizer: heap-use-after-free\n"},
        {"a:1: runtime error: signed integer overflow\n", "a:1: runtime error: signed integer overflow\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.captured.constData());
        EXPECT_EQ(kvltest::programStderr(c.captured), KVL_SANITIZE ? c.sanitized : c.captured);
    }
}

TEST_F(CommandLineImport, AFaultyFileGoesToFelaktigaAndTheRunGoesOn)
{
    putSample("02_order.xml");
    putSample("09_felaktig_order.xml");
    put(QStringLiteral("05_truncated.xml"),
        "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"x\"><CUSTOMER_NA");
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
    // Errors only on stderr, each naming the file it is about.
    EXPECT_TRUE(err.contains("[ERROR] 09_felaktig_order.xml: Kundnyckel fanns ej i systemet")) << err.constData();
    EXPECT_TRUE(err.contains("[ERROR] 05_truncated.xml: Fel vid inläsning av XML-fil: ")) << err.constData();
    EXPECT_FALSE(err.contains("02_order.xml")) << err.constData();
    for (const QByteArray &line : err.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("[ERROR] ") || line.startsWith("[WARN ] ")) << line.constData();
    EXPECT_EQ(files(QStringLiteral("behandlade")), QStringList{QStringLiteral("02_order.xml")});
    EXPECT_EQ(files(QStringLiteral("felaktiga")),
              (QStringList{QStringLiteral("05_truncated.xml"), QStringLiteral("09_felaktig_order.xml")}));
    const QByteArray text = log();
    EXPECT_TRUE(text.contains("Fel vid inläsning av XML-fil: ")) << text.constData();
    EXPECT_TRUE(text.contains("Kundnyckel fanns ej i systemet")) << text.constData();
    EXPECT_TRUE(text.contains("Importerade filer: 1, felaktiga filer: 2")) << text.constData();
    // Nothing of the faulty order was written.
    EXPECT_FALSE(erp("atOrder").contains(QStringLiteral("9002")));
}

// The docs' examples with their customer changed to one the ERP does not
// have (still noedit): each document is refused, its file goes to
// "felaktiga", the run ends with 2 and says why on stderr, and nothing of the
// document is in the ERP. An order for a customer that the file's own
// customer section creates goes in with that customer.
TEST_F(CommandLineImport, ADocumentForACustomerNotInTheErpIsRefused)
{
    const struct {
        const char *file, *customer, *table, *text;
    } cases[] = {
        {"orders.xml", "K1001", "atOrder", "ertordernr=EX-5001"},
        {"offers.xml", "K1004", "atOfferter", "Exempelsäljaren"},
        {"invoices.xml", "K1002", "atFakturor", "Exempelbutiken"},
        {"agreements.xml", "K1004", "atAvtal", "Exempelavtal support"},
        {"projects.xml", "K1002", "atProjekt", "Exempelprojektet"},
        {"contacts.xml", "K1003", "atKontakter", "epost=exempel@example.se"},
    };
    auto example = [](const char *file) {
        return kvltest::readFile(QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/examples/import/") + QLatin1String(file));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QByteArray content = example(c.file);
        ASSERT_EQ(content.count(QByteArray("\"") + c.customer + '"'), 2) << content.constData();
        put(QString::fromLatin1(c.file), content.replace(c.customer, "K9999"));
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
        const QByteArray line = "[ERROR] " + QByteArray(c.file) + ": ";
        bool said = false;
        for (const QByteArray &l : err.split('\n'))
            said = said || (l.startsWith(line) && l.contains("Kunden med nyckel [K9999] finns inte i Visma"));
        EXPECT_TRUE(said) << err.constData();
        EXPECT_TRUE(files(QStringLiteral("felaktiga")).contains(QString::fromLatin1(c.file)));
        EXPECT_FALSE(erp(c.table).contains(QString::fromUtf8(c.text))) << erp(c.table).toStdString();
    }
    EXPECT_TRUE(files(QStringLiteral("behandlade")).isEmpty());

    const QByteArray created = example("orders.xml")
                                   .replace("<atKunder key=\"K1001\" option=\"noedit\"/>",
                                            "<atKunder key=\"webbkund-7\"><CUSTOMER_NUMBER>K7007</CUSTOMER_NUMBER>"
                                            "<CUSTOMER_NAME>Nykund AB</CUSTOMER_NAME></atKunder>")
                                   .replace("customerkey=\"K1001\"", "customerkey=\"webbkund-7\"");
    ASSERT_TRUE(created.contains("Nykund AB") && created.contains("customerkey=\"webbkund-7\""));
    put(QStringLiteral("orders_ny_kund.xml"), created);
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << log().constData();
    EXPECT_EQ(err, QByteArray());
    EXPECT_EQ(files(QStringLiteral("behandlade")), QStringList{QStringLiteral("orders_ny_kund.xml")});
    const QStringList orders = erp("atOrder").split(QLatin1Char('\n')).filter(QStringLiteral("ertordernr=EX-5001"));
    ASSERT_EQ(orders.size(), 1) << erp("atOrder").toStdString();
    EXPECT_TRUE(orders.first().contains(QStringLiteral("kundnr=K7007"))) << orders.first().toStdString();
}

// A web shop that always writes the same name, and an archive folder that
// cannot be written: whatever happens to the archiving, three runs put the
// file's one invoice into the ERP once.
TEST_F(CommandLineImport, AFileThatWentInIsNeverImportedAgain)
{
    const QByteArray invoice =
        "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1002\" option=\"noedit\"/></customers>"
        "<articles><atArtiklar key=\"A300\" option=\"noedit\"/></articles><invoices><invoice>"
        "<atFakturor customerkey=\"K1002\" "
        "key=\"webb-f-1\"><OOI_HEAD_OUR_REFERENCE_NAME>Butik-%1</OOI_HEAD_OUR_REFERENCE_NAME>"
        "</atFakturor><rows><row artkey=\"A300\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows>"
        "</invoice></invoices></kvarnlink>";
    auto invoicesOf = [&](const char *tag) { return erp("atFakturor").count(QString::fromUtf8(tag)); };

    // 1. "behandlade" holds a file of the same name already.
    kvltest::writeFile(area(QStringLiteral("behandlade/invoices.xml")), "an earlier file");
    put(QStringLiteral("invoices.xml"), QByteArray(invoice).replace("%1", "Krock"));
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(runImport(), 0) << log().constData();
    EXPECT_EQ(invoicesOf("Butik-Krock"), 1) << erp("atFakturor").toStdString();
    EXPECT_EQ(kvltest::readFile(area(QStringLiteral("behandlade/invoices.xml"))), QByteArray("an earlier file"));
    EXPECT_EQ(files(QStringLiteral("behandlade")).size(), 2)
        << files(QStringLiteral("behandlade")).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files(QStringLiteral("obehandlade")).isEmpty());
    EXPECT_TRUE(log().contains("arkiverade som")) << log().constData();

    // 2. "behandlade" cannot be written: the file stays, is reported, and
    // is not imported by the next runs; once the folder is back it is moved.
    QDir(area(QStringLiteral("behandlade"))).removeRecursively();
    kvltest::writeFile(area(QStringLiteral("behandlade")), "not a folder");
    // Another invoice (its own key: the first one's key names the first invoice now).
    put(QStringLiteral("invoices.xml"), QByteArray(invoice).replace("%1", "Spärr").replace("webb-f-1", "webb-f-2"));
    EXPECT_EQ(runImport(), 2) << log().constData();
    EXPECT_TRUE(log().contains("Kunde inte flytta fil, gör detta manuellt: ")) << log().constData();
    EXPECT_EQ(runImport(), 2) << log().constData();
    EXPECT_TRUE(log().contains("läses inte in igen")) << log().constData();
    QFile::remove(area(QStringLiteral("behandlade")));
    EXPECT_EQ(runImport(), 0) << log().constData();
    EXPECT_EQ(invoicesOf("Butik-Spärr"), 1) << erp("atFakturor").toStdString();
    EXPECT_EQ(files(QStringLiteral("behandlade")), QStringList{QStringLiteral("invoices.xml")});
    EXPECT_TRUE(files(QStringLiteral("obehandlade")).isEmpty());
}

// A web shop names its documents by its own keys only and delivers a file
// again (a retry, a second fetch): the later runs find the document the
// first one created for the key and treat it as any existing document of
// its kind (skipped, or changed, as the settings say); none is created twice.
TEST_F(CommandLineImport, ADocumentNamedOnlyByItsKeyIsCreatedOnceOverRuns)
{
    // Purchase orders are created only when the settings say so.
    setSetting("importbest", "ON_BEST_DOES_NOT_EXIST", "0");

    const QByteArray refs = "<customers><atKunder key=\"K1002\" option=\"noedit\"/></customers>"
                            "<suppliers><atLeverantorer key=\"L201\" option=\"noedit\"/></suppliers>"
                            "<articles><atArtiklar key=\"A300\" option=\"noedit\"/></articles>";
    const QByteArray row = "<rows><row artkey=\"A300\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows>";
    struct Case {
        const char *table;   // the ERP table
        const char *section; // the file's section and record
        const char *record;
        const char *head; // the head's tag and attributes
        const char *headTag;
        const char *refElement;
        bool changes; // the default settings change an existing one (else skip it)
    };
    const Case cases[] = {
        {"atOrder", "orders", "order", "atOrder customerkey=\"K1002\" key=\"webb-o-1\"", "atOrder",
         "OOI_HEAD_OUR_REFERENCE_NAME", false},
        {"atOfferter", "offers", "offer", "atOffert customerkey=\"K1002\" key=\"webb-q-1\"", "atOffert",
         "OOI_HEAD_OUR_REFERENCE_NAME", false},
        {"atFakturor", "invoices", "invoice", "atFakturor customerkey=\"K1002\" key=\"webb-f-1\"", "atFakturor",
         "OOI_HEAD_OUR_REFERENCE_NAME", false},
        {"atAvtal", "agreements", "agreement", "atAvtal customerkey=\"K1002\" key=\"webb-a-1\"", "atAvtal",
         "AGREEMENT_HEAD_OUR_REFERENCE_NAME", true},
        {"atBestallningar", "bests", "best", "atBestallningar supplierkey=\"L201\" key=\"webb-b-1\"", "atBestallningar",
         "BOOKING_OUR_REFERENCE_NAME", true},
        {"atInkommandeFoljesedel", "deliverynotes", "note",
         "atInkFs supplierkey=\"L201\" bestkey=\"ingen\" key=\"webb-d-1\"", "atInkFs", "DELIVERY_NOTE_SUPPLIER_NAME",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        auto file = [&](const char *ref) {
            return "<?xml version=\"1.0\"?><kvarnlink>" + refs + "<" + c.section + "><" + c.record + "><" + c.head
                + "><" + c.refElement + ">" + ref + "</" + c.refElement + "></" + c.headTag + ">" + row + "</"
                + c.record + "></" + c.section + "></kvarnlink>";
        };
        const QString name = QString::fromLatin1(c.section) + QStringLiteral(".xml");
        const QString before = erp(c.table);
        put(name, file("Leverans-1"));
        EXPECT_EQ(runImport(), 0) << log().constData();
        ASSERT_EQ(erp(c.table).count(QStringLiteral("Leverans-1")), 1)
            << erp(c.table).toStdString() << log().constData();
        const int documents = erp(c.table).count(QLatin1Char('\n'));
        ASSERT_GT(documents, before.count(QLatin1Char('\n')));

        // The same key delivered twice more, the second time from a run
        // that sees the file under another name.
        put(name, file("Leverans-2"));
        EXPECT_EQ(runImport(), 0) << log().constData();
        put(QStringLiteral("igen_") + name, file("Leverans-2"));
        EXPECT_EQ(runImport(), 0) << log().constData();
        const QString after = erp(c.table);
        EXPECT_EQ(after.count(QLatin1Char('\n')), documents) << after.toStdString() << log().constData();
        EXPECT_EQ(after.count(QStringLiteral("Leverans-1")), c.changes ? 0 : 1) << after.toStdString();
        EXPECT_EQ(after.count(QStringLiteral("Leverans-2")), c.changes ? 1 : 0) << after.toStdString();
        EXPECT_TRUE(files(QStringLiteral("obehandlade")).isEmpty());
    }
}

// A key store that cannot be written stops the document before it is
// created: a document whose key is not kept would be created again by the
// next delivery of its file.
TEST_F(CommandLineImport, AKeyStoreThatCannotBeWrittenCreatesNothing)
{
    const QByteArray order =
        "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1002\" option=\"noedit\"/></customers>"
        "<articles><atArtiklar key=\"A300\" option=\"noedit\"/></articles><orders><order>"
        "<atOrder customerkey=\"K1002\" "
        "key=\"webb-o-77\"><OOI_HEAD_OUR_REFERENCE_NAME>Spärrad-nyckel</OOI_HEAD_OUR_REFERENCE_NAME>"
        "</atOrder><rows><row artkey=\"A300\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows>"
        "</order></orders></kvarnlink>";
    // A folder in the store's place cannot be written, not even by root.
    const QString store = company + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    ASSERT_TRUE(QDir().mkpath(store));
    put(QStringLiteral("order.xml"), order);
    EXPECT_EQ(runImport(), 2) << log().constData();
    EXPECT_TRUE(log().contains("Dokumentnycklarna i ")) << log().constData();
    EXPECT_EQ(files(QStringLiteral("felaktiga")), QStringList{QStringLiteral("order.xml")});
    EXPECT_EQ(erp("atOrder").count(QStringLiteral("Spärrad-nyckel")), 0) << erp("atOrder").toStdString();

    // Once the store can be written the file put back goes in once, and again once.
    ASSERT_TRUE(QDir(store).removeRecursively());
    for (int run = 0; run < 2; ++run) {
        put(QStringLiteral("order.xml"), order);
        EXPECT_EQ(runImport(), 0) << log().constData();
    }
    EXPECT_EQ(erp("atOrder").count(QStringLiteral("Spärrad-nyckel")), 1) << erp("atOrder").toStdString();
}

// A file that fails after some of its documents went in says which, so
// that they can be taken out before the file is put back.
TEST_F(CommandLineImport, AFileHalfImportedNamesWhatWentIn)
{
    auto order = [](const char *number, const char *quantity) {
        return QByteArray("<order><atOrder customerkey=\"K1001\"><OOI_HEAD_DOCUMENT_NUMBER>") + number
            + "</OOI_HEAD_DOCUMENT_NUMBER></atOrder><rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>" + quantity
            + "</OOI_ROW_QUANTITY1></row></rows></order>";
    };
    put(QStringLiteral("half\nway.xml"),
        "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
        "<articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles><orders>"
            + order("9101", "1") + order("9102", "tre") + "</orders></kvarnlink>");
    EXPECT_EQ(runImport(), 2) << log().constData();
    const QByteArray text = log();
    EXPECT_TRUE(text.contains("Filen ")
                && text.contains("half\\nway.xml importerades delvis; skrivet till Visma från filen: 9101"))
        << text.constData();
    EXPECT_TRUE(text.contains("Fältet OOI_ROW_QUANTITY1 har värdet 'tre', som inte är ett giltigt tal eller datum"))
        << text.constData();
    // The name's line break is escaped in every line, "Arkiverar" included.
    EXPECT_TRUE(text.contains("Arkiverar [") && !text.contains("half\nway")) << text.constData();
    EXPECT_TRUE(erp("atOrder").contains(QStringLiteral("doknr=9101")));
    EXPECT_FALSE(erp("atOrder").contains(QStringLiteral("doknr=9102")));
}

// A log that cannot be written (here a full file system) never stops a run:
// it is said once on stderr, and the run imports and archives as ever.
TEST_F(CommandLineImport, ALogOnAFullDiskDoesNotStopTheRun)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        GTEST_SKIP() << "no /dev/full";
    const QString props = work + QStringLiteral("/log4d.props");
    QByteArray config = kvltest::readFile(props);
    ASSERT_FALSE(config.isEmpty());
    config.replace(QByteArray("fileName=") + (work + QStringLiteral("/logs/log.txt")).toUtf8(), "fileName=/dev/full");
    ASSERT_TRUE(config.contains("fileName=/dev/full")) << config.constData();
    kvltest::writeFile(props, config);
    putSample("02_order.xml");
    putSample("09_felaktig_order.xml");
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << err.constData();
    EXPECT_EQ(err.count("loggen kan inte skrivas"), 1) << err.constData();
    EXPECT_EQ(files(QStringLiteral("behandlade")), QStringList{QStringLiteral("02_order.xml")});
    EXPECT_EQ(files(QStringLiteral("felaktiga")), QStringList{QStringLiteral("09_felaktig_order.xml")});
    EXPECT_TRUE(erp("atOrder").contains(QStringLiteral("W-4711")));
}

// Files from outside that try the parser: each is refused with the loader's
// message, or, where it is valid XML, imported as it stands; no file outside
// is read and no connection is made; the run goes on with the next file.
TEST_F(CommandLineImport, HostileFilesAreRefusedOrImportedAndTheRunGoesOn)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/x";
    const QString secret = kvltest::makeTempDir(QStringLiteral("secret")) + QStringLiteral("/secret.txt");
    kvltest::writeFile(secret, "HEMLIGT-INNEHALL");
    auto customerFile = [](const QByteArray &doctype, const QByteArray &name) {
        return "<?xml version=\"1.0\"?>" + doctype
            + "<kvarnlink><customers><atKunder key=\"K7\"><CUSTOMER_NUMBER>K7</CUSTOMER_NUMBER><CUSTOMER_NAME>" + name
            + "</CUSTOMER_NAME></atKunder></customers></kvarnlink>";
    };
    put(QStringLiteral("h1_file_entity.xml"),
        customerFile("<!DOCTYPE kvarnlink [<!ENTITY x SYSTEM \"file://" + QFile::encodeName(secret) + "\">]>", "&x;"));
    put(QStringLiteral("h2_net_entity.xml"),
        customerFile("<!DOCTYPE kvarnlink [<!ENTITY x SYSTEM \"" + url + "\">]>", "&x;"));
    put(QStringLiteral("h3_dtd.xml"), customerFile("<!DOCTYPE kvarnlink SYSTEM \"" + url + "\">", "Extern DTD"));
    QByteArray bomb = "<!DOCTYPE kvarnlink [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'k'; ++c)
        bomb += QByteArray("<!ENTITY ") + c + " \""
            + QByteArray(10, '&').replace("&", QByteArray("&") + char(c - 1) + ";") + "\">";
    bomb += "]>";
    put(QStringLiteral("h4_bomb.xml"), customerFile(bomb, "&k;"));
    put(QStringLiteral("h5_deep.xml"),
        "<?xml version=\"1.0\"?><kvarnlink>" + QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000)
            + "</kvarnlink>");
    put(QStringLiteral("h6_bad_utf8.xml"), customerFile("", "Tr\xff\xfe"));
    put(QStringLiteral("h7_truncated.xml"), customerFile("", "Avbruten").left(90));
    {
        const QString text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><kvarnlink><customers><atKunder key=\"K8\">"
                           "<CUSTOMER_NUMBER>K8</CUSTOMER_NUMBER><CUSTOMER_NAME>Åsa Ström</CUSTOMER_NAME>"
                           "</atKunder></customers></kvarnlink>");
        QByteArray utf16("\xff\xfe", 2);
        for (QChar c : text)
            utf16 += char(c.unicode() & 0xff), utf16 += char(c.unicode() >> 8);
        put(QStringLiteral("h8_utf16.xml"), utf16);
    }
    putSample("01_register.xml"); // a good file among them, named to come first
    put(QStringLiteral("zz_last.xml"), customerFile("", "Sista Kunden AB"));

    EXPECT_EQ(runImport(), 2) << log().constData();
    const QByteArray text = log();
    const QStringList failed = files(QStringLiteral("felaktiga"));
    const QStringList done = files(QStringLiteral("behandlade"));
    EXPECT_TRUE(files(QStringLiteral("obehandlade")).isEmpty()) << text.constData();
    for (const char *name : {"h4_bomb.xml", "h5_deep.xml", "h6_bad_utf8.xml", "h7_truncated.xml"})
        EXPECT_TRUE(failed.contains(QString::fromLatin1(name))) << name << "\n" << text.constData();
    for (const char *name : {"01_register.xml", "h8_utf16.xml", "zz_last.xml"})
        EXPECT_TRUE(done.contains(QString::fromLatin1(name))) << name << "\n" << text.constData();
    const QString customers = erp("atKunder");
    EXPECT_TRUE(customers.contains(QStringLiteral("Åsa Ström"))) << customers.toStdString();
    EXPECT_TRUE(customers.contains(QStringLiteral("Sista Kunden AB"))) << customers.toStdString();
    EXPECT_TRUE(customers.contains(QStringLiteral("Ny Kund AB"))) << customers.toStdString();
    // The entity files are refused or imported without their entities.
    EXPECT_FALSE(customers.contains(QStringLiteral("HEMLIGT"))) << customers.toStdString();
    EXPECT_FALSE(text.contains("HEMLIGT")) << text.constData();
    EXPECT_FALSE(listener.waitForNewConnection(0)) << "the parser connected to " << url.constData();
    EXPECT_GE(text.count("Fel vid inläsning av XML-fil: "), 4) << text.constData();
}

// An import area whose "obehandlade" cannot be listed (it is a file) is an
// error of the run, said on stderr, never an empty folder.
TEST_F(CommandLineImport, AnUnlistableImportFolderIsAnError)
{
    QDir(area(QStringLiteral("obehandlade"))).removeRecursively();
    kvltest::writeFile(area(QStringLiteral("obehandlade")), "not a folder");
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
    EXPECT_TRUE(err.contains("Kunde inte läsa mappen ")) << err.constData();
    EXPECT_TRUE(log().contains("obehandlade: Not a directory")) << log().constData();
}

} // namespace

// A supplier the file names that the ERP does not hold (passed over by
// ON_SUPPLIER_DOES_NOT_EXIST; noedit and not found refuses the file already):
// each document, price and contact that refers to it is refused, its file
// goes to "felaktiga", and nothing of it is in the ERP.
TEST_F(CommandLineImport, ARecordForASupplierNotInTheErpIsRefused)
{
    setSetting("importbest", "ON_BEST_DOES_NOT_EXIST", "0");
    setSetting("importsuppliers", "ON_SUPPLIER_DOES_NOT_EXIST", "1");
    auto example = [](const char *file) {
        return kvltest::readFile(QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/examples/import/") + QLatin1String(file));
    };
    const QByteArray noSupplier = "<suppliers><atLeverantorer key=\"L9999\"><SUPPLIER_NUMBER>L9999</SUPPLIER_NUMBER>"
                                  "<SUPPLIER_NAME>Ingen AB</SUPPLIER_NAME></atLeverantorer></suppliers>";
    auto passedOver = [&](QByteArray content, const char *supplier) {
        return content.replace(QByteArray("<atLeverantorer key=\"") + supplier + "\" option=\"noedit\"/>",
                               noSupplier.mid(11, noSupplier.size() - 23)).replace(supplier, "L9999");
    };
    const struct {
        const char *name, *table, *text;
        QByteArray content;
    } cases[] = {
        {"bests.xml", "atBestallningar", "Exempelinköparen", passedOver(example("bests.xml"), "L201")},
        {"deliverynotes.xml", "atInkommandeFoljesedel", "A500", passedOver(example("deliverynotes.xml"), "L201")},
        {"supplierinvoices.xml", "atLevFakturor", "VB-2026-77",
         passedOver(example("supplierinvoices.xml"), "L202")},
        {"purchaseprices.xml", "atInkopspriser", "43.75",
         example("purchaseprices.xml")
             .replace("<purchaseprices>", noSupplier + "<purchaseprices>")
             .replace("<p>", "<p supplierkey=\"L9999\">")
             .replace("<ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L202</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>", "")},
        {"contacts.xml", "atKontakter", "epost=exempel@example.se",
         example("contacts.xml")
             .replace("<contacts>", noSupplier + "<contacts>")
             .replace("customerKey=\"K1003\"", "customerKey=\"K1003\" supplierKey=\"L9999\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put(QString::fromLatin1(c.name), c.content);
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
        EXPECT_TRUE(err.startsWith(QByteArray("[ERROR] ") + c.name + ": "));
        EXPECT_TRUE(err.contains("Leverantören med nyckel [L9999] finns inte i Visma")) << err.constData();
        EXPECT_TRUE(files(QStringLiteral("felaktiga")).contains(QString::fromLatin1(c.name)));
        EXPECT_FALSE(erp(c.table).contains(QString::fromUtf8(c.text))) << erp(c.table).toStdString();
    }
}
