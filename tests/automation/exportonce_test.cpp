// Each document exported exactly once whichever write the export dies at:
// the program under strace, killed at the n-th call of one writing system
// call (write, pwrite64, rename, fsync, fdatasync, unlink), then run clean
// until it has nothing left to do; every document must then be in exactly
// one file, no file half written, no temporary file left.
//
// Every export mode that remembers what it did is swept: one file and one
// file per document with marking, the incremental export with marking in
// both modes, invoices continued from a start query, and one file per
// document without marking. CI runs every KVL_EXPORT_SWEEP_STEP-th point
// (default 10); KVL_EXPORT_SWEEP=all runs every point.
//
// The second sweep also takes away what the next run could decide from,
// between the kill and the next run: the temporary files are removed (a
// cleaner) and the placed files moved away (a receiver). Nothing may then
// be marked (or passed by the start value) without its file, and no
// document may be in two files; a document whose file nothing tells of is
// left unmarked and reported.
#include "commandlinefixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <QSet>

#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <sqlite3.h>

namespace {

struct Mode {
    const char *name;
    const char *section;
    QList<QPair<QByteArray, QByteArray>> settings;
    const char *script;
    const char *element; // one per document in the files
    bool once;           // whether a clean run after the first exports nothing again
    // What tells the documents of a file apart: a pattern whose first
    // group is a document's number, in the file's content or its name.
    const char *number;
    bool numberInName;
};

void PrintTo(const Mode &mode, std::ostream *os) { *os << mode.name; }

const char *const kOrders = "begin\r\n  InitiateExport();\r\n  try\r\n    ExportOrders();\r\n  finally\r\n"
                            "    FinalizeExport();\r\n  end;\r\nend.\r\n";
const char *const kInvoices = "begin\r\n  InitiateExport();\r\n  try\r\n    ExportInvoices();\r\n  finally\r\n"
                              "    FinalizeExport();\r\n  end;\r\nend.\r\n";
const char *const kSmart = "var items: TStringList;\r\nbegin\r\n  InitiateExport();\r\n  try\r\n"
                           "    items := TStringList.Create;\r\n"
                           "    GetOrdersByTimeStamp(items, GetTimestampByName('orders', 0), '');\r\n"
                           "    if items.Count > 0 then\r\n    begin\r\n      ExportOrdersFromList(items);\r\n"
                           "      SaveTimestampByName('orders', GetLastTimestamp());\r\n    end;\r\n"
                           "    items.Free;\r\n  finally\r\n    FinalizeExport();\r\n  end;\r\nend.\r\n";

const QList<Mode> &modes()
{
    static const QList<Mode> all{
        {"OneFileMarked",
         "exportorders",
         {{"ORDER_FILE_MANAGEMENT_TYPE", "0"},
          {"ORDER_FILE_MANAGEMENT_TMPL", "ordrar.xml"},
          {"ORDER_PRINT_ON_EXPORT", "1"},
          {"ORDER_SELECTION_TYPE", "SQL"},
          {"ORDER_SELECTION_SQL", "select doknr from oof where doktyp = 'O' and utskriven = 0"}},
         kOrders,
         "<order>",
         true,
         "<atOrder key=\"(\\d+)\"",
         false},
        {"FilePerDocumentMarked",
         "exportorders",
         {{"ORDER_FILE_MANAGEMENT_TYPE", "1"},
          {"ORDER_FILE_MANAGEMENT_TMPL", "ord_$ordernr.xml"},
          {"ORDER_PRINT_ON_EXPORT", "1"},
          {"ORDER_SELECTION_TYPE", "SQL"},
          {"ORDER_SELECTION_SQL", "select doknr from oof where doktyp = 'O' and utskriven = 0"}},
         kOrders,
         "<order>",
         true,
         "<atOrder key=\"(\\d+)\"",
         false},
        {"FilePerDocumentUnmarked",
         "exportorders",
         {{"ORDER_FILE_MANAGEMENT_TYPE", "1"}, {"ORDER_FILE_MANAGEMENT_TMPL", "ord_$ordernr.xml"}},
         kOrders,
         "<order>",
         false,
         "<atOrder key=\"(\\d+)\"",
         false},
        {"IncrementalOneFileMarked",
         "exportorders",
         {{"ORDER_FILE_MANAGEMENT_TYPE", "0"},
          {"ORDER_FILE_MANAGEMENT_TMPL", "ordrar.xml"},
          {"ORDER_PRINT_ON_EXPORT", "1"}},
         kSmart,
         "<order>",
         true,
         "<atOrder key=\"(\\d+)\"",
         false},
        {"IncrementalFilePerDocumentMarked",
         "exportorders",
         {{"ORDER_FILE_MANAGEMENT_TYPE", "1"},
          {"ORDER_FILE_MANAGEMENT_TMPL", "ord_$ordernr.xml"},
          {"ORDER_PRINT_ON_EXPORT", "1"}},
         kSmart,
         "<order>",
         true,
         "<atOrder key=\"(\\d+)\"",
         false},
        {"StartQueryFilePerInvoice",
         "exportinvoices",
         {{"INVOICE_FILE_MANAGEMENT_TYPE", "1"},
          {"INVOICE_FILE_MANAGEMENT_TMPL", "fak_$fakturanr.xml"},
          {"INVOICE_SELECTION_TYPE", "SQL"},
          {"INVOICE_SELECTION_SQL", "select doknr from oof where doktyp = 'F' and doknr > :startvalue order by doknr"},
          {"EXPORT_START_QUERY", "select max(doknr) from oof where doktyp = 'F'"},
          {"EXPORT_START_VALUE", "0"}},
         kInvoices,
         "<invoice>",
         true,
         "^fak_(\\d+)",
         true},
    };
    return all;
}

const char *const kCalls[] = {"write", "pwrite64", "rename", "renameat2", "fsync", "fdatasync", "unlink", "unlinkat"};

class ExportOnce : public CommandLineRun, public ::testing::WithParamInterface<Mode> {
protected:
    ExportOnce() : CommandLineRun("exportonce") {}

    void setSettings(const char *section, const QList<QPair<QByteArray, QByteArray>> &values)
    {
        const QString file = work + QStringLiteral("/kvarnlink.ini");
        QByteArray text = kvltest::readFile(file);
        for (const auto &[key, value] : values) {
            const qsizetype head = text.indexOf(QByteArray("[") + section + "]");
            ASSERT_GE(head, 0) << section;
            const qsizetype start = text.indexOf("\n" + key + "=", head);
            ASSERT_GE(start, 0) << key.constData();
            qsizetype end = text.indexOf('\n', start + 1);
            if (end > 0 && text.at(end - 1) == '\r')
                --end;
            text.replace(start + 1, end - start - 1, key + "=" + value);
        }
        kvltest::writeFile(file, text);
    }

    QString folder() const { return work + QStringLiteral("/export/obehandlade"); }

    // The program under strace, killed at the n-th call of `call` (with
    // no call: every writing call traced, none killed); what strace saw.
    QByteArray runKilled(const QString &script, const char *call, int n)
    {
        const QString out = kvltest::makeTempDir(QStringLiteral("strace")) + QStringLiteral("/calls");
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        QStringList all;
        for (const char *c : kCalls)
            all << QLatin1String(c);
        QStringList args{QStringLiteral("-f"),
                         QStringLiteral("-qq"),
                         QStringLiteral("-o"),
                         out,
                         QStringLiteral("-e"),
                         QStringLiteral("trace=%1").arg(call ? QLatin1String(call) : all.join(QLatin1Char(',')))};
        if (call)
            args << QStringLiteral("-e")
                 << QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(n);
        args << kvltest::binDir() + QStringLiteral("/kvarnlink") << QStringLiteral("/workfolder") << work
             << QStringLiteral("/runscript") << script;
        p.start(QStandardPaths::findExecutable(QStringLiteral("strace")), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return kvltest::readFile(out);
    }
    // How many calls of `call` a trace holds.
    static int count(const QByteArray &trace, const char *call)
    {
        const QRegularExpression line(QStringLiteral("^\\d+ +%1\\(").arg(QLatin1String(call)),
                                      QRegularExpression::MultilineOption);
        return int(QString::fromLatin1(trace).count(line));
    }

    // The documents in the export files; "" when all is well, else what is wrong.
    QString check(const Mode &mode, int documents) const
    {
        int found = 0;
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (name.startsWith(QLatin1Char('.')))
                return QStringLiteral("a temporary file is left: ") + name;
            const QByteArray text = kvltest::readFile(folder() + QLatin1Char('/') + name);
            if (!text.trimmed().endsWith("</vendrixport>"))
                return QStringLiteral("a file is not whole: ") + name;
            found += int(text.count(mode.element));
        }
        if (mode.once ? found != documents : found < documents)
            return QStringLiteral("%1 documents in the files, %2 expected").arg(found).arg(documents);
        return {};
    }

    QString received() const { return work + QStringLiteral("/received"); }

    // What a cleaner and a receiver take between the kill and the next run:
    // the temporary files, and every placed file (moved to received()).
    void takeEvidence() const
    {
        QDir().mkpath(received());
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            const QString path = folder() + QLatin1Char('/') + name;
            if (name.startsWith(QLatin1Char('.')))
                QFile::remove(path);
            else
                QFile::rename(path, received() + QStringLiteral("/%1-%2").arg(QDir(received()).count()).arg(name));
        }
    }

    // The documents' numbers in the export folder and what was received,
    // once for each time a file holds it.
    QStringList numbers(const Mode &mode) const
    {
        const QRegularExpression number(QString::fromLatin1(mode.number));
        QStringList out;
        for (const QString &dir : {folder(), received()})
            for (const QString &name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
                const QString shown = dir == received() ? name.section(QLatin1Char('-'), 1) : name;
                if (mode.numberInName) {
                    if (const QRegularExpressionMatch m = number.match(shown); m.hasMatch())
                        out << m.captured(1);
                    continue;
                }
                const QString text = QString::fromLatin1(kvltest::readFile(dir + QLatin1Char('/') + name));
                for (QRegularExpressionMatchIterator it = number.globalMatch(text); it.hasNext();)
                    out << it.next().captured(1);
            }
        return out;
    }

    // The documents the ERP holds as done with: the orders marked, or the
    // invoices the stored start value has passed.
    QStringList doneWith(const Mode &mode) const
    {
        const bool invoices = QByteArray(mode.section) == "exportinvoices";
        QByteArray sql = "select f0 from \"atOrder\" where f6 = 1";
        if (invoices) {
            const QByteArray ini = kvltest::readFile(work + QStringLiteral("/kvarnlink.ini"));
            const qsizetype head = ini.indexOf("[exportinvoices]");
            const qsizetype at = ini.indexOf("\nEXPORT_START_VALUE=", head);
            const QByteArray value = ini.mid(at + 20, ini.indexOf('\n', at + 1) - at - 20).trimmed();
            sql = "select f0 from \"atFakturor\" where f0 <= " + QByteArray::number(value.toLongLong());
        }
        QStringList out;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(company + QStringLiteral("/company.db")).constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    out << QString::number(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    // With the evidence taken: "" when no document is done with without its
    // file and none is in two files, else what is wrong.
    QString checkTaken(const Mode &mode) const
    {
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            if (name.startsWith(QLatin1Char('.')))
                return QStringLiteral("a temporary file is left: ") + name;
        const QStringList found = numbers(mode);
        const QSet<QString> inFiles(found.begin(), found.end());
        if (inFiles.size() != found.size())
            return QStringLiteral("a document in two files: ") + found.join(QLatin1Char(' '));
        for (const QString &nr : doneWith(mode))
            if (!inFiles.contains(nr))
                return QStringLiteral("document %1 done with but in no file (files: %2)")
                    .arg(nr, found.join(QLatin1Char(' ')));
        return {};
    }

    // Every n-th point of each call's writes (from offset): killed there,
    // then run clean (twice where a second run must export nothing again),
    // checked by check. takeEvidence: what a cleaner and a receiver take
    // goes between the kill and the clean runs.
    void sweep(const Mode &mode, bool taking, int step, int offset);

    // A fresh work folder for one point of the sweep, as after set-up.
    void reset(const Mode &mode, const QByteArray &ini, const QString &company0)
    {
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        kvltest::writeFile(work + QStringLiteral("/kvarnlink.ini"), ini);
        setSettings(mode.section, mode.settings);
        // The company as it was made: nothing marked yet.
        QDir(company).removeRecursively();
        copyFolder(company0, company);
    }
    static void copyFolder(const QString &from, const QString &to)
    {
        QDir().mkpath(to);
        for (const QFileInfo &f : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (f.isDir())
                copyFolder(f.filePath(), to + QLatin1Char('/') + f.fileName());
            else
                QFile::copy(f.filePath(), to + QLatin1Char('/') + f.fileName());
        }
    }
};

bool straceWorks()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        return false;
    QProcess p;
    p.start(strace, {QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int sweepStep()
{
    const char *all = std::getenv("KVL_EXPORT_SWEEP");
    if (all && QByteArray(all) == "all")
        return 1;
    const char *step = std::getenv("KVL_EXPORT_SWEEP_STEP");
    return step && std::atoi(step) > 0 ? std::atoi(step) : 10;
}

void ExportOnce::sweep(const Mode &mode, bool taking, int step, int offset)
{
    const QString script = work + QStringLiteral("/sweep.pas");
    const QByteArray scriptText = mode.script;
    const QByteArray ini = kvltest::readFile(work + QStringLiteral("/kvarnlink.ini"));
    const QString company0 = kvltest::makeTempDir(QStringLiteral("company0"));
    copyFolder(company, company0);

    // A clean run: how many documents, and how many calls of each kind.
    reset(mode, ini, company0);
    kvltest::writeFile(script, scriptText);
    const QByteArray trace = runKilled(script, nullptr, 0);
    int documents = 0;
    for (const QString &name : QDir(folder()).entryList(QDir::Files))
        documents += int(kvltest::readFile(folder() + QLatin1Char('/') + name).count(mode.element));
    ASSERT_GT(documents, 1) << log().constData();
    if (taking) {
        ASSERT_EQ(numbers(mode).size(), documents) << "the documents' numbers are not found in their files";
        ASSERT_EQ(doneWith(mode).size(), documents) << "the ERP's record of what is done is not read";
    }

    int points = 0;
    int index = 0;
    for (const char *call : kCalls) {
        // A killed run can make more calls than a clean one (it settles
        // nothing, but may take other names): past the clean count the
        // sweep goes on until a run ends before its point.
        const int clean = count(trace, call);
        for (int n = 1; n <= clean + 3; ++n) {
            if ((index++ + offset) % step != 0)
                continue;
            reset(mode, ini, company0);
            QDir(received()).removeRecursively();
            kvltest::writeFile(script, scriptText);
            const int seen = count(runKilled(script, call, n), call);
            if (seen < n)
                break; // the run ended before it: the rest of this call's points are past its end
            ++points;
            if (taking)
                takeEvidence();
            // Clean runs until there is nothing left to do (a document
            // nothing tells of is reported, exit code 2, not a failed start).
            for (int run = 0; run < (mode.once ? 2 : 1); ++run)
                EXPECT_NE(kvarnlink({QStringLiteral("/runscript"), script}), 1) << log().constData();
            const QString wrong = taking ? checkTaken(mode) : check(mode, documents);
            EXPECT_TRUE(wrong.isEmpty()) << mode.name << ": killed at " << call << " " << n << ": "
                                         << wrong.toStdString() << "\n"
                                         << QDir(folder()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
            if (!wrong.isEmpty())
                return;
        }
    }
    EXPECT_GT(points, 0);
    std::printf("%s%s: %d points swept (every %d-th of %d)\n", mode.name, taking ? " (evidence taken)" : "", points,
                step, index);
}

TEST_P(ExportOnce, EveryDocumentOnceWhicheverWriteTheRunDiesAt)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    sweep(GetParam(), false, sweepStep(), 0);
}

// The points between those of the sweep above, with the evidence taken.
TEST_P(ExportOnce, NothingDoneWithWithoutItsFileWhenTheEvidenceIsTaken)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace here";
    if (!GetParam().once)
        GTEST_SKIP() << "an export without marking keeps no record to settle";
    const int step = sweepStep();
    sweep(GetParam(), true, step, step / 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExportOnce, ::testing::ValuesIn(modes()),
                         [](const ::testing::TestParamInfo<Mode> &info) { return std::string(info.param.name); });

} // namespace
