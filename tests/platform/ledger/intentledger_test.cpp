#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QString path(const QTemporaryDir &dir, const char *name) { return dir.filePath(QString::fromLatin1(name)); }

// The message of the exception fn raises, empty when it raises none.
template <class F>
QString raised(F &&fn)
{
    try {
        fn();
    } catch (const Exception &e) {
        return e.message();
    }
    return QString();
}

ino_t inode(const QString &file)
{
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    return st.st_ino;
}

} // namespace

TEST(IntentLedger, RecordsListsAndClosesIntentsPerScope)
{
    QTemporaryDir dir;
    const QString file = path(dir, "intents.db");
    qint64 first = 0;
    {
        IntentLedger ledger(file);
        EXPECT_FALSE(ledger.exists());
        first = ledger.record(QStringLiteral("ftg-a"), QStringLiteral("file"), QStringLiteral("o1.xml"),
                              QStringLiteral("size=10"));
        ledger.record(QStringLiteral("ftg-a"), QStringLiteral("mark"), QStringLiteral("4711"), QString());
        ledger.record(QStringLiteral("ftg-b"), QStringLiteral("file"), QStringLiteral("o1.xml"), QString());
    }
    // A new run (a new object) sees what the last one left open.
    IntentLedger ledger(file);
    const auto open = ledger.open(QStringLiteral("ftg-a"));
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].id, first);
    EXPECT_EQ(open[0].data, QStringLiteral("size=10"));
    EXPECT_EQ(ledger.open(QStringLiteral("ftg-a"), QStringLiteral("mark")).size(), 1);
    EXPECT_EQ(ledger.scopes(), (QStringList{QStringLiteral("ftg-a"), QStringLiteral("ftg-b")}));
    ASSERT_TRUE(ledger.find(QStringLiteral("ftg-b"), QStringLiteral("file"), QStringLiteral("o1.xml")));

    ledger.update(first, QStringLiteral("size=11"));
    EXPECT_EQ(ledger.find(QStringLiteral("ftg-a"), QStringLiteral("file"), QStringLiteral("o1.xml"))->data,
              QStringLiteral("size=11"));
    ledger.close(first);
    ledger.closeAll(QStringLiteral("ftg-a"), QStringLiteral("mark"));
    EXPECT_TRUE(ledger.open(QStringLiteral("ftg-a")).isEmpty());
    EXPECT_EQ(ledger.open(QStringLiteral("ftg-b")).size(), 1);
}

TEST(IntentLedger, AbsentLedgerHasNothingOpenAndIsNotMadeByReading)
{
    QTemporaryDir dir;
    IntentLedger ledger(path(dir, "intents.db"));
    EXPECT_TRUE(ledger.open(QStringLiteral("x")).isEmpty());
    EXPECT_FALSE(ledger.find(QStringLiteral("x"), QStringLiteral("k"), QStringLiteral("y")));
    EXPECT_FALSE(ledger.exists());
    // Nor is any temporary file left beside it.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST(IntentLedger, BatchIsWholeOrNothing)
{
    QTemporaryDir dir;
    IntentLedger ledger(path(dir, "intents.db"));
    {
        IntentLedger::Batch batch(ledger);
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"), QString());
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), QString());
        // ends without commit, as when the run raises half way
    }
    EXPECT_TRUE(ledger.open(QStringLiteral("s")).isEmpty());
    {
        IntentLedger::Batch batch(ledger);
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"), QString());
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), QString());
        batch.commit();
    }
    IntentLedger again(ledger.fileName());
    EXPECT_EQ(again.open(QStringLiteral("s")).size(), 2);
}

// A file at the ledger's name that is no ledger is never taken for a fresh
// start, and a link is never written through.
TEST(IntentLedger, RefusesEmptyDamagedAndLinkedFiles)
{
    QTemporaryDir dir;
    const QString file = path(dir, "intents.db");
    const QString elsewhere = path(dir, "users-file.txt");
    struct Case {
        const char *name;
        std::function<void()> plant;
        const char *says;
    };
    const Case cases[] = {
        {"empty",
         [&] {
             QFile f(file);
             f.open(QIODevice::WriteOnly);
         },
         "tom"},
        {"garbage",
         [&] {
             QFile f(file);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(5000, '\x7f'));
         },
         ""},
        {"link", [&] { QFile::link(elsewhere, file); }, "länk"},
        {"dangling link", [&] { QFile::link(path(dir, "nowhere"), file); }, "länk"},
        {"link at its log",
         [&] {
             IntentLedger(file).record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"), QString());
             QFile::remove(file + QStringLiteral("-wal"));
             QFile::link(elsewhere, file + QStringLiteral("-wal"));
         },
         "länk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(dir.filePath(f));
        {
            QFile user(elsewhere);
            ASSERT_TRUE(user.open(QIODevice::WriteOnly));
            user.write("the user's own lines\n");
        }
        const ino_t before = inode(elsewhere);
        c.plant();
        IntentLedger ledger(file);
        const QString message =
            raised([&] { ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), QString()); });
        EXPECT_TRUE(message.contains(QStringLiteral("intents.db"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
        EXPECT_FALSE(raised([&] { ledger.open(QStringLiteral("s")); }).isEmpty());
        QFile user(elsewhere);
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), QByteArray("the user's own lines\n"));
        EXPECT_EQ(inode(elsewhere), before);
    }
}
