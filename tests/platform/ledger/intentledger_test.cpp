#include "platform/ledger/intentledger.h"
#include "platform/ledger/sqlitefile.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
                              IntentLedger::Fields().set(QStringLiteral("size"), 10));
        ledger.record(QStringLiteral("ftg-a"), QStringLiteral("mark"), QStringLiteral("4711"), IntentLedger::Fields());
        ledger.record(QStringLiteral("ftg-b"), QStringLiteral("file"), QStringLiteral("o1.xml"),
                      IntentLedger::Fields());
    }
    // A new run (a new object) sees what the last one left open.
    IntentLedger ledger(file);
    const auto open = ledger.open(QStringLiteral("ftg-a"));
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].id, first);
    EXPECT_EQ(open[0].fields.integer(QStringLiteral("size")), 10);
    EXPECT_EQ(ledger.open(QStringLiteral("ftg-a"), QStringLiteral("mark")).size(), 1);
    EXPECT_EQ(ledger.scopes(), (QStringList{QStringLiteral("ftg-a"), QStringLiteral("ftg-b")}));
    ASSERT_TRUE(ledger.find(QStringLiteral("ftg-b"), QStringLiteral("file"), QStringLiteral("o1.xml")));

    ledger.update(first, IntentLedger::Fields().set(QStringLiteral("size"), 11));
    EXPECT_EQ(ledger.find(QStringLiteral("ftg-a"), QStringLiteral("file"), QStringLiteral("o1.xml"))
                  ->fields.integer(QStringLiteral("size")),
              11);
    // A step noted without a sync of its own reads back the same.
    ledger.note(first, IntentLedger::Fields().set(QStringLiteral("size"), 12));
    EXPECT_EQ(IntentLedger(file)
                  .find(QStringLiteral("ftg-a"), QStringLiteral("file"), QStringLiteral("o1.xml"))
                  ->fields.integer(QStringLiteral("size")),
              12);
    ledger.close(first);
    ledger.closeAll(QStringLiteral("ftg-a"), QStringLiteral("mark"));
    EXPECT_TRUE(ledger.open(QStringLiteral("ftg-a")).isEmpty());
    EXPECT_EQ(ledger.open(QStringLiteral("ftg-b")).size(), 1);
}

// A step noted without a sync of its own is read back like an update, and
// is part of the batch it is noted in.
TEST(IntentLedger, ANotedStepReadsBackAndGoesWithItsBatch)
{
    QTemporaryDir dir;
    IntentLedger ledger(path(dir, "intents.db"));
    const qint64 id = ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"),
                                    IntentLedger::Fields().set(QStringLiteral("stage"), "placing"));
    {
        IntentLedger::Batch batch(ledger);
        ledger.note(id, IntentLedger::Fields().set(QStringLiteral("stage"), "lost"));
    }
    ledger.note(id, IntentLedger::Fields().set(QStringLiteral("stage"), "placed"));
    IntentLedger::release(ledger.fileName());
    const auto open = IntentLedger(ledger.fileName()).open(QStringLiteral("s"));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0].fields.text(QStringLiteral("stage")), QStringLiteral("placed"));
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
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"), IntentLedger::Fields());
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), IntentLedger::Fields());
        // ends without commit, as when the run raises half way
    }
    EXPECT_TRUE(ledger.open(QStringLiteral("s")).isEmpty());
    {
        IntentLedger::Batch batch(ledger);
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"), IntentLedger::Fields());
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), IntentLedger::Fields());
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
             IntentLedger(file).record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"),
                                       IntentLedger::Fields());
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
        const QString message = raised([&] {
            ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), IntentLedger::Fields());
        });
        EXPECT_TRUE(message.contains(QStringLiteral("intents.db"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
        EXPECT_FALSE(raised([&] { ledger.open(QStringLiteral("s")); }).isEmpty());
        QFile user(elsewhere);
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        EXPECT_EQ(user.readAll(), QByteArray("the user's own lines\n"));
        EXPECT_EQ(inode(elsewhere), before);
    }
}

// Whatever a name or value holds, an intent's fields read back as they were
// set, also by another run.
TEST(IntentLedger, FieldsReadBackExactly)
{
    QTemporaryDir dir;
    const QString file = path(dir, "intents.db");
    const QString odd = QStringLiteral("a\tb\nc;d%09e\r") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("\"\\{}");
    IntentLedger::Fields f;
    f.set(QStringLiteral("name"), odd)
        .set(QStringLiteral("empty"), QString())
        .set(QStringLiteral("big"), qint64(4611686018427387905LL))
        .set(QStringLiteral("negative"), qint64(-7))
        .set(QStringLiteral("real"), 0.1 + 0.2)
        .set(QStringLiteral("flag"), true)
        .setBytes(QStringLiteral("bytes"), QByteArray("\0\xff\t\n", 4));
    qint64 id = 0;
    {
        IntentLedger ledger(file);
        id = ledger.record(odd, QStringLiteral("k"), odd, f);
    }
    IntentLedger::release(file);
    IntentLedger ledger(file);
    const auto open = ledger.open(odd, QStringLiteral("k"));
    ASSERT_EQ(open.size(), 1);
    const IntentLedger::Intent &i = open.first();
    EXPECT_EQ(i.id, id);
    EXPECT_EQ(i.key, odd);
    EXPECT_FALSE(i.legacy);
    EXPECT_EQ(i.fields, f);
    EXPECT_EQ(i.fields.text(QStringLiteral("name")), odd);
    EXPECT_EQ(i.fields.integer(QStringLiteral("big")), 4611686018427387905LL);
    EXPECT_EQ(i.fields.integer(QStringLiteral("negative")), -7);
    EXPECT_EQ(i.fields.integer(QStringLiteral("missing")), -1);
    EXPECT_EQ(i.fields.real(QStringLiteral("real")), 0.1 + 0.2);
    EXPECT_TRUE(i.fields.flag(QStringLiteral("flag")));
    EXPECT_EQ(i.fields.bytes(QStringLiteral("bytes")), QByteArray("\0\xff\t\n", 4));
    EXPECT_TRUE(ledger.named(QStringLiteral("name")).contains(odd));
    EXPECT_FALSE(ledger.named(QStringLiteral("name")).contains(QStringLiteral("a")));

    // Data an earlier version wrote by hand is told apart and read by names.
    const qint64 old = ledger.recordOldForm(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("x"),
                                            QStringLiteral("/a/b.xml\tabc\textra"));
    const auto legacy = ledger.find(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("x"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->id, old);
    EXPECT_TRUE(legacy->legacy);
    const auto named =
        IntentLedger::Fields::fromSeparated(legacy->data, {QStringLiteral("target"), QStringLiteral("hash")});
    EXPECT_EQ(named.text(QStringLiteral("target")), QStringLiteral("/a/b.xml"));
    EXPECT_EQ(named.text(QStringLiteral("hash")), QStringLiteral("abc"));
    EXPECT_EQ(named.text(QStringLiteral("2")), QStringLiteral("extra"));
}

// The handles of one file share its connection; a ledger replaced under its
// name, or taken away, is found and never written through a stale one.
TEST(IntentLedger, HandlesShareOneConnectionAndNoticeAReplacedFile)
{
    QTemporaryDir dir;
    const QString file = path(dir, "intents.db");
    IntentLedger first(file);
    first.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"), IntentLedger::Fields());
    {
        IntentLedger second(file);
        IntentLedger::Batch batch(second);
        // The batch of one handle holds the other's changes too.
        first.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("b"), IntentLedger::Fields());
        // Dropped uncommitted: neither is kept.
        second.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("c"), IntentLedger::Fields());
    }
    EXPECT_EQ(first.open(QStringLiteral("s")).size(), 1);

    // Removed whole (by an operator): a new ledger is a new file.
    IntentLedger::release(file);
    for (const char *side : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(side));
    EXPECT_TRUE(first.open(QStringLiteral("s")).isEmpty());
    first.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d"), IntentLedger::Fields());
    EXPECT_EQ(IntentLedger(file).open(QStringLiteral("s")).size(), 1);

    // Its log taken away while it is used: an error, never a silent loss.
    QFile::remove(file + QStringLiteral("-wal"));
    EXPECT_TRUE(raised([&] {
                    first.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("e"), IntentLedger::Fields());
                }).contains(QStringLiteral("-wal")));
}

// Records one intent in the ledger KVL_LEDGER_HELPER names and ends: run
// by the test below as a process of its own.
TEST(IntentLedger, HelperRecordsOneIntent)
{
    const QString file = qEnvironmentVariable("KVL_LEDGER_HELPER");
    if (file.isEmpty())
        GTEST_SKIP() << "run by IntentLedger.AnotherProcessClosingTheLedgerLeavesThisConnectionWhole";
    IntentLedger(file).record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("other"),
                              IntentLedger::Fields());
}

// A program this one starts uses the ledger and closes it (sftprelay
// beside the host): the host's connection keeps its log and goes on.
TEST(IntentLedger, AnotherProcessClosingTheLedgerLeavesThisConnectionWhole)
{
    QTemporaryDir dir;
    const QString file = path(dir, "intents.db");
    IntentLedger ledger(file);
    ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("mine"), IntentLedger::Fields());
    // Another module of this process (a plug-in links its own copy of the
    // ledger) looks at the file before it connects: that must not drop the
    // locks this connection holds.
    QString why;
    EXPECT_EQ(ledger::checkKept(file, why), ledger::Presence::Present) << why.toStdString();
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVL_LEDGER_HELPER"), file);
    helper.setProcessEnvironment(env);
    helper.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                 {QStringLiteral("--gtest_filter=IntentLedger.HelperRecordsOneIntent")});
    ASSERT_TRUE(helper.waitForFinished(30000));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAll().toStdString();
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral("-wal")));
    EXPECT_EQ(raised([&] { EXPECT_EQ(ledger.open(QStringLiteral("s")).size(), 2); }), QString());
}

TEST(IntentLedger, ALogWithoutItsLedgerIsAnError)
{
    QTemporaryDir dir;
    const QString file = path(dir, "intents.db");
    {
        QFile wal(file + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        wal.write(QByteArray(4096, 'x'));
    }
    IntentLedger ledger(file);
    EXPECT_TRUE(raised([&] { ledger.open(QStringLiteral("s")); }).contains(QStringLiteral("-wal")));
    EXPECT_FALSE(raised([&] {
                     ledger.record(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("a"),
                                   IntentLedger::Fields());
                 }).isEmpty());
    EXPECT_FALSE(ledger.exists());
}

// The settle leaves what its check cannot decide open, and closes what its
// finish says is finished.
TEST(IntentLedger, SettleLeavesWhatCannotBeToldOpen)
{
    QTemporaryDir dir;
    IntentLedger ledger(path(dir, "intents.db"));
    for (const char *key : {"done", "not-done", "unknown", "kept"})
        ledger.record(QStringLiteral("s"), QStringLiteral("k"), QString::fromLatin1(key), IntentLedger::Fields());
    QStringList finished;
    const auto undecided = ledger.settle(
        QStringLiteral("s"), QStringLiteral("k"),
        [](const IntentLedger::Intent &i) -> IntentLedger::Evidence {
            if (i.key == QLatin1String("unknown"))
                return {IntentLedger::Verdict::CannotTell, QStringLiteral("nothing found")};
            return {i.key == QLatin1String("not-done") ? IntentLedger::Verdict::NotDone : IntentLedger::Verdict::Done,
                    QString()};
        },
        [&](const IntentLedger::Intent &i, IntentLedger::Verdict) {
            finished << i.key;
            return i.key != QLatin1String("kept");
        });
    EXPECT_EQ(finished, (QStringList{QStringLiteral("done"), QStringLiteral("not-done"), QStringLiteral("kept")}));
    ASSERT_EQ(undecided.size(), 1);
    EXPECT_EQ(undecided.first().intent.key, QStringLiteral("unknown"));
    EXPECT_EQ(undecided.first().why, QStringLiteral("nothing found"));
    QStringList open;
    for (const auto &i : ledger.open(QStringLiteral("s")))
        open << i.key;
    EXPECT_EQ(open, (QStringList{QStringLiteral("unknown"), QStringLiteral("kept")}));
}

// An earlier version's file is taken over only as a regular file of a
// bounded size, without blocking or following a link.
TEST(IntentLedger, OldFilesAreReadOnlyAsBoundedRegularFiles)
{
    QTemporaryDir dir;
    const QString user = path(dir, "user.txt");
    {
        QFile f(user);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a\tb\n");
    }
    const QString fifo = path(dir, "fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = path(dir, "zero");
    QFile::link(QStringLiteral("/dev/zero"), zero);
    const QString linked = path(dir, "linked");
    QFile::link(user, linked);
    const QString big = path(dir, "big");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2000, 'x'));
    }
    using State = IntentLedger::OldFile::State;
    EXPECT_EQ(IntentLedger::readOldFile(path(dir, "none"), 1000).state, State::Absent);
    for (const QString &refused : {fifo, zero, linked, big}) {
        SCOPED_TRACE(refused.toStdString());
        const IntentLedger::OldFile f = IntentLedger::readOldFile(refused, 1000);
        EXPECT_EQ(f.state, State::Refused);
        EXPECT_FALSE(f.why.isEmpty());
        EXPECT_TRUE(f.content.isEmpty());
    }
    const IntentLedger::OldFile f = IntentLedger::readOldFile(user, 1000);
    EXPECT_EQ(f.state, State::Read);
    EXPECT_EQ(f.content, QByteArray("a\tb\n"));

    // Put aside under a free name; the user's file is never replaced.
    {
        QFile f(user + QStringLiteral(".old"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    EXPECT_EQ(IntentLedger::putAside(user, QStringLiteral(".old")), user + QStringLiteral(".old.1"));
    EXPECT_FALSE(QFileInfo::exists(user));
    QFile kept(user + QStringLiteral(".old"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
}

TEST(IntentLedger, HasOneNameInItsFolder)
{
    EXPECT_EQ(IntentLedger::fileIn(QStringLiteral("/base/")), QStringLiteral("/base/intents.db"));
    EXPECT_EQ(IntentLedger::fileIn(QStringLiteral("/base")), QStringLiteral("/base/intents.db"));
}

// Each run newRun() starts has a number of its own, so that what a caller
// keeps for one run (a failure said once) ends with it.
TEST(IntentLedger, EachNewRunHasANumberOfItsOwn)
{
    const quint64 before = IntentLedger::runNumber();
    IntentLedger::newRun();
    const quint64 first = IntentLedger::runNumber();
    IntentLedger::newRun();
    EXPECT_GT(first, before);
    EXPECT_GT(IntentLedger::runNumber(), first);
}
