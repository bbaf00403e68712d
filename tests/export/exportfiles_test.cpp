// Export files never replace a file that is there: a taken name gets a
// counter before its extension, for every kind and both file modes.
#include "export/exportfiles.h"
#include "exportcompany.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/datetime.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ExportFilesWriting, CounterBeforeTheExtension)
{
    const struct {
        const char *wanted, *second;
    } cases[] = {
        {"/w/Order_2024-03-01", "/w/Order_2024-03-01_1"}, // no extension
        {"/w/ord_7.xml", "/w/ord_7_1.xml"},
        {"/w.d/noext", "/w.d/noext_1"},                       // a dot in the folder is no extension
        {"/w/.hidden", "/w/.hidden_1"},                       // nor a leading dot
        {"/w/Order_2024.03.2024", "/w/Order_2024.03.2024_1"}, // nor a long ending
    };
    for (const auto &c : cases)
        EXPECT_EQ(TExportFiles::numbered(QString::fromLatin1(c.wanted), 1), QString::fromLatin1(c.second)) << c.wanted;
    EXPECT_EQ(TExportFiles::numbered(QStringLiteral("/w/a.xml"), 12), QStringLiteral("/w/a_12.xml"));
}

TEST(ExportFilesWriting, NeverOverAFileThatIsThere)
{
    QTemporaryDir dir;
    const QString wanted = dir.path() + QStringLiteral("/sub/a.xml");
    TExportFiles files;
    auto write = [&](const QByteArray &bytes, bool durable) {
        return files.write(
            wanted, [&](QIODevice &d) { return d.write(bytes) == bytes.size(); }, durable);
    };
    EXPECT_EQ(write("one", true), wanted); // the folder is made
    EXPECT_EQ(write("two", false), dir.path() + QStringLiteral("/sub/a_1.xml"));
    EXPECT_TRUE(files.pending());
    files.sync();
    EXPECT_FALSE(files.pending());
    EXPECT_EQ(readAll(wanted), "one");
    EXPECT_EQ(readAll(dir.path() + QStringLiteral("/sub/a_1.xml")), "two");

    // A link in the way is a taken name too; its target is not touched.
    QFile::link(dir.path() + QStringLiteral("/target"), dir.path() + QStringLiteral("/sub/a_2.xml"));
    EXPECT_EQ(write("three", true), dir.path() + QStringLiteral("/sub/a_3.xml"));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/target")));

    // Content that fails leaves nothing behind, not even the temporary file.
    EXPECT_THROW(files.write(
                     wanted, [](QIODevice &) { return false; }, true),
                 std::exception);
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/sub")).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 4);
}

// A taken name goes on from the highest counter in the folder, read once:
// not every counter from 1 tried again for each file.
TEST(ExportFilesWriting, NextFreeNameFromTheCountersInTheFolder)
{
    QTemporaryDir dir;
    for (const char *name : {"a.xml", "a_1.xml", "a_2.xml", "a_17.xml", "a_x.xml", "a_3.txt", "b_99.xml", "a"})
        QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    const QString wanted = dir.filePath(QStringLiteral("a.xml"));
    TExportFiles files;
    auto write = [&] {
        return QFileInfo(files.write(
                             wanted, [](QIODevice &d) { return d.write("x") == 1; }, false))
            .fileName();
    };
    EXPECT_EQ(write(), QStringLiteral("a_18.xml"));
    EXPECT_EQ(write(), QStringLiteral("a_19.xml"));
    // A name taken meanwhile by someone else is still never written over.
    QFile(dir.filePath(QStringLiteral("a_20.xml"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(write(), QStringLiteral("a_21.xml"));
    EXPECT_EQ(
        QFileInfo(TExportFiles().write(
                      dir.filePath(QStringLiteral("new.xml")), [](QIODevice &d) { return d.write("x") == 1; }, true))
            .fileName(),
        QStringLiteral("new.xml"));
    files.sync();
}

// A killed run's temporary file is removed by the next write into its
// folder; one that a live writer holds (its process alive, or its lock
// held) stays.
TEST(ExportFilesWriting, LeftoversOfADeadRunAreRemoved)
{
    QTemporaryDir dir;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0); // gone now
    auto make = [&](const QString &name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
        return dir.filePath(name);
    };
    const QString dead = make(QStringLiteral(".kvl-export-%1-00aa.tmp").arg(child));
    const QString older = make(QStringLiteral(".kvl-export-0123456789abcdef.tmp"));
    const QString alive = make(QStringLiteral(".kvl-export-%1-00bb.tmp").arg(::getppid()));
    const QString locked = make(QStringLiteral(".kvl-export-fedcba9876543210.tmp"));
    const int held = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QString other = make(QStringLiteral("kvl-export-1-00cc.tmp")); // not of the export's form

    TExportFiles files;
    files.write(
        dir.filePath(QStringLiteral("a.xml")), [](QIODevice &d) { return d.write("x") == 1; }, true);
    ::close(held);
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(alive));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("a.xml"))));
}

class ExportFiles : public ExportCompany {
protected:
    QString folder() const { return dm->getWorkFolder(0, QStringLiteral("obehandlade")); }
    void select(TClientDataSet &sel, const QStringList &keys)
    {
        sel.EmptyDataSet();
        for (const QString &k : keys) {
            sel.Append();
            sel.Fields(0)->SetAsString(k);
            sel.Post();
        }
    }
    QStringList orders() const
    {
        return column(QStringLiteral("select doknr from oof where doktyp = 'O' order by doknr"));
    }
    // Marked as printed: field 6 of the order.
    QString printed() const
    {
        return column(QStringLiteral("select coalesce(f6, 0) from \"atOrder\" order by f0")).join(QString());
    }
};

TEST_F(ExportFiles, BuiltInTemplateOneFilePerOrder)
{
    prepareOrderFiles();
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QString());
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", true);
    TDMExport::Clock = [] { return win::EncodeDate(2024, 3, 1); };
    const QStringList nrs = orders();
    ASSERT_EQ(nrs.size(), 2);
    select(*ex->CDSOrderUrval, nrs);
    ex->ExportOrders(*ex->CDSOrderUrval);
    TDMExport::Clock = [] { return win::Now(); };

    EXPECT_EQ(exportFiles(), (QStringList{QStringLiteral("Order_2024-03-01"), QStringLiteral("Order_2024-03-01_1")}));
    // Each file holds its own order, and both orders are marked.
    EXPECT_TRUE(readAll(folder() + QStringLiteral("/Order_2024-03-01")).contains("<ORDERNR>" + nrs.at(0).toLatin1()));
    EXPECT_TRUE(readAll(folder() + QStringLiteral("/Order_2024-03-01_1")).contains("<ORDERNR>" + nrs.at(1).toLatin1()));
    EXPECT_EQ(printed(), QStringLiteral("11"));
    EXPECT_TRUE(
        progress().contains(QStringLiteral("Skriver fil : [") + folder() + QStringLiteral("/Order_2024-03-01_1]")));
    EXPECT_TRUE(progress().contains(QStringLiteral("finns redan och ersätts inte"))) << progress().toStdString();
    EXPECT_FALSE(rec.Model().errorsShown());
}

TEST_F(ExportFiles, TwoIncrementalRunsOnOneDayKeepBothFiles)
{
    prepareOrderFiles();
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QString());
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    TDMExport::Clock = [] { return win::EncodeDate(2024, 3, 1); };
    const QStringList nrs = orders();
    // The second order changed first.
    sql::TADOQuery q(dm->adminODBC);
    q.SetSQL(QStringLiteral("update \"atOrder\" set f137 = 1700000000 + 100 * (f0 = %1)").arg(nrs.at(0)));
    q.ExecSQL();
    auto run = [&] { return incrementalOrderRun(); };
    EXPECT_EQ(run().size(), 2);
    const QByteArray first = readAll(folder() + QStringLiteral("/Order_2024-03-01"));
    // A write in the ERP changes the second order; the next run's file
    // comes beside the first one, which is still waiting to be sent.
    q.SetSQL(QStringLiteral("update \"atOrder\" set f137 = 1700000200 where f0 = %1").arg(nrs.at(1)));
    q.ExecSQL();
    EXPECT_EQ(run(), QStringList{nrs.at(1)});
    TDMExport::Clock = [] { return win::Now(); };
    EXPECT_EQ(exportFiles(), (QStringList{QStringLiteral("Order_2024-03-01"), QStringLiteral("Order_2024-03-01_1")}));
    EXPECT_EQ(readAll(folder() + QStringLiteral("/Order_2024-03-01")), first);
    EXPECT_TRUE(readAll(folder() + QStringLiteral("/Order_2024-03-01_1")).contains("<ORDERNR>" + nrs.at(1).toLatin1()));
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

TEST_F(ExportFiles, RegistersAndQueriesKeepTheFileThatIsThere)
{
    prepareOrderFiles();
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TMPL", QStringLiteral("kunder.xml"));
    set(dm->CDSExportCustomersPrefs, "FILE_MANAGEMENT_TYPE", 0);
    select(*ex->CDSKundUrval, column(QStringLiteral("select kundnr from kund")));
    QDir().mkpath(folder());
    QFile waiting(folder() + QStringLiteral("/kunder.xml"));
    ASSERT_TRUE(waiting.open(QIODevice::WriteOnly));
    waiting.write("waiting");
    waiting.close();
    ex->ExportCustomers(*ex->CDSKundUrval);
    EXPECT_EQ(readAll(folder() + QStringLiteral("/kunder.xml")), "waiting");
    EXPECT_TRUE(readAll(folder() + QStringLiteral("/kunder_1.xml")).contains("<atKunder"));

    // A named query with a file name of the script's own.
    TClientDataSet &q = *dm->CDSExportSQLPrefs;
    q.Append();
    q.FieldByName(QStringLiteral("SQL_QUERY_NAME"))->SetAsString(QStringLiteral("k"));
    q.FieldByName(QStringLiteral("SQL_QUERY"))->SetAsString(QStringLiteral("select kundnr from kund"));
    q.Post();
    const QString own = folder() + QStringLiteral("/kunder.xml");
    ex->ExportSQL(QStringLiteral("k"), own);
    EXPECT_EQ(readAll(own), "waiting");
    EXPECT_TRUE(readAll(folder() + QStringLiteral("/kunder_2.xml")).contains("<custom>"));
    EXPECT_FALSE(rec.Model().errorsShown()) << progress().toStdString();
}

// A file that cannot be written whole (the disk full, here the file size
// limited) names the system's reason in one-file mode as well.
TEST_F(ExportFiles, FullDiskInOneFileModeNamesTheCause)
{
    prepareOrderFiles();
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 0);
    select(*ex->CDSOrderUrval, orders());
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 128;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const QString why = failure([&] { ex->ExportOrders(*ex->CDSOrderUrval); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_TRUE(why.contains(win::systemErrorText(EFBIG))) << why.toStdString();
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A file per order: the lines come as if each file were written before the
// next order is read, however the files are written meanwhile.
TEST_F(ExportFiles, FilePerOrderLinesInTheOrderOfTheOrders)
{
    prepareOrderFiles();
    const QStringList nrs = orders();
    ASSERT_EQ(nrs.size(), 2);
    select(*ex->CDSOrderUrval, nrs);
    ex->ExportOrders(*ex->CDSOrderUrval);
    const QString lines = progress();
    QList<qsizetype> at;
    for (const QString &nr : nrs) {
        at << lines.indexOf(QStringLiteral("Exporterar order ") + nr);
        at << lines.indexOf(QStringLiteral("Skriver fil : [") + folder() + QStringLiteral("/ord_") + nr
                            + QStringLiteral(".xml]"));
    }
    EXPECT_FALSE(at.contains(-1)) << lines.toStdString();
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << lines.toStdString();
    EXPECT_EQ(exportFiles().size(), 2);
    EXPECT_FALSE(rec.Model().errorsShown()) << lines.toStdString();
}

// A file per order that cannot be written stops the run there, as in one
// file mode: the cause named, nothing left behind, and nothing said of the
// orders after it; a name that is a folder is refused, not numbered.
TEST_F(ExportFiles, FilePerOrderStopsAtTheFileThatCannotBeWritten)
{
    prepareOrderFiles();
    const QStringList nrs = orders();
    ASSERT_EQ(nrs.size(), 2);
    const QString first = folder() + QStringLiteral("/ord_") + nrs.at(0) + QStringLiteral(".xml");
    const struct {
        const char *name;
        std::function<void()> before, after;
        QString cause;
    } cases[] = {
        {"the file size limited",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             rlimit small{};
             ::getrlimit(RLIMIT_FSIZE, &small);
             small.rlim_cur = 128;
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [] {
             rlimit all{};
             ::getrlimit(RLIMIT_FSIZE, &all);
             all.rlim_cur = all.rlim_max;
             ::setrlimit(RLIMIT_FSIZE, &all);
             ::signal(SIGXFSZ, SIG_DFL);
         },
         win::systemErrorText(EFBIG)},
        {"a folder of the name", [&] { QDir().mkpath(first); }, [&] { QDir(first).removeRecursively(); },
         QStringLiteral("Filnamnsmallen i inställningen ORDER_FILE_MANAGEMENT_TMPL anger en mapp (%1), inget filnamn")
             .arg(first)},
    };
    for (const auto &c : cases) {
        rec.Model().Clear();
        select(*ex->CDSOrderUrval, nrs);
        c.before();
        const QString why = failure([&] { ex->ExportOrders(*ex->CDSOrderUrval); });
        const QStringList left = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        c.after();
        EXPECT_TRUE(why.contains(c.cause)) << c.name << ": " << why.toStdString();
        EXPECT_TRUE(left.isEmpty()) << c.name << ": " << left.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(progress().contains(QStringLiteral("Exporterar order ") + nrs.at(1)))
            << c.name << ": " << progress().toStdString();
    }
}

} // namespace
