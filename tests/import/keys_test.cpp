// The known-key store, the key tables, document loading, the imported
// items, the file search and the small services of the import module.
#include "app/runguard.h"
#include "import/dmimport.h"
#include "import/documentkeydata.h"
#include "import/documentkeystore.h"
#include "import/keyhelperdm.h"
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using importtest::Recorder;

namespace {

QString raised(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("<nothing>");
}

TEST(KnownKeyStore, TypedKeysKeptLowerCased)
{
    TKeyHelperDM store;
    store.AddKnownKey(TKnownKey_Supplier, QStringLiteral("ABC"), QStringLiteral("Edit"));
    store.AddKnownKey(TKnownKey_Supplier, QStringLiteral("abc"), QStringLiteral("noedit")); // first option stays
    store.AddKnownKey(TKnownKey_Contacts, QStringLiteral("Abc"), QString());
    EXPECT_EQ(store.ValidKeys().RecordCount(), 2);

    struct Case {
        QString key;
        TKnownKeyType type;
        bool found;
        QString option;
    } cases[] = {
        {QStringLiteral("aBc"), TKnownKey_Supplier, true, QStringLiteral("Edit")},
        {QStringLiteral("ABC"), TKnownKey_Contacts, true, QString()},
        {QStringLiteral("abc"), TKnownKey_Pricelist, false, {}},
        {QStringLiteral("abd"), TKnownKey_Supplier, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(store.FindKnownKey(c.key, c.type), c.found);
        if (c.found) {
            EXPECT_EQ(store.ValidKeys().FieldByName(QStringLiteral("KEY_KEY_VALUE"))->AsString(),
                      QStringLiteral("abc"));
            EXPECT_EQ(store.ValidKeys().FieldByName(QStringLiteral("KEY_TYPE"))->AsString(),
                      QString::number(int(c.type)));
            EXPECT_EQ(store.GetOptionFor(c.key, c.type), c.option);
            EXPECT_EQ(store.GetVismaValue(c.key, c.type), QString()); // never stored
        } else {
            const QString text = QStringLiteral("Hittade inte nyckeln [") + c.key
                + QStringLiteral("] när den skulle uppdateras med vismanr");
            EXPECT_EQ(raised([&] { store.GetOptionFor(c.key, c.type); }), text);
            EXPECT_EQ(raised([&] { store.GetVismaValue(c.key, c.type); }), text);
            EXPECT_EQ(raised([&] { store.SetKnowVismaKeyValue(c.key, QStringLiteral("1"), c.type); }), text);
        }
    }
    store.SetKnowVismaKeyValue(QStringLiteral("ABC"), QStringLiteral("L201"), TKnownKey_Supplier);
    EXPECT_EQ(store.GetVismaValue(QStringLiteral("abc"), TKnownKey_Supplier), QStringLiteral("L201"));
    EXPECT_EQ(store.GetVismaValue(QStringLiteral("abc"), TKnownKey_Contacts), QString());
    store.Clear();
    EXPECT_FALSE(store.FindKnownKey(QStringLiteral("abc"), TKnownKey_Supplier));
}

using KeyState = TDocumentKeyStore::State;

QString numberOf(TDocumentKeyStore &store, const char *key, const char *kind = "order")
{
    const auto e = store.find(QStringLiteral("/ftg"), QLatin1String(kind), QString::fromUtf8(key));
    return e ? e->number : QStringLiteral("<none>");
}

// Two runs share one store: a key one of them reserved is held against the
// other while that run lives, each sees the other's numbers at once, the
// later change of a key wins, and a key is one key whatever its letter case
// or Unicode form.
TEST(DocumentKeyStore, RunsShareOneEntryAKey)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString company = QStringLiteral("/ftg");
    const QString order = QStringLiteral("order");
    auto a = std::make_unique<TDocumentKeyStore>(file);
    TDocumentKeyStore b(file);
    EXPECT_FALSE(a->find(company, order, QStringLiteral("webb-1")));

    a->beginBatch();
    ASSERT_TRUE(a->reserve(company, order, QStringLiteral("Webb-1"), QString(), std::nullopt, nullptr));
    // Within a batch the reservation is committed with the record's intent.
    a->update(company, order, QStringLiteral("webb-1"), QString(), KeyState::Armed, QStringLiteral("hw=7"));
    // b meets a's intent: a lives, so b may not take the key.
    const auto held = b.find(company, order, QStringLiteral("WEBB-1"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->state, KeyState::Armed);
    EXPECT_EQ(held->data, QStringLiteral("hw=7"));
    EXPECT_TRUE(b.ownerAlive(held->owner));
    TDocumentKeyStore::Entry holder;
    EXPECT_FALSE(b.reserve(company, order, QStringLiteral("webb-1"), QString(), std::nullopt, &holder));
    EXPECT_EQ(holder.owner, a->runId());
    a->update(company, order, QStringLiteral("webb-1"), QStringLiteral("101"), KeyState::Written,
              QStringLiteral("f14=K1"));
    a->finish(company, order, QStringLiteral("webb-1"));
    // Within a batch the steps after an intent wait for the next commit; a
    // itself sees them at once.
    EXPECT_EQ(b.find(company, order, QStringLiteral("webb-1"))->state, KeyState::Armed);
    EXPECT_EQ(numberOf(*a, "webb-1"), QStringLiteral("101"));
    a->endBatch();
    EXPECT_EQ(numberOf(b, "webb-1"), QStringLiteral("101"));
    EXPECT_EQ(b.find(company, order, QStringLiteral("webb-1"))->state, KeyState::Done);
    EXPECT_EQ(b.claimant(company, order, QStringLiteral("101"), QStringLiteral("webb-2")), QStringLiteral("webb-1"));
    EXPECT_EQ(b.claimant(company, order, QStringLiteral("101"), QStringLiteral("Webb-1")), QString());

    // Composed and decomposed forms, and letter case, name one key; kinds differ.
    b.store(company, order, QStringLiteral("webb-\u00e9-2"), QStringLiteral("102"));
    EXPECT_EQ(numberOf(*a, "WEBB-E\u0301-2"), QStringLiteral("102"));
    EXPECT_EQ(numberOf(*a, "webb-\u00e9-2", "offer"), QStringLiteral("<none>"));
    b.store(company, order, QStringLiteral("webb-1"), QStringLiteral("201"));
    EXPECT_EQ(numberOf(*a, "webb-1"), QStringLiteral("201"));

    // A released reservation is gone; an armed one stays, with no owner.
    ASSERT_TRUE(a->reserve(company, order, QStringLiteral("webb-3"), QString(), std::nullopt, nullptr));
    ASSERT_TRUE(a->reserve(company, order, QStringLiteral("webb-4"), QString(), std::nullopt, nullptr));
    a->update(company, order, QStringLiteral("webb-4"), QString(), KeyState::Armed, QStringLiteral("hw=9"));
    a->release(company, order, QStringLiteral("webb-3"));
    a->release(company, order, QStringLiteral("webb-4"));
    EXPECT_FALSE(b.find(company, order, QStringLiteral("webb-3")));
    const auto armed = b.find(company, order, QStringLiteral("webb-4"));
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->state, KeyState::Armed);
    EXPECT_FALSE(b.ownerAlive(armed->owner));
    // An armed entry whose record the caller knows is written (its key is its number) goes.
    ASSERT_TRUE(a->reserve(company, order, QStringLiteral("9001"), QString(), std::nullopt, nullptr));
    a->update(company, order, QStringLiteral("9001"), QString(), KeyState::Armed, QStringLiteral("hw=9"));
    a->release(company, order, QStringLiteral("9001"), TDocumentKeyStore::Release::Written);
    EXPECT_FALSE(b.find(company, order, QStringLiteral("9001")));

    // A run that ended holds nothing: its reservation may be taken over.
    ASSERT_TRUE(a->reserve(company, order, QStringLiteral("webb-5"), QString(), std::nullopt, nullptr));
    const QString deadRun = a->runId();
    a.reset();
    const auto left = b.find(company, order, QStringLiteral("webb-5"));
    ASSERT_TRUE(left);
    EXPECT_FALSE(b.ownerAlive(deadRun));
    EXPECT_TRUE(b.reserve(company, order, QStringLiteral("webb-5"), QString(), left, nullptr));
    EXPECT_EQ(b.find(company, order, QStringLiteral("webb-5"))->owner, b.runId());
}

// A batch never keeps the store locked: another process reads it at once,
// and one that writes gets in within a moment (not after the busy timeout),
// and both go on taking turns.
TEST(DocumentKeyStore, ABatchGivesTheStoreUpToARunThatWaits)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString company = QStringLiteral("/ftg");
    const QString order = QStringLiteral("order");
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    // The other run is a process of its own, forked before this one has a store.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(10);
        int result = 0;
        // Not held: a plain connection that does not wait reads.
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (sqlite3_exec(db, "SELECT count(*) FROM entries", nullptr, nullptr, nullptr) != SQLITE_OK)
            result |= 1;
        sqlite3_close(db);
        QElapsedTimer t;
        t.start();
        try {
            TDocumentKeyStore b(file);
            b.store(company, order, QStringLiteral("telefon-1"), QStringLiteral("900"));
            if (!b.find(company, order, QStringLiteral("webb-0")))
                result |= 2;
        } catch (...) {
            result |= 4;
        }
        if (t.elapsed() > 3000)
            result |= 8;
        const char r = char(result);
        ::_exit(::write(done[1], &r, 1) == 1 ? 0 : 11);
    }
    TDocumentKeyStore a(file);
    a.beginBatch();
    const auto record = [&](int i) {
        const QString key = QStringLiteral("webb-%1").arg(i);
        ASSERT_TRUE(a.reserve(company, order, key, QString(), std::nullopt, nullptr));
        a.update(company, order, key, QString(), KeyState::Armed, QStringLiteral("hw=%1").arg(i));
        a.update(company, order, key, QString::number(100 + i), KeyState::Written, QString());
        a.finish(company, order, key);
    };
    record(0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    // Records keep coming while the other run waits, as in an import.
    char r = -1;
    QElapsedTimer t;
    t.start();
    for (int i = 1; !t.hasExpired(10000); ++i) {
        record(i);
        pollfd p{done[0], POLLIN, 0};
        if (::poll(&p, 1, 10) == 1) {
            ASSERT_EQ(::read(done[0], &r, 1), 1);
            break;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(r, 0) << "1: held, 2: not seen, 4: failed, 8: waited too long";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    record(100000);
    a.endBatch();
    EXPECT_EQ(numberOf(a, "telefon-1"), QStringLiteral("900"));
    EXPECT_EQ(numberOf(a, "webb-100000"), QStringLiteral("100100"));
    for (int fd : {go[0], go[1], done[0], done[1]})
        ::close(fd);
}

// Two runs whose connections are both open, as two instances importing
// into one company: while one imports a long file (claimed keys in its
// journal, reserved ones a commit each), the other's batches one after the
// other (a file each) read and write within moments, a record of the long
// run it waits for is in the store within moments, and so does the long
// run's next batch while the other's connection is still open; no lock of
// either is left for a third connection to meet.
TEST(DocumentKeyStore, ALongBatchNeverStallsAnotherRunsBatches)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString company = QStringLiteral("/ftg");
    const QString order = QStringLiteral("order");
    // A plain connection that does not wait, as a sqlite3 command: true when it reads.
    const auto readsAtOnce = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const bool read = sqlite3_exec(db, "SELECT count(*) FROM entries", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return read;
    };
    TDocumentKeyStore(file).store(company, order, QStringLiteral("gammal"), QStringLiteral("1"));
    // What the other run reports: its faults and the milliseconds its batches took.
    struct Report {
        int result = 0;
        qint64 ms = -1;
    };
    int go[2], done[2], end[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(end), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Report r;
        char c = 0;
        if (::read(go[0], &c, 1) != 1)
            ::_exit(10);
        try {
            // Open before its first batch, and open to its end.
            TDocumentKeyStore b(file);
            if (!b.find(company, order, QStringLiteral("gammal")))
                r.result |= 1;
            QElapsedTimer t;
            t.start();
            for (int batch = 1; batch <= 3; ++batch) {
                const QString key = QStringLiteral("telefon-%1").arg(batch);
                b.beginBatch();
                if (b.find(company, order, QStringLiteral("webb-0")) == std::nullopt)
                    r.result |= 1;
                if (batch == 2) {
                    b.claim(company, order, {key});
                    if (!b.takeClaim(company, order, key))
                        r.result |= 2;
                } else if (!b.reserve(company, order, key, QString(), std::nullopt, nullptr)) {
                    r.result |= 2;
                }
                b.update(company, order, key, QString(), KeyState::Armed, QStringLiteral("hw=1"));
                b.update(company, order, key, QString::number(900 + batch), KeyState::Written, QString());
                b.finish(company, order, key);
                b.endBatch();
            }
            r.ms = t.elapsed();
            // A record of the long run that this run waits for is in the
            // store within moments, not at the long run's end.
            std::optional<TDocumentKeyStore::Entry> e;
            QElapsedTimer w;
            w.start();
            while (!w.hasExpired(10000)
                   && (!(e = b.find(company, order, QStringLiteral("webb-1"))) || e->state != KeyState::Done))
                ::usleep(20000);
            if (!e || e->number != QStringLiteral("101"))
                r.result |= 16;
            if (!readsAtOnce())
                r.result |= 4;
            if (::write(done[1], &r, sizeof r) != sizeof r)
                ::_exit(11);
            // Open while the other run begins its next batch.
            if (::read(end[0], &c, 1) != 1)
                ::_exit(12);
        } catch (const Exception &e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.message()));
            r.result |= 8;
            if (::write(done[1], &r, sizeof r) != sizeof r)
                ::_exit(11);
        }
        ::_exit(0);
    }
    Report r{-1, -1};
    const auto finished = [&] {
        pollfd p{done[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && ::read(done[0], &r, sizeof r) == sizeof r;
    };
    TDocumentKeyStore a(file);
    // The long file: the first keys claimed at once, the others reserved a record each.
    constexpr int kClaimed = 5000;
    a.beginBatch();
    QStringList keys;
    for (int i = 0; i < kClaimed; ++i)
        keys << QStringLiteral("webb-%1").arg(i);
    a.claim(company, order, keys);
    const auto record = [&](int i) {
        const QString key = QStringLiteral("webb-%1").arg(i);
        if (!a.takeClaim(company, order, key)) {
            ASSERT_TRUE(a.reserve(company, order, key, QString(), std::nullopt, nullptr));
        }
        a.update(company, order, key, QString(), KeyState::Armed, QStringLiteral("hw=%1").arg(i));
        a.update(company, order, key, QString::number(100 + i), KeyState::Written, QString());
        a.finish(company, order, key);
    };
    record(0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    QElapsedTimer t;
    t.start();
    int last = 0;
    // A record takes its ERP write's time.
    while (!t.hasExpired(60000) && !finished()) {
        record(++last);
        ::usleep(5000);
    }
    a.endBatch();
    EXPECT_EQ(r.result, 0) << "1: not seen, 2: not reserved, 4: a lock left, 8: failed, 16: the record waited for";
    EXPECT_TRUE(r.ms >= 0 && r.ms < 10000) << r.ms << " ms: the other run waited for the long batch";

    // The next batch, while the other run's connection is open.
    QElapsedTimer next;
    next.start();
    a.beginBatch();
    a.claim(company, order, {QStringLiteral("webb-next")});
    ASSERT_TRUE(a.takeClaim(company, order, QStringLiteral("webb-next")));
    a.update(company, order, QStringLiteral("webb-next"), QStringLiteral("99"), KeyState::Done, QString());
    ASSERT_TRUE(a.reserve(company, order, QStringLiteral("webb-after"), QString(), std::nullopt, nullptr));
    a.update(company, order, QStringLiteral("webb-after"), QStringLiteral("98"), KeyState::Done, QString());
    a.endBatch();
    EXPECT_LT(next.elapsed(), 10000) << "the next batch waited for the other run's connection";
    EXPECT_TRUE(readsAtOnce());
    ASSERT_EQ(::write(end[1], "x", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int batch = 1; batch <= 3; ++batch)
        EXPECT_EQ(numberOf(a, qPrintable(QStringLiteral("telefon-%1").arg(batch))), QString::number(900 + batch));
    EXPECT_EQ(numberOf(a, qPrintable(QStringLiteral("webb-%1").arg(last))), QString::number(100 + last));
    EXPECT_EQ(numberOf(a, "webb-next"), QStringLiteral("99"));
    EXPECT_EQ(numberOf(a, "webb-after"), QStringLiteral("98"));
    EXPECT_TRUE(a.openEntries(company).isEmpty());
    for (int fd : {go[0], go[1], done[0], done[1], end[0], end[1]})
        ::close(fd);
}

// The keys a batch claims take their steps in the run's journal, not a
// commit each: a run killed in the middle leaves them there, and the next
// run that meets one of its entries takes the journal in first. Claims
// nothing took are free again at the batch's end.
TEST(DocumentKeyStore, AClaimedKeysStepsOutliveAKilledRunInItsJournal)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString journal = dir + QStringLiteral("/kvarnlink/runs/journal-1");
    const QString company = QStringLiteral("/ftg");
    const QString order = QStringLiteral("order");
    TDocumentKeyStore(file).store(company, order, QStringLiteral("webb-0"), QStringLiteral("100"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = 0;
        try {
            TDocumentKeyStore a(file);
            a.beginBatch();
            a.claim(company, order,
                    {QStringLiteral("webb-0"), QStringLiteral("Webb-1"), QStringLiteral("webb-2"),
                     QStringLiteral("webb-3"), QStringLiteral("webb-1")});
            // A key with an entry is not claimed; a claimed one is taken once.
            if (a.takeClaim(company, order, QStringLiteral("webb-0"))
                || !a.takeClaim(company, order, QStringLiteral("WEBB-1"))
                || a.takeClaim(company, order, QStringLiteral("webb-1")))
                result |= 1;
            a.update(company, order, QStringLiteral("webb-1"), QString(), KeyState::Armed, QStringLiteral("hw=1"));
            a.update(company, order, QStringLiteral("webb-1"), QStringLiteral("101"), KeyState::Written,
                     QStringLiteral("f14=K1\tand\nmore %;\U0001F600"));
            a.finish(company, order, QStringLiteral("webb-1"));
            if (!a.takeClaim(company, order, QStringLiteral("webb-2")))
                result |= 2;
            a.update(company, order, QStringLiteral("webb-2"), QString(), KeyState::Armed, QStringLiteral("hw=101"));
            // Another view of the store sees the claims as reservations only.
            TDocumentKeyStore b(file);
            const auto seen = b.find(company, order, QStringLiteral("webb-1"));
            if (!seen || seen->state != KeyState::Reserved || !b.ownerAlive(seen->owner))
                result |= 4;
        } catch (...) {
            result |= 8;
        }
        if (result != 0)
            ::_exit(result);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status)
                                     << " (1: claims, 2: second claim, 4: seen as more, 8: raised)";
    EXPECT_GT(QFileInfo(journal).size(), 0);

    TDocumentKeyStore c(file);
    const auto written = c.find(company, order, QStringLiteral("webb-1"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->state, KeyState::Done);
    EXPECT_EQ(written->number, QStringLiteral("101"));
    EXPECT_EQ(written->data, QStringLiteral("f14=K1\tand\nmore %;\U0001F600"));
    // The journal was taken in whole, and emptied.
    EXPECT_EQ(QFileInfo(journal).size(), 0);
    const auto armed = c.find(company, order, QStringLiteral("webb-2"));
    ASSERT_TRUE(armed);
    EXPECT_EQ(armed->state, KeyState::Armed);
    EXPECT_EQ(armed->data, QStringLiteral("hw=101"));
    EXPECT_FALSE(c.ownerAlive(armed->owner));
    // The claim no record took is a dead run's reservation.
    const auto reserved = c.find(company, order, QStringLiteral("webb-3"));
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->state, KeyState::Reserved);
    EXPECT_EQ(c.openEntries(company).size(), 2);

    // A batch that ends frees what it claimed and did not take, and its
    // journal is empty for the next run.
    c.beginBatch();
    c.claim(company, order, {QStringLiteral("webb-4"), QStringLiteral("webb-5")});
    ASSERT_TRUE(c.takeClaim(company, order, QStringLiteral("webb-4")));
    c.update(company, order, QStringLiteral("webb-4"), QString(), KeyState::Armed, QStringLiteral("hw=1"));
    EXPECT_GT(QFileInfo(journal).size(), 0);
    c.update(company, order, QStringLiteral("webb-4"), QStringLiteral("104"), KeyState::Done, QString());
    c.endBatch();
    EXPECT_EQ(QFileInfo(journal).size(), 0);
    EXPECT_EQ(numberOf(c, "webb-4"), QStringLiteral("104"));
    EXPECT_FALSE(c.find(company, order, QStringLiteral("webb-5")));
}

// A journal whose last line was cut short, or that holds a line that does
// not read, is kept as it is, and the keys it may have moved on (its lines'
// and every open entry of the run that wrote it) wait for the operator;
// other keys go on, and a run that journals takes another slot. Mended, it
// is taken in as any journal.
TEST(DocumentKeyStore, ADamagedJournalIsKeptAndItsKeysWait)
{
    const QString company = QStringLiteral("/ftg");
    const QString order = QStringLiteral("order");
    // Where the journal is cut (or which line is spoiled), from its whole form.
    const struct {
        const char *what;
        std::function<QByteArray(const QByteArray &)> damage;
    } cases[] = {
        {"inside the last line's last field", [](const QByteArray &j) { return j.left(j.size() - 3); }},
        {"inside the last line's first field",
         [](const QByteArray &j) { return j.left(j.lastIndexOf('\n', j.size() - 2) + 6); }},
        {"right after a tab of the last line",
         [](const QByteArray &j) {
             const qsizetype last = j.lastIndexOf('\n', j.size() - 2) + 1;
             return j.left(j.indexOf("\twebb-2", last) + 1);
         }},
        {"inside the first line's first field", [](const QByteArray &j) { return j.left(5); }},
        {"a line that does not read",
         [](const QByteArray &j) {
             QByteArray spoiled = j;
             spoiled.insert(j.indexOf('\n') + 1, "inte\ten rad\n");
             return spoiled;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = kvltest::makeTempDir(QStringLiteral("keyjournal"));
        const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
        const QString journal = dir + QStringLiteral("/kvarnlink/runs/journal-1");
        TDocumentKeyStore(file).store(company, order, QStringLiteral("webb-0"), QStringLiteral("100"));
        // A run claims three keys, writes webb-1 (done) and arms webb-2, and is killed.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                TDocumentKeyStore a(file);
                a.beginBatch();
                a.claim(company, order, {QStringLiteral("webb-1"), QStringLiteral("webb-2"), QStringLiteral("webb-3")});
                a.takeClaim(company, order, QStringLiteral("webb-1"));
                a.update(company, order, QStringLiteral("webb-1"), QString(), KeyState::Armed,
                         QStringLiteral("hw=100"));
                a.update(company, order, QStringLiteral("webb-1"), QStringLiteral("101"), KeyState::Written, QString());
                a.finish(company, order, QStringLiteral("webb-1"));
                a.takeClaim(company, order, QStringLiteral("webb-2"));
                a.update(company, order, QStringLiteral("webb-2"), QString(), KeyState::Armed,
                         QStringLiteral("hw=101"));
            } catch (...) {
                ::_exit(1);
            }
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const QByteArray whole = kvltest::readFile(journal);
        ASSERT_TRUE(whole.endsWith('\n') && whole.count('\n') == 4) << whole.constData();
        const QByteArray damaged = c.damage(whole);
        kvltest::writeFile(journal, damaged);

        {
            TDocumentKeyStore b(file);
            EXPECT_EQ(b.openEntries(company).size(), 3);
            EXPECT_EQ(kvltest::readFile(journal), damaged);
            const QStringList said = b.damagedJournals();
            ASSERT_EQ(said.size(), 1);
            EXPECT_TRUE(said[0].contains(journal)) << said[0].toStdString();
            for (const char *key : {"webb-1", "webb-2", "webb-3"}) {
                EXPECT_TRUE(said[0].contains(QStringLiteral("order [%1]").arg(QLatin1String(key))))
                    << said[0].toStdString();
                const QString text = b.damaged(company, order, QString::fromLatin1(key).toUpper());
                EXPECT_TRUE(text.contains(journal) && text.contains(QStringLiteral("Kontrollera i Visma")))
                    << key << ": " << text.toStdString();
            }
            // What the journal's lines say is not taken in.
            EXPECT_EQ(b.find(company, order, QStringLiteral("webb-1"))->state, KeyState::Reserved);
            EXPECT_EQ(b.damaged(company, order, QStringLiteral("webb-0")), QString());
            EXPECT_EQ(numberOf(b, "webb-0"), QStringLiteral("100"));
            // A run that journals takes the next slot and leaves this one as it is.
            b.beginBatch();
            b.claim(company, order, {QStringLiteral("webb-7")});
            ASSERT_TRUE(b.takeClaim(company, order, QStringLiteral("webb-7")));
            b.update(company, order, QStringLiteral("webb-7"), QString(), KeyState::Armed, QStringLiteral("hw=1"));
            b.update(company, order, QStringLiteral("webb-7"), QStringLiteral("107"), KeyState::Done, QString());
            b.endBatch();
            EXPECT_EQ(kvltest::readFile(journal), damaged);
            EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/kvarnlink/runs/journal-2")));
            EXPECT_EQ(numberOf(b, "webb-7"), QStringLiteral("107"));
            EXPECT_EQ(b.find(company, order, QStringLiteral("webb-2"))->state, KeyState::Reserved);
        }

        // The operator mends it: the spoiled line goes, or the cut one.
        const QByteArray mended = damaged.size() > whole.size() ? whole : damaged.left(damaged.lastIndexOf('\n') + 1);
        kvltest::writeFile(journal, mended);
        TDocumentKeyStore d(file);
        d.openEntries(company);
        EXPECT_TRUE(d.damagedJournals().isEmpty());
        EXPECT_EQ(d.damaged(company, order, QStringLiteral("webb-2")), QString());
        EXPECT_EQ(QFileInfo(journal).size(), 0);
        if (mended.count('\n') >= 3) {
            EXPECT_EQ(numberOf(d, "webb-1"), QStringLiteral("101"));
        }
    }
}

// A store is made only where neither it nor its runs' folder is: the runs'
// folder is made after the store, so one found without the store is what a
// kept store left, and an error as a store cut to nothing is.
TEST(DocumentKeyStore, AStoreGoneBesideItsRunsFolderIsAnError)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keygone"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString runs = dir + QStringLiteral("/kvarnlink/runs");
    const QString company = QStringLiteral("/ftg");
    {
        TDocumentKeyStore first(file);
        first.beginBatch();
        ASSERT_TRUE(first.reserve(company, QStringLiteral("order"), QStringLiteral("webb-1"), QString(), std::nullopt,
                                  nullptr));
        first.update(company, QStringLiteral("order"), QStringLiteral("webb-1"), QStringLiteral("101"), KeyState::Done,
                     QString());
        first.endBatch();
    }
    ASSERT_TRUE(QFileInfo(runs).isDir());
    // As a run left it (its wait file), and emptied.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "runs empty" : "runs as left");
        for (const QString &name : QDir(dir + QStringLiteral("/kvarnlink")).entryList(QDir::Files))
            QFile::remove(dir + QStringLiteral("/kvarnlink/") + name);
        if (empty) {
            QDir(runs).removeRecursively();
            QDir().mkpath(runs);
        }
        TDocumentKeyStore store(file);
        EXPECT_TRUE(store.present());
        const QString text = raised([&] { store.find(company, QStringLiteral("order"), QStringLiteral("webb-1")); });
        EXPECT_TRUE(text.contains(QStringLiteral("kan inte läsas")) && text.contains(runs)) << text.toStdString();
        EXPECT_EQ(raised([&] { store.openEntries(company); }), text);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    // With neither there, the company starts without keys.
    QDir(runs).removeRecursively();
    TDocumentKeyStore fresh(file);
    EXPECT_FALSE(fresh.present());
    EXPECT_FALSE(fresh.find(company, QStringLiteral("order"), QStringLiteral("webb-1")));
    EXPECT_TRUE(QFileInfo::exists(file));
}

// An import settles what dead runs left before it writes; it looks again
// whenever another run committed since, or when an entry of another run
// (alive then, perhaps dead now) was open the last time.
TEST(DocumentKeyStore, NothingOpenHoldsOnlyUntilAnotherRunCommits)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString company = QStringLiteral("/ftg");
    const QString order = QStringLiteral("order");
    TDocumentKeyStore a(file);
    EXPECT_FALSE(a.nothingOpenSince(company)); // never looked
    a.store(company, order, QStringLiteral("webb-0"), QStringLiteral("100"));
    EXPECT_TRUE(a.openEntries(company).isEmpty());
    EXPECT_TRUE(a.nothingOpenSince(company));
    EXPECT_FALSE(a.nothingOpenSince(QStringLiteral("/annat")));
    // Its own entries do not count.
    ASSERT_TRUE(a.reserve(company, order, QStringLiteral("webb-1"), QString(), std::nullopt, nullptr));
    EXPECT_EQ(a.openEntries(company).size(), 1);
    EXPECT_TRUE(a.nothingOpenSince(company));
    {
        TDocumentKeyStore b(file);
        ASSERT_TRUE(b.reserve(company, order, QStringLiteral("webb-2"), QString(), std::nullopt, nullptr));
        b.update(company, order, QStringLiteral("webb-2"), QString(), KeyState::Armed, QStringLiteral("hw=1"));
        EXPECT_FALSE(a.nothingOpenSince(company));
        EXPECT_EQ(a.openEntries(company).size(), 2);
        EXPECT_FALSE(a.nothingOpenSince(company)); // b's entry is open
    }
    // b ended with its intent armed: nothing was written, yet a looks again.
    EXPECT_FALSE(a.nothingOpenSince(company));
    EXPECT_EQ(a.openEntries(company).size(), 2);
}

// A store of an earlier version kept its open entries among the done ones:
// they become the open entries they were, armed data and owner included.
TEST(DocumentKeyStore, AnEarlierStoresOpenEntriesStayOpen)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore"));
    QDir().mkpath(dir + QStringLiteral("/kvarnlink"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE entries(company TEXT NOT NULL, kind TEXT NOT NULL, key TEXT NOT NULL,"
                           " number TEXT NOT NULL DEFAULT '', state INTEGER NOT NULL, owner TEXT NOT NULL DEFAULT '',"
                           " data TEXT NOT NULL DEFAULT '', PRIMARY KEY(company, kind, key)) WITHOUT ROWID;"
                           "CREATE INDEX entries_number ON entries(company, kind, number);"
                           "CREATE INDEX entries_open ON entries(company, state) WHERE state<=1;"
                           "CREATE TABLE home(company TEXT NOT NULL); INSERT INTO home VALUES('/ftg');"
                           "INSERT INTO entries VALUES('/ftg', 'order', 'webb-1', '17', 3, '', 'f14=K1');"
                           "INSERT INTO entries VALUES('/ftg', 'order', 'webb-2', '', 1, '1-00000000000000aa',"
                           " 'v=2&hw=17');"
                           "INSERT INTO entries VALUES('/ftg', 'order', 'webb-3', '', 0, '1-00000000000000aa', '');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    TDocumentKeyStore store(file);
    const auto open = store.openEntries(QStringLiteral("/ftg"));
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].key, QStringLiteral("webb-2"));
    EXPECT_EQ(open[0].entry.state, KeyState::Armed);
    EXPECT_EQ(open[0].entry.data, QStringLiteral("v=2&hw=17"));
    EXPECT_EQ(open[0].entry.owner, QStringLiteral("1-00000000000000aa"));
    EXPECT_EQ(open[1].entry.state, KeyState::Reserved);
    EXPECT_EQ(numberOf(store, "webb-1"), QStringLiteral("17"));
    EXPECT_EQ(store.claimant(QStringLiteral("/ftg"), QStringLiteral("order"), QStringLiteral("17"), QString()),
              QStringLiteral("webb-1"));
    // Settled as before: the armed one written, the reserved one dropped.
    store.update(QStringLiteral("/ftg"), QStringLiteral("order"), QStringLiteral("webb-2"), QStringLiteral("18"),
                 KeyState::Written, QString());
    EXPECT_TRUE(store.drop(QStringLiteral("/ftg"), QStringLiteral("order"), QStringLiteral("webb-3"), open[1].entry));
    EXPECT_TRUE(store.openEntries(QStringLiteral("/ftg")).isEmpty());
    EXPECT_EQ(numberOf(store, "webb-2"), QStringLiteral("18"));
    EXPECT_EQ(store.find(QStringLiteral("/ftg"), QStringLiteral("order"), QStringLiteral("webb-3")), std::nullopt);
}

// A company folder moved or copied with its store keeps its keys: the
// entries of the path the store last served become the new path's, an entry
// the new path has already wins, and other companies' entries stay theirs.
// A store that never recorded its path takes the path with the most entries.
TEST(DocumentKeyStore, AMovedCompanyKeepsItsKeys)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keystore-moved"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString order = QStringLiteral("order");
    const QString oldPath = QStringLiteral("/srv/ftg"), newPath = QStringLiteral("/data/ftg"),
                  other = QStringLiteral("/srv/annat");
    {
        TDocumentKeyStore before(file);
        before.store(oldPath, order, QStringLiteral("webb-1"), QStringLiteral("101"));
        before.store(oldPath, order, QStringLiteral("webb-2"), QStringLiteral("102"));
        before.store(other, order, QStringLiteral("webb-1"), QStringLiteral("901"));
    }
    {
        // Never recorded its path: the path with the most entries was its company's.
        TDocumentKeyStore moved(file);
        moved.store(newPath, order, QStringLiteral("webb-2"), QStringLiteral("202"));
        moved.settleHome(newPath);
        EXPECT_EQ(moved.find(newPath, order, QStringLiteral("webb-2"))->number, QStringLiteral("202"));
        // webb-1 stays under the old path: the new one already had entries of its own.
        EXPECT_FALSE(moved.find(newPath, order, QStringLiteral("webb-1")));
    }
    const QString copied = QStringLiteral("/backup/ftg");
    {
        TDocumentKeyStore again(file);
        again.settleHome(newPath); // the recorded path: nothing moves
        EXPECT_EQ(again.find(newPath, order, QStringLiteral("webb-2"))->number, QStringLiteral("202"));
        again.store(newPath, order, QStringLiteral("webb-3"), QStringLiteral("203"));
    }
    TDocumentKeyStore restored(file);
    restored.settleHome(copied);
    EXPECT_EQ(restored.find(copied, order, QStringLiteral("webb-2"))->number, QStringLiteral("202"));
    EXPECT_EQ(restored.find(copied, order, QStringLiteral("webb-3"))->number, QStringLiteral("203"));
    EXPECT_FALSE(restored.find(newPath, order, QStringLiteral("webb-3")));
    EXPECT_EQ(restored.find(other, order, QStringLiteral("webb-1"))->number, QStringLiteral("901"));
}

// A store is made whole or not at all; one that is there but empty, no
// database, without its table or a link is an error naming it, never a new
// store, and so is the log of a store without the store.
TEST(DocumentKeyStore, AKeptStoreThatCannotBeReadIsAnError)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keybroken"));
    const QString file = dir + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    const QString company = QStringLiteral("/ftg");
    {
        TDocumentKeyStore fresh(file);
        EXPECT_FALSE(fresh.present());
        fresh.store(company, QStringLiteral("order"), QStringLiteral("webb-1"), QStringLiteral("101"));
        EXPECT_TRUE(fresh.present());
    }
    EXPECT_EQ(
        QDir(dir + QStringLiteral("/kvarnlink")).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".ny-")),
        QStringList());
    EXPECT_TRUE(kvltest::readFile(file).startsWith("SQLite format 3"));
    const QByteArray kept = kvltest::readFile(file);
    const struct {
        const char *what;
        std::function<void()> damage;
        const char *says;
    } cases[] = {
        {"empty", [&] { kvltest::writeFile(file, QByteArray()); }, "filen är tom"},
        {"no database", [&] { kvltest::writeFile(file, "webb-1\t101\n"); }, "ingen nyckeldatabas"},
        {"no table",
         [&] {
             sqlite3 *db = nullptr;
             sqlite3_open(QFile::encodeName(file).constData(), &db);
             sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "tabellen med nycklarna saknas"},
        {"cut short", [&] { kvltest::writeFile(file, kept.left(100)); }, "kan inte läsas"},
        {"a log alone",
         [&] {
             QFile::remove(file);
             kvltest::writeFile(file + QStringLiteral("-wal"), "x");
         },
         "-wal finns"},
        {"a link",
         [&] {
             QFile::remove(file + QStringLiteral("-wal"));
             kvltest::writeFile(dir + QStringLiteral("/elsewhere.db"), kept);
             QFile::link(dir + QStringLiteral("/elsewhere.db"), file);
         },
         "länk"},
    };
    for (const auto &c : cases) {
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-shm"));
        c.damage();
        TDocumentKeyStore store(file);
        const QString text = raised([&] { store.find(company, QStringLiteral("order"), QStringLiteral("webb-1")); });
        EXPECT_TRUE(text.contains(file)) << c.what << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << c.what << ": " << text.toStdString();
    }
}

// The text store of an earlier version joins the company's store once: the
// last line of each key, and entries already in the store win; the file is
// kept under another name. One with a line cut short or that cannot be read
// is taken over only once it is mended: the line may have held the key of a
// record in the ERP.
TEST(DocumentKeyStore, AnEarlierTextStoreIsTakenOver)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("keytake"));
    const QString text = dir + QStringLiteral("/dokumentnycklar.txt");
    const QByteArray whole = "%2Fftg\torder\twebb-1\t101\n%2Fftg\torder\twebb-1\t111\n%2Fftg\tinvoice\twebb-f%092\t7\n"
                             "%2Fftg\torder\twebb-3\t103\n";
    TDocumentKeyStore store(dir + QStringLiteral("/ftg/kvarnlink/dokumentnycklar.db"));
    store.store(QStringLiteral("/ftg"), QStringLiteral("order"), QStringLiteral("webb-3"), QStringLiteral("303"));
    for (const QByteArray &damaged : {whole + "%2Fftg\torder\twebb-9", whole + "%2Fftg\torder\twebb-9\n"}) {
        kvltest::writeFile(text, damaged);
        try {
            store.takeOver(text);
            ADD_FAILURE() << "taken over: " << damaged.constData();
        } catch (const Exception &e) {
            EXPECT_TRUE(e.message().contains(text)) << e.message().toStdString();
        }
        EXPECT_EQ(numberOf(store, "webb-1"), QStringLiteral("<none>"));
        EXPECT_EQ(kvltest::readFile(text), damaged);
    }
    kvltest::writeFile(text, whole);
    store.takeOver(text);
    EXPECT_EQ(numberOf(store, "webb-1"), QStringLiteral("111"));
    EXPECT_EQ(numberOf(store, "webb-f\t2", "invoice"), QStringLiteral("7"));
    EXPECT_EQ(numberOf(store, "webb-3"), QStringLiteral("303"));
    EXPECT_FALSE(QFileInfo::exists(text));
    EXPECT_TRUE(QFileInfo::exists(text + QStringLiteral(".flyttad")));
    store.takeOver(text); // nothing left to take
    EXPECT_EQ(numberOf(store, "webb-1"), QStringLiteral("111"));
}

// The entry data keeps the form stores already hold: pairs joined by '&',
// values percent-encoded (UTF-8, upper-case hex) but for the unreserved
// characters, so that an entry written by one version reads back in another.
TEST(DocumentKeyStore, EntryDataKeepsItsStoredForm)
{
    const keydata::EntryData data{{QStringLiteral("v"), QStringLiteral("2")},
                                  {QStringLiteral("h27"), QStringLiteral("Bänk 7 & co/=x~_.-")},
                                  {QStringLiteral("r0.14"), QStringLiteral("€ \U0001F600")},
                                  {QStringLiteral("nr"), QString()}};
    const QString text = keydata::encode(data);
    EXPECT_EQ(text, QStringLiteral("v=2&h27=B%C3%A4nk%207%20%26%20co%2F%3Dx~_.-&r0.14=%E2%82%AC%20%F0%9F%98%80&nr="));
    QStringList expected;
    for (const auto &[name, value] : data)
        expected << name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    EXPECT_EQ(text, expected.join(QLatin1Char('&')));
    const QHash<QString, QString> back = keydata::decode(text);
    for (const auto &[name, value] : data)
        EXPECT_EQ(back.value(name), value) << qPrintable(name);
}

// One encoding serves the entries' data and the journals' fields: whatever
// a value holds (the separators of either, '%', text outside the BMP) it
// reads back as it was, the data's form holds printable ASCII only and a
// journal's field no separator. A journal line an earlier build wrote (raw
// UTF-8) reads back too; data with raw bytes is passed over.
TEST(DocumentKeyStore, StoredTextsReadBackWhateverTheyHold)
{
    using keydata::Keep;
    const QString values[] = {QString(),
                              QStringLiteral("K1001"),
                              QStringLiteral("a=b&c=d"),
                              QStringLiteral("tab\there"),
                              QStringLiteral("new\nline\r\n"),
                              QStringLiteral("semi;colon;"),
                              QStringLiteral("100% %41 %"),
                              QStringLiteral("Bänk \U0001F600 utanför BMP"),
                              QStringLiteral("=\t\n;%&\r\U0001F600")};
    for (const QString &v : values) {
        SCOPED_TRACE(v.toStdString());
        const QString data = keydata::encode({{QStringLiteral("f14"), v}, {QStringLiteral("r0.2"), v}});
        EXPECT_TRUE(std::all_of(data.cbegin(), data.cend(), [](QChar c) { return c > u' ' && c < u'\x7f'; }));
        const QHash<QString, QString> back = keydata::decode(data);
        EXPECT_EQ(back.size(), 2);
        EXPECT_EQ(back.value(QStringLiteral("f14")), v);
        EXPECT_EQ(back.value(QStringLiteral("r0.2")), v);
        const QByteArray field = keydata::escape(v, Keep::AllButSeparators);
        EXPECT_FALSE(field.contains('\t') || field.contains('\n') || field.contains('\r'));
        EXPECT_EQ(keydata::unescape(field, Keep::AllButSeparators), v);
        bool ok = false;
        EXPECT_EQ(keydata::unescape(keydata::escape(v, Keep::Unreserved), Keep::Unreserved, &ok), v);
        EXPECT_TRUE(ok);
    }
    // The journal's form escapes its separators and '%' only.
    EXPECT_EQ(keydata::escape(QStringLiteral("f14=K1\tand\nmore %;\U0001F600"), Keep::AllButSeparators),
              QByteArray("f14=K1%09and%0Amore %25;\xF0\x9F\x98\x80"));
    EXPECT_EQ(keydata::unescape("Bänk;1", Keep::AllButSeparators), QStringLiteral("Bänk;1"));
    EXPECT_FALSE(keydata::decode(QStringLiteral("f14=Bänk&h1=ok")).contains(QStringLiteral("f14")));
    EXPECT_FALSE(keydata::decode(QStringLiteral("f14=%FF&h1=ok")).contains(QStringLiteral("f14")));
    EXPECT_EQ(keydata::decode(QStringLiteral("f14=Bänk&h1=ok")).value(QStringLiteral("h1")), QStringLiteral("ok"));
}

TEST(KeyTables, RegisterLowerCasedAndFindIgnoringCase)
{
    TClientDataSet t;
    keytable::CreateKeyTable(t, QStringLiteral("i1"));
    keytable::Register(t, QStringLiteral("Kund-Å1"), QStringLiteral("autocreate"));
    keytable::Register(t, QStringLiteral("KUND-å1"), QStringLiteral("noedit")); // only KEY_IN_TREE again
    keytable::Register(t, QString(), QStringLiteral("edit"));                   // nothing
    ASSERT_EQ(t.RecordCount(), 1);
    ASSERT_TRUE(keytable::Locate(t, QStringLiteral("kund-Å1")));
    EXPECT_EQ(t.FieldByName(QStringLiteral("KEY_KEY_VALUE"))->AsString(), QStringLiteral("kund-å1"));
    EXPECT_EQ(t.FieldByName(QStringLiteral("KEY_OPTION"))->AsString(), QStringLiteral("autocreate"));
    EXPECT_TRUE(t.FieldByName(QStringLiteral("KEY_IN_TREE"))->AsBoolean());
    EXPECT_FALSE(t.FieldByName(QStringLiteral("KEY_IN_VISMA"))->AsBoolean());

    keytable::StoreVismaKeyValue(t, QStringLiteral("KUND-Å1"), QStringLiteral("K1001"), QString());
    EXPECT_EQ(keytable::VismaValue(t, QStringLiteral("kund-å1")), QStringLiteral("K1001"));
    EXPECT_EQ(raised([&] { keytable::StoreVismaKeyValue(t, QStringLiteral("x"), QStringLiteral("1"), QString()); }),
              QStringLiteral("Hittade inte nyckeln [x] när den skulle uppdateras med vismanr"));
    // A key longer than a row holds is refused, not cut to match nothing later.
    const QString longKey = QString(256, QLatin1Char('k'));
    keytable::Register(t, longKey, QString());
    EXPECT_TRUE(keytable::Locate(t, longKey));
    EXPECT_TRUE(raised([&] {
                    keytable::Register(t, longKey + QLatin1Char('2'), QString());
                }).startsWith(QStringLiteral("Nyckeln är längre än 256 tecken: ")));
    TKeyHelperDM store;
    EXPECT_NE(raised([&] { store.AddKnownKey(TKnownKey_Project, longKey + QLatin1Char('2'), QString()); }),
              QStringLiteral("<nothing>"));
    EXPECT_EQ(store.ValidKeys().RecordCount(), 0);
}

// The look-ups of a large table answer from what they read of it: every
// change of the table, by these functions or by any other hand, shows.
TEST(KeyTables, LookupsSeeEveryChangeOfALargeTable)
{
    TClientDataSet t;
    keytable::CreateKeyTable(t, QStringLiteral("i1"));
    constexpr int n = 200;
    const auto key = [](int i) { return QStringLiteral("Kund-%1").arg(i); };
    for (int i = 0; i < n; ++i)
        keytable::Register(t, key(i), QStringLiteral("opt%1").arg(i % 3));
    const auto value = [&](int i) {
        bool found = false;
        const QString v = keytable::VismaValue(t, key(i).toUpper(), &found);
        return found ? v : QStringLiteral("<none>");
    };
    const auto currentKey = [&] { return t.FieldByName(QStringLiteral("KEY_KEY_VALUE"))->AsString(); };
    for (int i = 0; i < n; ++i)
        keytable::StoreVismaKeyValue(t, key(i), QString::number(1000 + i), QString());
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(value(i), QString::number(1000 + i)) << i;
    for (int i : {0, 77, n - 1}) {
        ASSERT_TRUE(keytable::Locate(t, key(i)));
        EXPECT_EQ(currentKey(), key(i).toLower());
        EXPECT_EQ(keytable::Option(t, key(i)), QStringLiteral("opt%1").arg(i % 3));
    }
    EXPECT_FALSE(keytable::Locate(t, QStringLiteral("kund-x")));
    EXPECT_EQ(value(n), QStringLiteral("<none>"));

    // Written by another hand.
    ASSERT_TRUE(keytable::Locate(t, key(5)));
    t.Edit();
    t.FieldByName(QStringLiteral("KEY_VALUE_IN_VISMA"))->SetAsString(QStringLiteral("9005"));
    t.Post();
    EXPECT_EQ(value(5), QStringLiteral("9005"));
    ASSERT_TRUE(keytable::Locate(t, key(6)));
    t.Delete();
    EXPECT_EQ(value(6), QStringLiteral("<none>"));
    EXPECT_FALSE(keytable::Locate(t, key(6)));
    t.Append();
    t.FieldByName(QStringLiteral("KEY_KEY_VALUE"))->SetAsString(QStringLiteral("kund-new"));
    t.FieldByName(QStringLiteral("KEY_VALUE_IN_VISMA"))->SetAsString(QStringLiteral("7"));
    t.Post();
    EXPECT_EQ(keytable::VismaValue(t, QStringLiteral("KUND-NEW")), QStringLiteral("7"));
    // A row being edited is posted by the look-up, as the table's search does.
    ASSERT_TRUE(keytable::Locate(t, key(8)));
    t.Edit();
    t.FieldByName(QStringLiteral("KEY_VALUE_IN_VISMA"))->SetAsString(QStringLiteral("9008"));
    EXPECT_EQ(value(8), QStringLiteral("9008"));
    EXPECT_EQ(t.State(), dsBrowse);

    // Many asks between changes of another hand still see each change.
    for (int round = 0; round < 3; ++round) {
        for (int i = 10; i < 80; ++i)
            ASSERT_EQ(value(i), QString::number(1000 + i)) << i;
        ASSERT_TRUE(keytable::Locate(t, key(9)));
        t.Edit();
        t.FieldByName(QStringLiteral("KEY_VALUE_IN_VISMA"))->SetAsString(QString::number(round));
        t.Post();
        EXPECT_EQ(value(9), QString::number(round));
    }

    // Rows a filter hides are not found while it holds.
    t.SetFilter(TClientDataSet::FieldEquals(QStringLiteral("KEY_OPTION"), QStringLiteral("opt1")));
    t.SetFiltered(true);
    EXPECT_EQ(value(1), QStringLiteral("1001"));
    EXPECT_EQ(value(3), QStringLiteral("<none>"));
    t.SetFiltered(false);
    EXPECT_EQ(value(3), QStringLiteral("1003"));

    // Registered once the table was read: found, and the cursor on its row.
    keytable::Register(t, QStringLiteral("Sen-1"), QStringLiteral("late"));
    ASSERT_TRUE(keytable::Locate(t, key(0)));
    ASSERT_TRUE(keytable::Locate(t, QStringLiteral("SEN-1")));
    EXPECT_EQ(currentKey(), QStringLiteral("sen-1"));
    EXPECT_EQ(keytable::Option(t, QStringLiteral("sen-1")), QStringLiteral("late"));
    keytable::StoreVismaKeyValue(t, QStringLiteral("sen-1"), QStringLiteral("55"), QString());
    EXPECT_EQ(keytable::VismaValue(t, QStringLiteral("Sen-1")), QStringLiteral("55"));

    // Emptied, and made again.
    t.EmptyDataSet();
    EXPECT_EQ(value(0), QStringLiteral("<none>"));
    TClientDataSet other;
    keytable::CreateKeyTable(other, QStringLiteral("i1"));
    keytable::Register(other, key(0), QString());
    EXPECT_TRUE(keytable::Locate(other, key(0)));
    EXPECT_FALSE(keytable::Locate(t, key(0)));
}

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = kvltest::makeTempDir(QStringLiteral("mod"));
        imp.SetProgress(&rec);
        imp.Sleeper = [this](int ms) { sleeps << ms; };
        imp.ProcessMessages = [this] { sleeps << -1; };
    }
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir + QLatin1Char('/') + name;
        kvltest::writeFile(path, content);
        return path;
    }
    TKeyHelperDM keys;
    TDMImport imp;
    Recorder rec;
    QString dir;
    QList<int> sleeps;
};

TEST_F(Module, LoadXmlFailureLeavesNoDocument)
{
    const QByteArray good = "<?xml version=\"1.0\"?><doc><orders/></doc>";
    struct Case {
        const char *name;
        QByteArray content;
    } bad[] = {
        {"notxml", "hej hopp"},
        {"truncated", "<doc><orders><order>"},
        {"empty", ""},
        {"comments", "<!-- bara -->\n<!-- kommentarer -->"},
    };
    // Loaded whole and read record by record (a large file) alike.
    for (const qint64 from : {qint64(-1), qint64(0)})
        for (const Case &c : bad) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(from);
            imp.ReadRecordsFrom = from;
            rec.clear();
            ASSERT_TRUE(imp.LoadXML(file(QStringLiteral("good.xml"), good)));
            ASSERT_FALSE(imp.XMLDocument1.documentElement().isNull());
            keytable::Register(*imp.ValidCustomerKyes, QStringLiteral("k1"), QString());
            keytable::Register(*imp.ValidOrderKeys, QStringLiteral("o1"), QString());
            keys.AddKnownKey(TKnownKey_Supplier, QStringLiteral("s1"), QString());

            EXPECT_FALSE(imp.LoadXML(file(QString::fromLatin1(c.name), c.content)));
            ASSERT_EQ(rec.lines.size(), 1u) << rec.dump().toStdString();
            EXPECT_EQ(rec.lines[0].level, 2);
            EXPECT_TRUE(rec.lines[0].text.startsWith(QStringLiteral("Fel vid inläsning av XML-fil: ")))
                << rec.dump().toStdString();
            EXPECT_GT(rec.lines[0].text.size(), 30); // the parser's message follows
            // No earlier document stays loaded; the four tables and the store are empty.
            EXPECT_TRUE(imp.XMLDocument1.documentElement().isNull());
            EXPECT_TRUE(importframe::Section(imp.XMLDocument1, QStringLiteral("orders")).isNull());
            EXPECT_EQ(imp.ValidCustomerKyes->RecordCount(), 0);
            EXPECT_EQ(keys.ValidKeys().RecordCount(), 0);
            EXPECT_EQ(imp.ValidOrderKeys->RecordCount(), 1); // emptied by its own check only
            imp.ValidOrderKeys->EmptyDataSet();
        }
    EXPECT_FALSE(imp.LoadXML(dir + QStringLiteral("/missing.xml")));
    // XML from outside is data: no entity of a file is ever read into the document.
    const QString secret = file(QStringLiteral("secret.txt"), "hemligt");
    const bool loaded = imp.LoadXML(file(QStringLiteral("xxe.xml"),
                                         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://"
                                             + secret.toUtf8() + "\">]><r><orders>&x;</orders></r>"));
    if (loaded) {
        EXPECT_FALSE(imp.XMLDocument1.xml().contains(QStringLiteral("hemligt")));
    } else {
        EXPECT_TRUE(imp.XMLDocument1.documentElement().isNull());
    }
}

TEST_F(Module, ImportedItemsKeepOrderAndCutAtFifty)
{
    EXPECT_TRUE(imp.getImportedItems().isEmpty());
    const QString sixty(60, QLatin1Char('x'));
    imp.AddImportedItem(QStringLiteral("K1001"));
    imp.AddImportedItem(sixty);
    const QStringList expected{QStringLiteral("K1001"), QString(50, QLatin1Char('x'))};
    EXPECT_EQ(imp.getImportedItems(), expected);
    EXPECT_EQ(imp.getImportedItems(), expected); // reading keeps them
    imp.clearImportedItems(QStringLiteral("ignored"));
    EXPECT_TRUE(imp.getImportedItems().isEmpty());
}

TEST_F(Module, FindFilesListsRegularFilesSorted)
{
    file(QStringLiteral("b.xml"), "<a/>");
    file(QStringLiteral(".hidden.xml"), "<a/>");
    file(QStringLiteral("A.XML"), "<a/>");
    file(QStringLiteral("c.txt"), "x");
    file(QStringLiteral("Ö-order.xml"), "<a/>");
    QDir(dir).mkdir(QStringLiteral("folder.xml"));
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(dir + QStringLiteral("/link.xml")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo.xml")).constData(), 0600), 0);

    QStringList files{QStringLiteral("stale")};
    imp.FindFiles(QStringLiteral("*.xml"), files, 1, dir);
    const QString d = dir + QLatin1Char('/');
    EXPECT_EQ(files,
              (QStringList{d + QStringLiteral(".hidden.xml"), d + QStringLiteral("A.XML"), d + QStringLiteral("b.xml"),
                           d + QStringLiteral("Ö-order.xml")}));
    EXPECT_TRUE(rec.has(QStringLiteral("Använder path: ") + d, 1)) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(3), 2) << rec.dump().toStdString(); // the link and the FIFO are left

    imp.FindFiles(QStringLiteral("*.xml"), files, 1, dir + QStringLiteral("/nothere"));
    EXPECT_TRUE(files.isEmpty());
    files << QStringLiteral("stale");
    EXPECT_EQ(raised([&] { imp.FindFiles(QStringLiteral("*.*"), files, -1, QString()); }),
              QStringLiteral("FindFiles:: Angav standardmapp, men har ej angivet varken import eller export"));
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(Module, WaitProcessingMessagesStepsAndHoldsTheRunGuard)
{
    struct Case {
        int total, step;
        QList<int> expected; // sleeps, -1 for a pump
    } cases[] = {
        {0, 250, {}},
        {500, 250, {250, -1, 250}},
        {3000, 250, {250, -1, 250, -1, 250, -1, 250, -1, 250, -1, 250, -1,
                     250, -1, 250, -1, 250, -1, 250, -1, 250, -1, 250}},
        {600, 250, {250, -1, 250, -1, 100}},
    };
    for (const Case &c : cases) {
        sleeps.clear();
        imp.WaitProcessingMessages(c.total, c.step);
        EXPECT_EQ(sleeps, c.expected) << c.total;
    }
    // While events are processed no second run can begin.
    bool refused = false;
    imp.ProcessMessages = [&] { refused = !TRunGuard::instance().tryBegin(QStringLiteral("rule")); };
    imp.WaitProcessingMessages(500, 250);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(TRunGuard::instance().isRunning());
}

TEST(ImportServices, NumberTextUsesThePointOnly)
{
    struct Case {
        const char *text;
        bool number;
        double value;
    } cases[] = {
        {"12.5", true, 12.5}, {"-3", true, -3},    {"45658.25", true, 45658.25},
        {"1e3", true, 1000},  {".5", true, 0.5},   {"12,5", false, 0},
        {"abc", false, 0},    {"", false, 0},      {" 12", false, 0},
        {"12 ", false, 0},    {"1 000", false, 0}, {"inf", false, 0},
        {"nan", false, 0},    {"1e999", false, 0}, {"0x10", false, 0},
    };
    for (const Case &c : cases) {
        double v = -1;
        EXPECT_EQ(TDMImport::IsNumberText(QString::fromLatin1(c.text)), c.number) << c.text;
        EXPECT_EQ(TDMImport::TextToNumber(QString::fromLatin1(c.text), v), c.number) << c.text;
        if (c.number) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ImportServices, OrderDocumentKeyPrefersTheNumber)
{
    xml::XmlDocument doc;
    doc.loadXml(QStringLiteral("<r><h1 key=' k1 '><OOI_HEAD_DOCUMENT_NUMBER> 17 </OOI_HEAD_DOCUMENT_NUMBER></h1>"
                               "<h2 key=' k2 '/><h3/><h4><OOI_HEAD_DOCUMENT_NUMBER/></h4></r>"));
    const xml::XmlNode r = doc.documentElement();
    EXPECT_EQ(TDMImport::GetOrderDocumentKey(r.child(0)), QStringLiteral("17"));
    EXPECT_EQ(TDMImport::GetOrderDocumentKey(r.child(1)), QStringLiteral("k2"));
    EXPECT_EQ(TDMImport::GetOrderDocumentKey(r.child(2)), QString());
    EXPECT_EQ(TDMImport::GetOrderDocumentKey(r.child(3)), QString());
    TKeyHelperDM keys;
    TDMImport imp;
    imp.XMLDocument1.loadXml(QStringLiteral("<r><o/></r>"));
    imp.AddVismaKeyAttribute(QStringLiteral("42"), imp.XMLDocument1.documentElement().child(0));
    EXPECT_EQ(imp.XMLDocument1.documentElement().child(0).attribute(QStringLiteral("vismakey")), QStringLiteral("42"));
    EXPECT_TRUE(TDMImport::GetExtraParams().isEmpty());
}

} // namespace
