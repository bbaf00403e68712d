// Each document and register record exactly once, whatever happens to the
// run: a kill at any of its writes, a full disk at the key's write, two
// instances importing the same files into one company, a shop's keys for
// customers and articles delivered again.
#include "commandlinefixture.h"
#include "testenv.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // The program under strace, which ends it at the n-th write into the
    // company's key store (kill -9) or fails that write as on a full disk.
    // The number of such writes strace saw; -1 when strace is missing.
    int runInjected(int n, const char *what, const QString &base)
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            return -1;
        const QString store =
            QFileInfo(company).canonicalFilePath() + QStringLiteral("/kvarnlink/dokumentnycklar.db-wal");
        const QString out = kvltest::makeTempDir(QStringLiteral("strace")) + QStringLiteral("/calls");
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(strace,
                {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), out, QStringLiteral("-P"), store,
                 QStringLiteral("-e"), QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                 QStringLiteral("inject=pwrite64:%1:when=%2").arg(QLatin1String(what)).arg(n),
                 kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), base,
                 QStringLiteral("/import")});
        EXPECT_TRUE(p.waitForFinished(120000));
        return int(kvltest::readFile(out).count("pwrite64("));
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
    ASSERT_EQ(lines.size(), 1);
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

} // namespace
