// Each document and register record exactly once, whatever happens to the
// run: a kill at any of its writes, a full disk at the key's write, two
// instances importing the same files into one company, a shop's keys for
// customers and articles delivered again.
#include "commandlinefixture.h"
#include "import/documentkeydata.h"
#include "import/documentkeystore.h"
#include "testenv.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <sqlite3.h>

namespace {

class ImportOnce : public CommandLineRun {
protected:
    ImportOnce() : CommandLineRun("importonce") {}

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        QDir().mkpath(area(work, QStringLiteral("obehandlade")));
    }

    static QString area(const QString &base, const QString &folder)
    {
        return base + QStringLiteral("/import/") + folder;
    }
    void put(const QString &base, const QString &name, const QByteArray &content)
    {
        kvltest::writeFile(area(base, QStringLiteral("obehandlade/")) + name, content);
    }
    QStringList files(const QString &base, const QString &folder) const
    {
        return QDir(area(base, folder)).entryList(QDir::Files, QDir::Name);
    }

    // One run of the program on another base folder.
    int runAt(const QString &base, const QStringList &args, const QString &cwd = QString())
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(cwd.isEmpty() ? kvltest::makeTempDir(QStringLiteral("cwd")) : cwd);
        p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"),
                QStringList{QStringLiteral("/workfolder"), base} + args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = programEnvironment();
        return env;
    }

    // The program under strace, which ends it at the n-th write into the
    // company's key store (kill -9) or fails that write as on a full disk;
    // or at the n-th call of another writing call into another file of the
    // company's kvarnlink folder (or the file of that absolute path). The
    // number of such writes strace saw; -1 when strace is missing.
    int runInjected(int n, const char *what, const QString &base,
                    const QString &file = QStringLiteral("dokumentnycklar.db-wal"), const char *call = "pwrite64")
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            return -1;
        const QString store = file.startsWith(QLatin1Char('/'))
            ? file
            : QFileInfo(company).canonicalFilePath() + QStringLiteral("/kvarnlink/") + file;
        const QString out = kvltest::makeTempDir(QStringLiteral("strace")) + QStringLiteral("/calls");
        const QString name = QLatin1String(call);
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(strace,
                {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), out, QStringLiteral("-P"), store,
                 QStringLiteral("-e"), QStringLiteral("trace=") + name, QStringLiteral("-e"),
                 QStringLiteral("inject=%1:%2:when=%3").arg(name, QLatin1String(what)).arg(n),
                 kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), base,
                 QStringLiteral("/import")});
        EXPECT_TRUE(p.waitForFinished(120000));
        return int(kvltest::readFile(out).count(QByteArray(call) + '('));
    }
    bool straceWorks()
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            return false;
        QProcess p;
        p.start(strace,
                {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // How many records of the table carry the text.
    int inErp(const char *table, const QString &text) const { return erp(table).count(text); }

    // A file of one keyed document of K1001 with one row of A100.
    static QByteArray documentFile(const QByteArray &section, const QByteArray &item, const QByteArray &head,
                                   const QByteArray &key, const QByteArray &reference,
                                   const QByteArray &more = QByteArray())
    {
        return "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
               "<articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles><"
            + section + "><" + item + "><" + head + " customerkey=\"K1001\" key=\"" + key
            + "\"><OOI_HEAD_OUR_REFERENCE_NAME>" + reference + "</OOI_HEAD_OUR_REFERENCE_NAME>" + more + "</" + head
            + "><rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows></" + item + "></"
            + section + "></kvarnlink>";
    }
    static QByteArray orderFile(const QByteArray &key, const QByteArray &reference)
    {
        return documentFile("orders", "order", "atOrder", key, reference,
                            "<OOI_HEAD_DOCUMENT_PRINTED>1</OOI_HEAD_DOCUMENT_PRINTED>");
    }
    static QByteArray invoiceFile(const QByteArray &key, const QByteArray &reference)
    {
        return documentFile("invoices", "invoice", "atFakturor", key, reference);
    }
};

// The order (with its printed mark) and the invoice of a key go in once
// whichever write of the key store the run is killed at, or fails at as on
// a full disk: the run after it, with the file put back, finishes or
// resolves what the dead one left and creates nothing twice. One case per
// write, so that the cases run side by side.
struct Injection {
    const char *inject;
    int write;
};

class ImportOnceAtEveryWrite : public ImportOnce, public ::testing::WithParamInterface<Injection> {};

TEST_P(ImportOnceAtEveryWrite, LeavesOneDocumentAKey)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    const Injection fault = GetParam();
    const QByteArray tag = QByteArray(fault.inject).left(1) + QByteArray::number(fault.write);
    put(work, QStringLiteral("a.xml"), orderFile("webb-" + tag, "Ref-" + tag));
    put(work, QStringLiteral("b.xml"), invoiceFile("webb-f-" + tag, "Ref-" + tag));
    const int writes = runInjected(fault.write, fault.inject, work);
    if (writes >= 0 && writes < fault.write)
        GTEST_SKIP() << "the run writes the store " << writes << " times";
    // What failed goes back into obehandlade, as the operator would put it.
    for (const QString &name : files(work, QStringLiteral("felaktiga")))
        QFile::rename(area(work, QStringLiteral("felaktiga/")) + name,
                      area(work, QStringLiteral("obehandlade/")) + name);
    EXPECT_NE(kvarnlink({QStringLiteral("/import")}), 1) << log().constData();
    const QString reference = QStringLiteral("Ref-") + QString::fromLatin1(tag);
    EXPECT_EQ(inErp("atOrder", reference), 1) << erp("atOrder").toStdString();
    EXPECT_EQ(inErp("atFakturor", reference), 1) << erp("atFakturor").toStdString();
    EXPECT_TRUE(files(work, QStringLiteral("obehandlade")).isEmpty());
    // The order carries the printed mark its file asked for.
    const QStringList lines = erp("atOrder").split(QLatin1Char('\n')).filter(reference);
    ASSERT_EQ(lines.size(), 1) << log().constData();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("utskriven=1"))) << lines[0].toStdString();
}

std::vector<Injection> everyWrite()
{
    std::vector<Injection> out;
    for (int n = 1; n <= 40; ++n)
        out.push_back({"signal=KILL", n});
    for (int n = 1; n <= 40; n += 4)
        out.push_back({"error=ENOSPC", n});
    return out;
}

INSTANTIATE_TEST_SUITE_P(KillAndFullDisk, ImportOnceAtEveryWrite, ::testing::ValuesIn(everyWrite()),
                         [](const ::testing::TestParamInfo<Injection> &info) {
                             return std::string(info.param.inject[0] == 's' ? "Kill" : "Full") + "At"
                                 + std::to_string(info.param.write);
                         });

// The example file of an invoice and its payment delivered twice: the
// second delivery passes the invoice over, gives the payment the invoice's
// number and finds the payment booked.
TEST_F(ImportOnce, TheExamplePaymentFileDeliveredTwiceBooksItsPaymentOnce)
{
    const QByteArray file =
        kvltest::readFile(QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/examples/import/customerpayments.xml"));
    ASSERT_FALSE(file.isEmpty());
    for (int run = 0; run < 2; ++run) {
        put(work, QStringLiteral("customerpayments.xml"), file);
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << err.constData();
    }
    EXPECT_EQ(erp("atKundinbetalningar").count(QStringLiteral("312")), 1) << erp("atKundinbetalningar").toStdString();
    EXPECT_TRUE(log().contains("finns redan i Visma och hoppas över")) << log().constData();
}

// Two instances with their own base folders import the same files into one
// company at once: the store of keys is the company's, so each key gives one
// order.
TEST_F(ImportOnce, TwoInstancesOnOneCompanyCreateEachOrderOnce)
{
    const QString second = kvltest::makeTempDir(QStringLiteral("second"));
    const QString cwd = kvltest::makeTempDir(QStringLiteral("setup2"));
    kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                       "[General]\r\nVismaPath=" + QFile::encodeName(company) + "\r\n");
    ASSERT_EQ(runAt(second, {QStringLiteral("/setup")}, cwd), 0);
    QDir().mkpath(area(second, QStringLiteral("obehandlade")));
    for (int i = 0; i < 12; ++i) {
        const QByteArray key = "webb-twin-" + QByteArray::number(i);
        for (const QString &base : {work, second})
            put(base, QStringLiteral("o%1.xml").arg(i, 2, 10, QLatin1Char('0')),
                orderFile(key, "Tvilling-" + QByteArray::number(i) + "-"));
    }
    QProcess runs[2];
    const QString bases[2] = {work, second};
    for (int i = 0; i < 2; ++i) {
        runs[i].setProcessEnvironment(environment());
        runs[i].setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        runs[i].start(kvltest::binDir() + QStringLiteral("/kvarnlink"),
                      {QStringLiteral("/workfolder"), bases[i], QStringLiteral("/import")});
    }
    for (QProcess &run : runs) {
        ASSERT_TRUE(run.waitForFinished(120000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
    }
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(inErp("atOrder", QStringLiteral("Tvilling-%1-").arg(i)), 1) << i;
    EXPECT_EQ(files(work, QStringLiteral("behandlade")).size() + files(second, QStringLiteral("behandlade")).size(),
              24u);
}

// A web shop names its customers and articles by its own keys and gives the
// ERP numbers in the file: a later delivery finds the record it created, so
// a returning customer's next order goes to that customer and the example
// customers file imports again as a change.
TEST_F(ImportOnce, RegistersNamedByAShopKeyAreFoundAgain)
{
    const QByteArray customers =
        kvltest::readFile(QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/examples/import/customers.xml"));
    ASSERT_FALSE(customers.isEmpty());
    for (int run = 0; run < 2; ++run) {
        put(work, QStringLiteral("customers.xml"), customers);
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    }
    EXPECT_EQ(erp("atKunder").count(QStringLiteral("kundnr=K2001")), 1) << erp("atKunder").toStdString();

    auto order = [](const char *reference) {
        return QByteArray(
                   "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"webbkund-202\"><CUSTOMER_NUMBER>K2202"
                   "</CUSTOMER_NUMBER><CUSTOMER_NAME>Återkommande AB</CUSTOMER_NAME></atKunder></customers>"
                   "<articles><atArtiklar key=\"LEV-SKRUV-9\"><ARTICLE_NUMBER>A909</ARTICLE_NUMBER>"
                   "<ARTICLE_NAME>Skruv nio</ARTICLE_NAME></atArtiklar></articles><orders><order>"
                   "<atOrder customerkey=\"webbkund-202\"><OOI_HEAD_OUR_REFERENCE_NAME>")
            + reference
            + "</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows><row artkey=\"LEV-SKRUV-9\"><OOI_ROW_QUANTITY1>3"
              "</OOI_ROW_QUANTITY1></row></rows></order></orders></kvarnlink>";
    };
    put(work, QStringLiteral("shop.xml"), order("Första"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    put(work, QStringLiteral("shop.xml"), order("Andra"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    EXPECT_EQ(erp("atKunder").count(QStringLiteral("kundnr=K2202")), 1);
    EXPECT_EQ(erp("atArtiklar").count(QStringLiteral("artnr=A909")), 1);
    const QStringList orders =
        erp("atOrder").split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("Första|Andra")));
    ASSERT_EQ(orders.size(), 2) << erp("atOrder").toStdString();
    for (const QString &line : orders)
        EXPECT_TRUE(line.contains(QStringLiteral("kundnr=K2202"))) << line.toStdString();
    EXPECT_EQ(erp("atOrderRader").count(QStringLiteral("artnr=A909")), 2) << erp("atOrderRader").toStdString();

    // A number taken by a record the key does not find is said, with the settings that would find it.
    put(work, QStringLiteral("taken.xml"),
        "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder "
        "key=\"annan-nyckel\"><CUSTOMER_NUMBER>K2202</CUSTOMER_NUMBER>"
        "</atKunder></customers></kvarnlink>");
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 2);
    EXPECT_TRUE(log().contains("Kund K2202 finns redan i Visma, men nyckeln [annan-nyckel] hittade den inte"))
        << log().constData();
    EXPECT_TRUE(log().contains("SEARCH_CUSTOMER_SQL")) << log().constData();
}

// What the ERP refused leaves no intent behind, and what a dead run left
// open is settled before anything else is written, from everything the file
// gave the record: another document of the same customer is never taken
// for it.
class ImportOnceSettled : public ImportOnce {
protected:
    void refuseNext(const char *what)
    {
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                             QString::fromLatin1(what));
    }
    void putBack()
    {
        for (const QString &name : files(work, QStringLiteral("felaktiga")))
            QFile::rename(area(work, QStringLiteral("felaktiga/")) + name,
                          area(work, QStringLiteral("obehandlade/")) + name);
    }
    // An unkeyed order of K1001 taken by phone: another reference, another quantity.
    static QByteArray phoneOrder(const QByteArray &reference, const QByteArray &quantity)
    {
        return "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
               "<articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles><orders><order><atOrder "
               "customerkey=\"K1001\"><OOI_HEAD_OUR_REFERENCE_NAME>"
            + reference + "</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>"
            + quantity + "</OOI_ROW_QUANTITY1></row></rows></order></orders></kvarnlink>";
    }
    static QByteArray note(const QByteArray &key, const QByteArray &supplier, const QByteArray &article,
                           const QByteArray &quantity)
    {
        const QByteArray head = "<atInkFs" + (key.isEmpty() ? QByteArray() : " key=\"" + key + "\"") + " supplierkey=\""
            + supplier + "\" bestkey=\"\"/>";
        return "<?xml version=\"1.0\"?><kvarnlink><suppliers><atLeverantorer key=\"" + supplier
            + "\" option=\"noedit\"/></suppliers><deliverynotes><note>" + head + "<rows><row><OOI_ROW_ARTICLE_NUMBER>"
            + article + "</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>" + quantity
            + "</OOI_ROW_QUANTITY1></row></rows></note></deliverynotes></kvarnlink>";
    }
    QStringList lines(const char *table, const QString &text) const { return lines(table, text, erp(table)); }
    // The same in what erpsim showed of the table.
    static QStringList lines(const char *, const QString &text, const QString &shown)
    {
        return shown.split(QLatin1Char('\n')).filter(text);
    }
    // An intent a run that died left in the company's store for the key.
    void armedByADeadRun(const char *key, const keydata::EntryData &data)
    {
        const QString canonical = QFileInfo(company).canonicalFilePath();
        TDocumentKeyStore store(canonical + QStringLiteral("/kvarnlink/dokumentnycklar.db"));
        store.update(canonical, QStringLiteral("order"), QString::fromLatin1(key), QString(),
                     TDocumentKeyStore::State::Armed, keydata::encode(data));
    }
    // The highest order number now.
    QString highestOrder() const
    {
        qint64 top = 0;
        static const QRegularExpression number(QStringLiteral("ordernr=(\\d+)"));
        for (const QString &line : erp("atOrder").split(QLatin1Char('\n'))) {
            const auto m = number.match(line);
            if (m.hasMatch())
                top = std::max(top, m.captured(1).toLongLong());
        }
        return QString::number(top);
    }
};

TEST_F(ImportOnceSettled, ARefusedWriteLeavesTheKeyFreeForItsOwnDocument)
{
    // The web order gives no reference; the phone order of the same
    // customer gives one, and another quantity.
    const int printed = inErp("atOrder", QStringLiteral("utskriven=1"));
    refuseNext("atOrder,add,4711");
    put(work, QStringLiteral("web.xml"), orderFile("webb-77", QByteArray()));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 2) << log().constData();
    put(work, QStringLiteral("phone.xml"), phoneOrder("Telefon-77", "4"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    putBack();
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << log().constData();
    EXPECT_FALSE(err.contains("avbröts")) << err.constData();
    const QStringList phone = lines("atOrder", QStringLiteral("Telefon-77"));
    ASSERT_EQ(phone.size(), 1) << erp("atOrder").toStdString();
    EXPECT_FALSE(phone[0].contains(QStringLiteral("utskriven=1"))) << phone[0].toStdString();
    // The web order exists, with the printed mark it asked for.
    EXPECT_EQ(inErp("atOrder", QStringLiteral("utskriven=1")), printed + 1) << erp("atOrder").toStdString();

    // The same for a delivery note, which the ERP numbers too.
    refuseNext("atInkommandeFoljesedel,add,4711");
    put(work, QStringLiteral("note.xml"), note("fs-77", "L201", "A500", "7"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 2) << log().constData();
    put(work, QStringLiteral("other.xml"), note(QByteArray(), "L202", "A100", "3"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    putBack();
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    EXPECT_EQ(lines("atInkommandeFoljesedel", QStringLiteral("L201")).size(), 1)
        << erp("atInkommandeFoljesedel").toStdString();
    EXPECT_EQ(lines("atInkommandeFoljesedel", QStringLiteral("L202")).size(), 1)
        << erp("atInkommandeFoljesedel").toStdString();
}

TEST_F(ImportOnceSettled, ADeadRunsIntentIsSettledBeforeTheNextWriteAndNeverGuessed)
{
    // The web order's run died before the ERP wrote it; a phone order of the
    // same customer comes first, then the web order's file is put back.
    put(work, QStringLiteral("first.xml"), phoneOrder("Före", "1"));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    armedByADeadRun("webb-88",
                    {{QStringLiteral("v"), QStringLiteral("2")},
                     {QStringLiteral("hw"), highestOrder()},
                     {QStringLiteral("h14"), QStringLiteral("K1001")},
                     {QStringLiteral("h27"), QStringLiteral("Webb-88")},
                     {QStringLiteral("rows"), QStringLiteral("1")},
                     {QStringLiteral("r0.0"), QStringLiteral("A100")},
                     {QStringLiteral("r0.2"), QStringLiteral("1")}});
    put(work, QStringLiteral("phone.xml"), phoneOrder("Telefon-88", "1"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    put(work, QStringLiteral("web.xml"), orderFile("webb-88", "Webb-88"));
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    EXPECT_EQ(lines("atOrder", QStringLiteral("Webb-88")).size(), 1) << erp("atOrder").toStdString();
    EXPECT_EQ(lines("atOrder", QStringLiteral("Telefon-88")).size(), 1) << erp("atOrder").toStdString();
    EXPECT_FALSE(log().contains("webb-88]: nummer")) << log().constData();

    // Two records that both have everything the file gave: nothing decides,
    // the run says so and leaves the file.
    const QString before = highestOrder();
    put(work, QStringLiteral("twins.xml"), phoneOrder("Tvilling", "2"));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    put(work, QStringLiteral("twins.xml"), phoneOrder("Tvilling", "2"));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    armedByADeadRun("webb-99",
                    {{QStringLiteral("v"), QStringLiteral("2")},
                     {QStringLiteral("hw"), before},
                     {QStringLiteral("h27"), QStringLiteral("Tvilling")},
                     {QStringLiteral("rows"), QStringLiteral("1")},
                     {QStringLiteral("r0.2"), QStringLiteral("2")}});
    put(work, QStringLiteral("web99.xml"), orderFile("webb-99", "Tvilling"));
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
    EXPECT_TRUE(err.contains("webb-99]: det går inte att avgöra")) << err.constData();
    EXPECT_EQ(lines("atOrder", QStringLiteral("Tvilling")).size(), 2) << erp("atOrder").toStdString();
    EXPECT_EQ(files(work, QStringLiteral("felaktiga")).size(), 1u);
}

// A shop's customer without a number gets the ERP's next free one ("1",
// though the demo's K1001 to K1004 sort after it): killed at any write of
// the store, the run after it creates the customer and its order once.
TEST_F(ImportOnceSettled, AShopCustomerTheErpNumbersIsCreatedOnceWhateverTheKill)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    for (int n = 1;; ++n) {
        const QByteArray tag = QByteArray::number(n);
        put(work, QStringLiteral("shop.xml"),
            "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"kund-" + tag
                + "@example.se\"><CUSTOMER_NAME>Anna Exempel " + tag
                + "</CUSTOMER_NAME></atKunder></customers><articles><atArtiklar key=\"A100\" option=\"noedit\"/>"
                  "</articles><orders><order><atOrder customerkey=\"kund-"
                + tag + "@example.se\" key=\"WEB-" + tag + "\"><OOI_HEAD_OUR_REFERENCE_NAME>Butik-" + tag
                + "-</OOI_HEAD_OUR_REFERENCE_NAME></atOrder><rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>2"
                  "</OOI_ROW_QUANTITY1></row></rows></order></orders></kvarnlink>");
        const int writes = runInjected(n, "signal=KILL", work);
        putBack();
        EXPECT_NE(kvarnlink({QStringLiteral("/import")}), 1) << log().constData();
        const QString name = QStringLiteral("Anna Exempel %1").arg(n);
        EXPECT_EQ(
            erp("atKunder").count(QRegularExpression(QRegularExpression::escape(name) + QStringLiteral("(?![0-9])"))),
            1)
            << n << "\n"
            << erp("atKunder").toStdString();
        EXPECT_EQ(lines("atOrder", QStringLiteral("Butik-%1-").arg(n)).size(), 1) << n;
        if (writes < 0 || writes < n || n >= 40)
            break;
    }
}

// A register's key the store maps to its record is found again, also with
// "autocreate": the existence options decide, as for any record found.
TEST_F(ImportOnceSettled, AnAutocreatedSupplierDeliveredAgainIsItsOwnRecord)
{
    const QByteArray suppliers =
        kvltest::readFile(QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/examples/import/suppliers.xml"));
    ASSERT_FALSE(suppliers.isEmpty());
    for (int run = 0; run < 2; ++run) {
        put(work, QStringLiteral("suppliers.xml"), suppliers);
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << err.constData() << log().constData();
    }
    EXPECT_EQ(erp("atLeverantorer").count(QStringLiteral("levnr=L301")), 1) << erp("atLeverantorer").toStdString();
    EXPECT_FALSE(log().contains("den hör till en annan nyckel")) << log().constData();
}

// A run killed in the middle of a file of orders whose journal is then
// found with its last line cut short: the journal is kept, the next run says
// so and leaves the file with its keys, and imports the other files. The
// operator looks the order up, removes the cut line (the intent of an order
// Visma does not have) and puts the file back; the next run takes the
// journal in and creates the rest, each order once. The file's first 256
// orders have their intents in the store (the commit that claims the keys),
// the next ones in the journal, written with the earlier orders' later
// steps and synced before the first of them is written.
TEST_F(ImportOnceSettled, AJournalCutShortLeavesItsKeysToTheOperator)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    constexpr int kOrders = 258;
    QByteArray orders;
    for (int i = 1; i <= kOrders; ++i)
        orders += "<order><atOrder customerkey=\"K1001\" key=\"webb-kap-" + QByteArray::number(i)
            + "\"><OOI_HEAD_OUR_REFERENCE_NAME>Kap-" + QByteArray::number(i)
            + "-</OOI_HEAD_OUR_REFERENCE_NAME><OOI_HEAD_DOCUMENT_PRINTED>1</OOI_HEAD_DOCUMENT_PRINTED></atOrder>"
              "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows></order>";
    put(work, QStringLiteral("a.xml"),
        "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
        "<articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles><orders>"
            + orders + "</orders></kvarnlink>");
    // Killed at the journal's first sync: the last orders' intents are
    // written, none of them is in the ERP yet.
    const QString journal = QFileInfo(company).canonicalFilePath() + QStringLiteral("/kvarnlink/runs/journal-1");
    ASSERT_GE(runInjected(1, "signal=KILL", work, QStringLiteral("runs/journal-1"), "fdatasync"), 1);
    const auto count = [&](int i) { return lines("atOrder", QStringLiteral("Kap-%1-").arg(i)).size(); };
    for (int i : {1, 256})
        ASSERT_EQ(count(i), 1) << i;
    for (int i : {257, 258})
        ASSERT_EQ(count(i), 0) << i;
    const QByteArray whole = kvltest::readFile(journal);
    ASSERT_TRUE(whole.endsWith('\n')) << whole.right(300).constData();
    ASSERT_TRUE(whole.contains("webb-kap-258")) << whole.right(300).constData();
    const QByteArray cut = whole.left(whole.size() - 3);
    kvltest::writeFile(journal, cut);

    putBack();
    put(work, QStringLiteral("b.xml"), orderFile("webb-kap-0", "Kap-0-"));
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
    EXPECT_TRUE(err.contains(QFile::encodeName(journal) + " är skadad")) << err.left(2000).constData();
    EXPECT_TRUE(err.contains("order [webb-kap-1]")) << err.left(2000).constData();
    EXPECT_TRUE(err.contains("Nyckeln [webb-kap-1]: det går inte att avgöra")) << err.left(2000).constData();
    EXPECT_EQ(kvltest::readFile(journal), cut);
    EXPECT_EQ(files(work, QStringLiteral("felaktiga")), QStringList{QStringLiteral("a.xml")});
    EXPECT_EQ(count(0), 1);
    for (int i : {1, 256, 257, 258})
        EXPECT_EQ(count(i), i <= 256 ? 1 : 0) << i;

    // The operator's settling: the cut line was the last order's intent,
    // and Visma does not have that order.
    kvltest::writeFile(journal, cut.left(cut.lastIndexOf('\n') + 1));
    putBack();
    err.clear();
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << err.constData() << log().constData();
    EXPECT_EQ(err, QByteArray());
    EXPECT_EQ(QFileInfo(journal).size(), 0);
    const QString table = erp("atOrder");
    for (int i = 0; i <= kOrders; ++i) {
        const QStringList found = lines("atOrder", QStringLiteral("Kap-%1-").arg(i), table);
        ASSERT_EQ(found.size(), 1) << i;
        EXPECT_TRUE(found[0].contains(QStringLiteral("utskriven=1"))) << found[0].toStdString();
    }
    EXPECT_TRUE(files(work, QStringLiteral("felaktiga")).isEmpty());
}

// A run killed after an order's or an invoice's write and before its entry
// is done leaves the later steps to the next run: marks and printed marks
// are redone from the file; the order's rule, whose work is at its peers,
// is never run a second time: once it may have started the key stays open
// (level 2) until the operator marks it done.
class ImportOnceInterrupted : public ImportOnceSettled {
protected:
    // key=value in [section] of the instance's settings.
    void setting(const char *section, const char *key, const char *value)
    {
        const QString ini = work + QStringLiteral("/kvarnlink.ini");
        QString text = QString::fromLatin1(kvltest::readFile(ini));
        const QRegularExpression line(
            QStringLiteral("(?ms)(^\\[%1\\]\\r?\\n.*?^%2=)[^\\r\\n]*").arg(QLatin1String(section), QLatin1String(key)));
        ASSERT_TRUE(text.contains(line)) << section << "/" << key;
        text.replace(line, QStringLiteral("\\1") + QLatin1String(value));
        kvltest::writeFile(ini, text.toLatin1());
    }
    // The after-order rule "efter": each run sends one file back into its
    // folder and leaves a copy in the export area's "skickat".
    void withRule()
    {
        writeSendBackRule();
        setting("importorders", "ON_IMPORT_RUN_RULE", "efter");
    }
    int ruleRuns() const { return int(QDir(work + QStringLiteral("/export/skickat")).entryList(QDir::Files).size()); }
    // The number of calls of the system call on the file a clean import
    // of the file makes (the store exists already), then a run of the next
    // file killed at the last of them.
    void killedAtLast(const QString &file, const char *call, const QByteArray &clean, const QByteArray &killed)
    {
        put(work, QStringLiteral("clean.xml"), clean);
        const int calls = runInjected(65535, "signal=KILL", work, file, call);
        ASSERT_GT(calls, 0);
        ASSERT_TRUE(files(work, QStringLiteral("obehandlade")).isEmpty()) << log().constData();
        put(work, QStringLiteral("killed.xml"), killed);
        runInjected(calls, "signal=KILL", work, file, call);
    }
    QString storeFile() const
    {
        return QFileInfo(company).canonicalFilePath() + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    }
};

TEST_F(ImportOnceInterrupted, AnOrderKilledAfterItsRuleRanNeverRunsItAgain)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    withRule();
    put(work, QStringLiteral("first.xml"), orderFile("webb-r-0", "Regel-0"));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    // Killed at the store's last write: the commit that makes the order done.
    killedAtLast(QStringLiteral("dokumentnycklar.db-wal"), "pwrite64", orderFile("webb-r-1", "Regel-1"),
                 orderFile("webb-r-2", "Regel-2"));
    ASSERT_EQ(ruleRuns(), 3);
    ASSERT_EQ(inErp("atOrder", QStringLiteral("Regel-2")), 1);
    putBack();
    // The rule may have run: the next runs say so and leave the file, each time.
    for (int run = 0; run < 2; ++run) {
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
        EXPECT_TRUE(err.contains("(nyckel [webb-r-2]): efterbehandlingen med regeln efter startade i en import som "
                                 "avbröts och det går inte att avgöra om den blev klar"))
            << err.constData();
        EXPECT_EQ(files(work, QStringLiteral("felaktiga")), QStringList{QStringLiteral("killed.xml")});
        EXPECT_EQ(ruleRuns(), 3);
        putBack();
    }
    const QStringList order = lines("atOrder", QStringLiteral("Regel-2"));
    ASSERT_EQ(order.size(), 1) << erp("atOrder").toStdString();
    EXPECT_TRUE(order[0].contains(QStringLiteral("utskriven=1"))) << order[0].toStdString();

    // The operator's step, as the documentation gives it.
    QProcess sql;
    sql.start(QStringLiteral("sqlite3"),
              {storeFile(),
               QStringLiteral("UPDATE entries SET state=3 WHERE kind='order' AND key='webb-r-2' AND state=2")});
    ASSERT_TRUE(sql.waitForFinished(30000));
    ASSERT_EQ(sql.exitCode(), 0) << sql.readAllStandardError().constData();
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << err.constData();
    EXPECT_EQ(ruleRuns(), 3);
    EXPECT_EQ(inErp("atOrder", QStringLiteral("Regel-2")), 1);
    EXPECT_TRUE(files(work, QStringLiteral("felaktiga")).isEmpty());
}

TEST_F(ImportOnceInterrupted, AnInvoiceKilledBeforeItsPrintedMarkGetsItFromTheFile)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    setting("importinvoices", "ON_IMPORT_SET_PRINTED", "1");
    put(work, QStringLiteral("first.xml"), invoiceFile("webb-f-0", "Faktura-0"));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    // Killed at the company's last write: the printed mark.
    killedAtLast(QFileInfo(company).canonicalFilePath() + QStringLiteral("/company.db-wal"), "pwrite64", invoiceFile("webb-f-1", "Faktura-1"),
                 invoiceFile("webb-f-2", "Faktura-2"));
    const auto printed = [&] {
        const QStringList invoice = lines("atFakturor", QStringLiteral("Faktura-2"));
        return invoice.size() == 1 && invoice[0].contains(QStringLiteral("utskriven=1"));
    };
    ASSERT_EQ(lines("atFakturor", QStringLiteral("Faktura-2")).size(), 1) << erp("atFakturor").toStdString();
    ASSERT_FALSE(printed());
    putBack();
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 0) << err.constData();
    EXPECT_FALSE(err.contains("innan allt var klart")) << err.constData();
    EXPECT_TRUE(printed()) << erp("atFakturor").toStdString();
    EXPECT_EQ(lines("atFakturor", QStringLiteral("Faktura-2")).size(), 1);
}

// A store that was kept and is found empty, or is no store at all, is an
// error that names it: the keys it held are not forgotten.
TEST_F(ImportOnceSettled, AnEmptyOrDamagedStoreIsAnErrorNeverAFreshStart)
{
    put(work, QStringLiteral("a.xml"), orderFile("webb-tom", "Tom-1"));
    ASSERT_EQ(kvarnlink({QStringLiteral("/import")}), 0) << log().constData();
    const QString store = QFileInfo(company).canonicalFilePath() + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    for (const QByteArray &content : {QByteArray(), QByteArray("inte en databas")}) {
        QFile::remove(store + QStringLiteral("-wal"));
        QFile::remove(store + QStringLiteral("-shm"));
        kvltest::writeFile(store, content);
        put(work, QStringLiteral("a.xml"), orderFile("webb-tom", "Tom-1"));
        QByteArray err;
        EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
        EXPECT_TRUE(err.contains("dokumentnycklar.db")) << err.constData();
        EXPECT_EQ(inErp("atOrder", QStringLiteral("Tom-1")), 1) << erp("atOrder").toStdString();
        EXPECT_EQ(QFileInfo(store).size(), content.size());
        for (const QString &name : files(work, QStringLiteral("felaktiga")))
            QFile::remove(area(work, QStringLiteral("felaktiga/")) + name);
    }
    // Removed while the runs' folder beside it stays: the same.
    QFile::remove(store);
    put(work, QStringLiteral("a.xml"), orderFile("webb-tom", "Tom-1"));
    QByteArray err;
    EXPECT_EQ(kvarnlink({QStringLiteral("/import")}, QString(), &err), 2) << log().constData();
    EXPECT_TRUE(err.contains("dokumentnycklar.db kan inte läsas: filen saknas men")) << err.constData();
    EXPECT_EQ(inErp("atOrder", QStringLiteral("Tom-1")), 1) << erp("atOrder").toStdString();
    EXPECT_FALSE(QFileInfo::exists(store));
}

} // namespace
