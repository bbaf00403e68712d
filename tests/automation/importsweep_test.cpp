// Each document exactly once, whichever write of a whole import the program
// dies at: the import runs under strace, which kills it (or fails the call
// as on a full disk) at the n-th call of one writing system call on the
// company's database, the company's key store or the import area; the
// failed files are put back, a clean run follows, and every key of the file
// is looked up in the ERP: one record found by what identifies it, holding
// the marks, amounts and links the file and the settings ask for, and each
// order's after-order rule run once. One file of each kind the key store
// remembers.
//
// The points are the calls a run without faults makes. By default every
// k-th point of the first slice runs (about a dozen per sweep);
// KVL_SWEEP_EVERY=1 runs every point of every slice
// (KVL_SWEEP_EVERY=n: every n-th).
#include "commandlinefixture.h"
#include "testenv.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

// The system calls that change what a run leaves behind.
const char *const kWrites[] = {"write",    "pwrite64",  "fdatasync", "fsync",  "rename",
                               "renameat", "renameat2", "ftruncate", "unlink", "unlinkat"};
constexpr int kSlices = 16;
constexpr int kCiPointsPerSweep = 12;

// Fields of an ERP record as erpsim names them, with the values they must
// hold; a value "@key" is the ERP number of the record expected for that key.
using Fields = std::vector<std::pair<const char *, const char *>>;

// A record the file asks for.
struct Expected {
    const char *key; // the file's key, or what else names the record
    const char *table;
    const char *numberField; // its ERP number
    Fields identity;         // exactly one record of the table holds all of these
    Fields holds;            // and it holds these: marks, amounts, links
    std::vector<Fields> rows;
};

struct Setting {
    const char *section, *key, *value; // kvarnlink.ini [section] key=value
};

struct Scenario {
    const char *name;
    std::vector<std::pair<const char *, QByteArray>> files;
    std::vector<Setting> settings;
    std::vector<Expected> expected;
    // The orders whose after-order rule runs: once each.
    std::vector<const char *> ruleRuns;
};

QByteArray orderFile(const QByteArray &key, const QByteArray &reference)
{
    return "<order><atOrder customerkey=\"K1001\" key=\"" + key + "\"><OOI_HEAD_OUR_REFERENCE_NAME>" + reference
        + "</OOI_HEAD_OUR_REFERENCE_NAME><OOI_HEAD_DOCUMENT_PRINTED>1</OOI_HEAD_DOCUMENT_PRINTED></atOrder>"
          "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows></order>";
}

std::vector<Scenario> scenarios()
{
    const QByteArray registers = "<customers><atKunder key=\"K1001\" option=\"noedit\"/></customers>"
                                 "<articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles>";
    return {
        {"orders",
         {{"orders.xml",
           "<?xml version=\"1.0\"?><kvarnlink>" + registers + "<orders>" + orderFile("svep-o-1", "Svep-O1")
               + orderFile("svep-o-2", "Svep-O2") + "</orders></kvarnlink>"}},
         {{"importorders", "ON_IMPORT_RUN_RULE", "efter"}, {"importorders", "ON_IMPORT_SET_PICKLIST", "1"}},
         {{"svep-o-1",
           "atOrder",
           "doknr",
           {{"varref", "Svep-O1"}},
           {{"kundnr", "K1001"}, {"utskriven", "1"}, {"plocklista", "1"}},
           {{{"artnr", "A100"}, {"antal1", "1"}}}},
          {"svep-o-2",
           "atOrder",
           "doknr",
           {{"varref", "Svep-O2"}},
           {{"kundnr", "K1001"}, {"utskriven", "1"}, {"plocklista", "1"}},
           {{{"artnr", "A100"}, {"antal1", "1"}}}}},
         {"svep-o-1", "svep-o-2"}},
        {"invoice",
         {{"invoice.xml",
           "<?xml version=\"1.0\"?><kvarnlink>" + registers
               + "<invoices><invoice><atFakturor customerkey=\"K1001\" key=\"svep-f-1\">"
                 "<OOI_HEAD_OUR_REFERENCE_NAME>Svep-F1</OOI_HEAD_OUR_REFERENCE_NAME></atFakturor>"
                 "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1></row></rows>"
                 "</invoice></invoices><customerpayments><p invoiceKey=\"svep-f-1\">"
                 "<CUSTOMERPAYMENT_DATE>2026-03-20</CUSTOMERPAYMENT_DATE>"
                 "<CUSTOMERPAYMENT_AMOUNT>777,25</CUSTOMERPAYMENT_AMOUNT></p></customerpayments>"
                 "</kvarnlink>"}},
         {{"importinvoices", "ON_IMPORT_SET_PRINTED", "1"}},
         {{"svep-f-1",
           "atFakturor",
           "doknr",
           {{"varref", "Svep-F1"}},
           {{"kundnr", "K1001"}, {"utskriven", "1"}},
           {{{"artnr", "A100"}, {"antal1", "2"}}}},
          // The payment is the invoice's, once; and no other holds its amount.
          {"svep-f-1 (inbetalning)",
           "atKundinbetalningar",
           "nr",
           {{"fakturanr", "@svep-f-1"}},
           {{"belopp", "777.25"}, {"datum", "2026-03-20"}},
           {}},
          {"svep-f-1 (inbetalningens belopp)", "atKundinbetalningar", "nr", {{"belopp", "777.25"}}, {}, {}}},
         {}},
        {"shop",
         {{"shop.xml",
           "<?xml version=\"1.0\"?><kvarnlink><customers><atKunder key=\"svep@example.se\">"
           "<CUSTOMER_NAME>Svep Kund</CUSTOMER_NAME><CUSTOMER_EMAIL>svep@example.se</CUSTOMER_EMAIL>"
           "</atKunder></customers><articles><atArtiklar key=\"A100\" option=\"noedit\"/></articles>"
           "<orders><order><atOrder customerkey=\"svep@example.se\" key=\"SVEP-10001\">"
           "<OOI_HEAD_OUR_REFERENCE_NAME>Svep-S1</OOI_HEAD_OUR_REFERENCE_NAME></atOrder>"
           "<rows><row artkey=\"A100\"><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></row></rows>"
           "</order></orders></kvarnlink>"}},
         {},
         {{"svep@example.se", "atKunder", "kundnr", {{"epost", "svep@example.se"}}, {{"namn", "Svep Kund"}}, {}},
          {"SVEP-10001",
           "atOrder",
           "doknr",
           {{"varref", "Svep-S1"}},
           {{"kundnr", "@svep@example.se"}},
           {{{"artnr", "A100"}, {"antal1", "1"}}}}},
         {}},
        {"purchase",
         {{"purchase.xml",
           "<?xml version=\"1.0\"?><kvarnlink><suppliers><atLeverantorer key=\"L201\" option=\"noedit\"/>"
           "</suppliers><bests><best><atBestallningar key=\"svep-ink-1\" supplierkey=\"L201\">"
           "<BOOKING_DOCUMENT_NUMBER>7301</BOOKING_DOCUMENT_NUMBER>"
           "<BOOKING_OUR_REFERENCE_NAME>Svep-B1</BOOKING_OUR_REFERENCE_NAME></atBestallningar><rows><row>"
           "<OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-100"
           "</OOI_ROW_SUPPLIER_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>40</OOI_ROW_QUANTITY1></row></rows></best>"
           "</bests><deliverynotes><note><atInkFs key=\"svep-fs-1\" supplierkey=\"L201\" bestkey=\"svep-ink-1\"/>"
           "<rows><row><OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>40"
           "</OOI_ROW_QUANTITY1></row></rows></note></deliverynotes><supplierinvoices><invoice>"
           "<atLevFakturor supplierkey=\"L201\"><SUP_INV_HEAD_GIVEN_NUMBER>SVEP-GN-1</SUP_INV_HEAD_GIVEN_NUMBER>"
           "<SUP_INV_HEAD_AMOUNT>2200</SUP_INV_HEAD_AMOUNT></atLevFakturor><rows><row>"
           "<OOI_ROW_SUPPLIER_ARTICLE_NUMBER>GN-100</OOI_ROW_SUPPLIER_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>40"
           "</OOI_ROW_QUANTITY1><OOI_ROW_FROM_DOCUMENT>Best 7301</OOI_ROW_FROM_DOCUMENT></row></rows>"
           "</invoice></supplierinvoices></kvarnlink>"}},
         {{"importbest", "ON_BEST_DOES_NOT_EXIST", "0"},
          {"importsupplierinvoices", "ON_SUPINVOIC_GUESS_BESTROW", "1"},
          {"importsupplierinvoices", "ON_SUPINVOIC_ARTICLE_BASIS", "1"}},
         {{"svep-ink-1",
           "atBestallningar",
           "bestnr",
           {{"bestnr", "7301"}},
           {{"levnr", "L201"}, {"varref", "Svep-B1"}},
           {{{"artnr", "A100"}, {"levartnr", "GN-100"}, {"antal1", "40"}}}},
          {"svep-fs-1",
           "atInkommandeFoljesedel",
           "nr",
           {{"bestnr", "@svep-ink-1"}},
           {{"levnr", "L201"}},
           {{{"artnr", "A100"}, {"antal1", "40"}}}},
          {"SVEP-GN-1",
           "atLevFakturor",
           "lopnr",
           {{"fakturanr", "SVEP-GN-1"}},
           {{"levnr", "L201"}, {"belopp", "2200"}},
           {{{"levartnr", "GN-100"}, {"antal1", "40"}, {"frandok", "@svep-ink-1"}}}}},
         {}},
    };
}

struct Sweep {
    int scenario;
    bool kill; // else a full disk
    int slice;
};

// Named in the test list by its fields (not its bytes).
void PrintTo(const Sweep &s, std::ostream *os)
{
    *os << scenarios()[std::size_t(s.scenario)].name << (s.kill ? " kill" : " full disk") << " slice " << s.slice;
}

// One point: the n-th call of a system call.
struct Point {
    QString call;
    int n;
    QString file; // what the call wrote in the run without faults
};

class ImportSweep : public CommandLineRun, public ::testing::WithParamInterface<Sweep> {
protected:
    ImportSweep() : CommandLineRun("importsweep") {}

    static QString strace() { return QStandardPaths::findExecutable(QStringLiteral("strace")); }
    bool straceWorks() const
    {
        if (strace().isEmpty())
            return false;
        QProcess p;
        p.start(strace(),
                {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString inbox() const { return work + QStringLiteral("/import/obehandlade/"); }

    // A new company and instance with the scenario's files waiting.
    void fresh(const Scenario &s)
    {
        company = erptest::newCompany();
        work = kvltest::makeTempDir(QStringLiteral("importsweep"));
        dataHome = kvltest::makeTempDir(QStringLiteral("data"));
        configHome = kvltest::makeTempDir(QStringLiteral("config"));
        const QString cwd = kvltest::makeTempDir(QStringLiteral("setup"));
        kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                           "[General]\r\nVismaPath=" + QFile::encodeName(company) + "\r\n");
        ASSERT_EQ(kvarnlink({QStringLiteral("/setup")}, cwd), 0) << log().constData();
        const QString ini = work + QStringLiteral("/kvarnlink.ini");
        QString text = QString::fromLatin1(kvltest::readFile(ini));
        for (const Setting &setting : s.settings)
            ASSERT_TRUE(set(text, setting))
                << setting.section << "/" << setting.key << " is not in " << ini.toStdString();
        kvltest::writeFile(ini, text.toLatin1());
        // The rule the order import runs after each order, leaving one file
        // in the export area's "skickat" per run: it fetches the one file
        // of a folder and sends it back there.
        writeSendBackRule();
        QDir().mkpath(inbox());
        for (const auto &[name, content] : s.files)
            kvltest::writeFile(inbox() + QLatin1String(name), content);
    }

    // The files whose writes are points: the company's database, the key
    // store and its run journal, the import area's journal and the files
    // waiting.
    QStringList tracedPaths(const Scenario &s) const
    {
        const QString c = QFileInfo(company).canonicalFilePath();
        QStringList paths;
        for (const QString &db :
             {c + QStringLiteral("/company.db"), c + QStringLiteral("/kvarnlink/dokumentnycklar.db")})
            paths << db << db + QStringLiteral("-wal") << db + QStringLiteral("-journal");
        // The run's journal of the key store (one run: the first one).
        paths << c + QStringLiteral("/kvarnlink/runs/journal-1");
        const QString area = QFileInfo(work + QStringLiteral("/import")).canonicalFilePath();
        paths << area + QStringLiteral("/arkivjournal.txt");
        for (const auto &file : s.files)
            paths << area + QStringLiteral("/obehandlade/") + QLatin1String(file.first);
        return paths;
    }

    // The import under strace; inject is empty for a run without faults.
    // The calls of each system call that the busiest thread made, by the
    // name of the file each wrote.
    QHash<QString, QStringList> traced(const Scenario &s, const QString &inject)
    {
        const QString out = kvltest::makeTempDir(QStringLiteral("strace")) + QStringLiteral("/calls");
        QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), out};
        for (const QString &path : tracedPaths(s))
            args << QStringLiteral("-P") << path;
        QStringList calls;
        for (const char *c : kWrites)
            calls << QLatin1String(c);
        args << QStringLiteral("-e") << QStringLiteral("trace=") + calls.join(QLatin1Char(','));
        if (!inject.isEmpty())
            args << QStringLiteral("-e") << inject;
        args << kvltest::binDir() + QStringLiteral("/kvarnlink") << QStringLiteral("/workfolder") << work
             << QStringLiteral("/import");
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(strace(), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        // The file: a name call's first path, else its descriptor's (-y).
        static const QRegularExpression call(QStringLiteral("^(\\d+)\\s+([a-z0-9_]+)\\((.*)$"));
        static const QRegularExpression named(QStringLiteral("\"([^\"]*)\""));
        static const QRegularExpression descriptor(QStringLiteral("^\\d+<([^>]*)>"));
        QHash<QString, QStringList> perThread, most;
        for (const QByteArray &line : kvltest::readFile(out).split('\n')) {
            const QRegularExpressionMatch m = call.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                continue;
            const QString name = m.captured(2);
            const bool byName = name.startsWith(QLatin1String("rename")) || name.startsWith(QLatin1String("unlink"));
            const QRegularExpressionMatch f = (byName ? named : descriptor).match(m.captured(3));
            QStringList &calls = perThread[m.captured(1) + QLatin1Char(' ') + name];
            calls << QFileInfo(f.captured(1)).fileName();
            if (calls.size() > most.value(name).size())
                most[name] = calls;
        }
        return most;
    }

    // Sets key=value in [section] of the settings' text; false when the
    // section has no such key.
    static bool set(QString &text, const Setting &setting)
    {
        const QRegularExpression section(
            QStringLiteral("(?ms)^\\[%1\\]\\r?\\n.*?(?=^\\[|\\z)").arg(QLatin1String(setting.section)));
        const QRegularExpressionMatch m = section.match(text);
        const QRegularExpression line(QStringLiteral("(?m)^%1=[^\\r\\n]*").arg(QLatin1String(setting.key)));
        if (!m.hasMatch() || !m.captured().contains(line))
            return false;
        QString body = m.captured();
        body.replace(line, QStringLiteral("%1=%2").arg(QLatin1String(setting.key), QLatin1String(setting.value)));
        text.replace(m.capturedStart(), m.capturedLength(), body);
        return true;
    }

    // A record as erpsim shows it: its fields by name, its rows.
    struct Record {
        QHash<QString, QString> fields;
        std::vector<QHash<QString, QString>> rows;
    };
    static QHash<QString, QString> fieldsOf(const QString &line)
    {
        QHash<QString, QString> out;
        for (const QString &pair : line.split(QLatin1Char('\t'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            out.insert(pair.left(eq), eq < 0 ? QString() : pair.mid(eq + 1));
        }
        return out;
    }
    // The records of a table; nullopt (and `why`) when the listing is not
    // whole.
    std::optional<std::vector<Record>> records(const char *table, QString *why) const
    {
        static const QRegularExpression row(QStringLiteral("^  row \\d+: (.*)$"));
        static const QRegularExpression end(QStringLiteral("^(\\d+) record\\(s\\) in "));
        std::vector<Record> out;
        for (const QString &line : erp(table).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (const QRegularExpressionMatch m = end.match(line); m.hasMatch()) {
                if (m.captured(1).toULongLong() == out.size())
                    return out;
                break;
            }
            if (const QRegularExpressionMatch m = row.match(line); m.hasMatch()) {
                if (out.empty())
                    break;
                out.back().rows.push_back(fieldsOf(m.captured(1)));
            } else {
                out.push_back({fieldsOf(line), {}});
            }
        }
        *why = QStringLiteral("%1: erpsim visade inte tabellen hel").arg(QLatin1String(table));
        return std::nullopt;
    }
    // Whether a field shows the value wanted: numbers by their value (an
    // empty field is 0: erpsim leaves zeros out).
    static bool same(const QString &found, const QString &wanted)
    {
        if (found == wanted)
            return true;
        bool a = false, b = false;
        const double x = found.isEmpty() ? 0 : found.toDouble(&a), y = wanted.toDouble(&b);
        return (a || found.isEmpty()) && b && std::abs(x - y) < 0.005;
    }

    // What is wrong after the point: for each key, what was expected and
    // what was found. ruleOwed: a rule may still be owed (it runs at most
    // once per order).
    QStringList wrong(const Scenario &s, bool ruleOwed = false) const
    {
        QStringList out;
        QHash<QString, QString> numbers; // of the keys found once
        QHash<QString, std::vector<Record>> tables;
        auto shown = [](const QString &v) { return v.isEmpty() ? QStringLiteral("inget") : v; };
        for (const Expected &e : s.expected) {
            const QString key = QString::fromUtf8(e.key);
            const QString table = QString::fromLatin1(e.table);
            if (!tables.contains(table)) {
                QString why;
                const auto all = records(e.table, &why);
                if (!all) {
                    out << key + QStringLiteral(": ") + why;
                    continue;
                }
                tables.insert(table, *all);
            }
            // The value wanted; empty when it names a key not found once.
            auto wanted = [&](const char *value) {
                const QString v = QString::fromUtf8(value);
                return v.startsWith(QLatin1Char('@')) ? numbers.value(v.mid(1)) : v;
            };
            QStringList identity;
            bool known = true;
            for (const auto &[field, value] : e.identity) {
                identity << QStringLiteral("%1=%2").arg(QLatin1String(field), wanted(value));
                known = known && !wanted(value).isEmpty();
            }
            const QString what = QStringLiteral("%1: %2 [%3]").arg(key, table, identity.join(QLatin1Char(' ')));
            if (!known) {
                out << what + QStringLiteral(": posten den hör till fanns inte en gång");
                continue;
            }
            std::vector<const Record *> found;
            for (const Record &r : tables[table]) {
                bool all = true;
                for (const auto &[field, value] : e.identity)
                    all = all && same(r.fields.value(QLatin1String(field)), wanted(value));
                if (all)
                    found.push_back(&r);
            }
            if (found.size() != 1) {
                QStringList which;
                for (const Record *r : found)
                    which << r->fields.value(QLatin1String(e.numberField));
                out << what
                        + QStringLiteral(": väntade 1 post, fann %1%2")
                              .arg(found.size())
                              .arg(which.isEmpty()
                                       ? QString()
                                       : QStringLiteral(" (%1 %2)")
                                             .arg(QLatin1String(e.numberField), which.join(QStringLiteral(", "))));
                continue;
            }
            const Record &r = *found.front();
            const QString number = r.fields.value(QLatin1String(e.numberField));
            numbers.insert(key, number);
            const QString at = QStringLiteral("%1: %2 %3=%4").arg(key, table, QLatin1String(e.numberField), number);
            for (const auto &[field, value] : e.holds) {
                const QString got = r.fields.value(QLatin1String(field));
                if (!same(got, wanted(value)))
                    out << QStringLiteral("%1 %2: väntade %3, fann %4")
                               .arg(at, QLatin1String(field), shown(wanted(value)), shown(got));
            }
            if (r.rows.size() != e.rows.size()) {
                out << QStringLiteral("%1: väntade %2 rader, fann %3").arg(at).arg(e.rows.size()).arg(r.rows.size());
                continue;
            }
            for (std::size_t i = 0; i < e.rows.size(); ++i)
                for (const auto &[field, value] : e.rows[i]) {
                    const QString got = r.rows[i].value(QLatin1String(field));
                    if (!same(got, wanted(value)))
                        out << QStringLiteral("%1 rad %2 %3: väntade %4, fann %5")
                                   .arg(at)
                                   .arg(i + 1)
                                   .arg(QLatin1String(field), shown(wanted(value)), shown(got));
                }
        }
        // The after-order rule: a file in "skickat" per run. The log names
        // the order each run followed.
        const int runs = int(QDir(work + QStringLiteral("/export/skickat")).entryList(QDir::Files).size());
        if (ruleOwed ? runs > int(s.ruleRuns.size()) : runs != int(s.ruleRuns.size())) {
            QStringList orders;
            for (const char *key : s.ruleRuns)
                orders << QString::fromUtf8(key);
            out << QStringLiteral("efter-regeln: väntade %1 körningar (en per order: %2), fann %3 (enligt loggen "
                                  "efter: %4)")
                       .arg(s.ruleRuns.size())
                       .arg(orders.join(QLatin1Char(' ')))
                       .arg(runs)
                       .arg(ruleRunsInLog().join(QLatin1Char(' ')));
        }
        const QStringList waiting = QDir(inbox()).entryList(QDir::Files);
        if (!waiting.isEmpty())
            out << QStringLiteral("väntar kvar: ") + waiting.join(QLatin1Char(' '));
        return out;
    }

    // The keys of the orders whose rule the run could not tell done, when
    // that is all it said on stderr; else none.
    static QStringList undecidedRules(const QByteArray &err)
    {
        static const QRegularExpression undecided(
            QStringLiteral("\\(nyckel \\[([^\\]]*)\\]\\): efterbehandlingen med regeln \\S+ startade i en import som "
                           "avbröts och det går inte att avgöra om den blev klar"));
        QStringList keys;
        // The file that holds such a key is left, and the run names what of
        // it went in (the line starts with the file's name).
        static const QRegularExpression partly(QStringLiteral("^\\[WARN \\] (?:[^:]+: )?Filen .* importerades delvis"));
        for (const QString &line : QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (partly.match(line).hasMatch())
                continue;
            const QRegularExpressionMatch m = undecided.match(line);
            if (!m.hasMatch())
                return {};
            keys << m.captured(1);
        }
        return keys;
    }
    // The operator's step for such a key, as docs/import-format.md gives it.
    bool markDone(const QString &key) const
    {
        QProcess sql;
        sql.start(QStringLiteral("sqlite3"),
                  {QFileInfo(company).canonicalFilePath() + QStringLiteral("/kvarnlink/dokumentnycklar.db"),
                   QStringLiteral("UPDATE entries SET state=3 WHERE kind='order' AND key='%1' AND state=2").arg(key)});
        return sql.waitForFinished(30000) && sql.exitStatus() == QProcess::NormalExit && sql.exitCode() == 0;
    }

    // The key of the order each run of the rule followed, as the log says
    // (the last key it named before the run).
    QStringList ruleRunsInLog() const
    {
        static const QRegularExpression named(QStringLiteral("\\(nyckel \\[([^\\]]*)\\]\\)"));
        QStringList out;
        QString last = QStringLiteral("?");
        for (const QString &line : QString::fromUtf8(log()).split(QLatin1Char('\n'))) {
            if (const QRegularExpressionMatch m = named.match(line); m.hasMatch())
                last = m.captured(1);
            if (line.contains(QStringLiteral("Kör regel: efter")))
                out << last;
        }
        return out;
    }
};

// The stride of the points that run: KVL_SWEEP_EVERY, else a dozen of them.
int stride(int points)
{
    if (const char *every = std::getenv("KVL_SWEEP_EVERY")) {
        const int n = std::atoi(every);
        if (n > 0)
            return n;
    }
    return std::max(1, (points + kCiPointsPerSweep - 1) / kCiPointsPerSweep);
}

bool everySlice()
{
    const char *every = std::getenv("KVL_SWEEP_EVERY");
    return every && std::atoi(every) > 0;
}

TEST_P(ImportSweep, EachDocumentOnceAfterAFaultAtAnyWrite)
{
    const Sweep sweep = GetParam();
    if (sweep.slice > 0 && !everySlice())
        GTEST_SKIP() << "the other slices run with KVL_SWEEP_EVERY set";
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    const Scenario s = scenarios()[std::size_t(sweep.scenario)];

    // The points: every call a run without faults makes.
    fresh(s);
    ASSERT_FALSE(HasFatalFailure());
    const QHash<QString, QStringList> calls = traced(s, QString());
    const QStringList clean = wrong(s);
    ASSERT_TRUE(clean.isEmpty()) << "a run without faults: " << clean.join(QStringLiteral("; ")).toStdString()
                                 << log().constData();
    ASSERT_TRUE(QDir(work + QStringLiteral("/import/felaktiga")).entryList(QDir::Files).isEmpty()) << log().constData();
    std::vector<Point> points;
    for (const char *c : kWrites)
        for (int n = 1; n <= calls.value(QLatin1String(c)).size(); ++n)
            points.push_back({QLatin1String(c), n, calls.value(QLatin1String(c)).at(n - 1)});
    ASSERT_FALSE(points.empty());
    const int k = stride(int(points.size()));
    const std::size_t step = everySlice() ? std::size_t(k) * kSlices : std::size_t(k);
    const std::size_t first = everySlice() ? std::size_t(k) * std::size_t(sweep.slice) : 0;

    QStringList failures;
    int ran = 0;
    for (std::size_t j = first; j < points.size(); j += step) {
        const Point &p = points[j];
        fresh(s);
        ASSERT_FALSE(HasFatalFailure());
        const QString how = sweep.kill ? QStringLiteral("signal=KILL") : QStringLiteral("error=ENOSPC");
        traced(s, QStringLiteral("inject=%1:%2:when=%3").arg(p.call, how).arg(p.n));
        // What failed goes back into obehandlade, as the operator would put it.
        const QString failed = work + QStringLiteral("/import/felaktiga/");
        for (const QString &name : QDir(failed).entryList(QDir::Files))
            QFile::rename(failed + name, inbox() + name);
        QByteArray err;
        int rc = kvarnlink({QStringLiteral("/import")}, QString(), &err);
        QStringList bad = wrong(s);
        // A rule that may have run is reported, never run again: right when
        // all else is, and once the operator has marked its key done the
        // next run ends well, the rule run once in all.
        if (const QStringList open = undecidedRules(err); rc == 2 && !open.isEmpty() && wrong(s, true).isEmpty()) {
            for (const QString &key : open)
                if (!markDone(key))
                    bad << QStringLiteral("sqlite3 kunde inte markera [%1] klar").arg(key);
            for (const QString &name : QDir(failed).entryList(QDir::Files))
                QFile::rename(failed + name, inbox() + name);
            err.clear();
            rc = kvarnlink({QStringLiteral("/import")}, QString(), &err);
            // The operator runs a rule that had not run by hand: the run owes
            // at most the rules of the keys it left to the operator.
            bad = wrong(s, true);
            const int runs = int(QDir(work + QStringLiteral("/export/skickat")).entryList(QDir::Files).size());
            if (runs < int(s.ruleRuns.size()) - int(open.size()))
                bad << QStringLiteral("efter-regeln: %1 körningar, fler än de %2 som lämnades saknas")
                           .arg(runs)
                           .arg(open.size());
        }
        // What the clean run said goes with a failing point, also at exit 0.
        if (rc != 0 || (!bad.isEmpty() && !err.trimmed().isEmpty()))
            bad << QStringLiteral("exit %1: %2").arg(rc).arg(QString::fromUtf8(err).trimmed());
        if (!bad.isEmpty())
            failures << QStringLiteral("%1 vid %2 #%3 (%4): %5")
                            .arg(sweep.kill ? QStringLiteral("kill") : QStringLiteral("full disk"), p.call)
                            .arg(p.n)
                            .arg(p.file, bad.join(QStringLiteral("; ")));
        ++ran;
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << ran << " points:\n"
                                    << failures.join(QLatin1Char('\n')).toStdString();
}

std::vector<Sweep> sweeps()
{
    std::vector<Sweep> out;
    for (int s = 0; s < int(scenarios().size()); ++s)
        for (bool kill : {true, false})
            for (int slice = 0; slice < kSlices; ++slice)
                out.push_back({s, kill, slice});
    return out;
}

INSTANTIATE_TEST_SUITE_P(WholeImport, ImportSweep, ::testing::ValuesIn(sweeps()),
                         [](const ::testing::TestParamInfo<Sweep> &info) {
                             return std::string(scenarios()[std::size_t(info.param.scenario)].name)
                                 + (info.param.kill ? "_Kill_" : "_FullDisk_") + std::to_string(info.param.slice);
                         });

} // namespace
