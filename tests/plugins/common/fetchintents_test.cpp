// The fetch's records in the ledger: whatever a name or a server holds
// (tabs, line breaks, ';', characters outside the BMP) a record settles to
// the file it names; a run cut short is settled only from what is found
// (its temporary file, its file in the folder, the source's facts), and
// where nothing decides it the record stays open and the name is left.
#include "platform/ledger/intentledger.h"
#include "plugins/common/fetchintents.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using Facts = TFetchIntents::Facts;

const QString kOdd = QStringLiteral("a\tb\nc;d") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".xml");
const QString kServer = QStringLiteral("127.0.0.1:21/in\tut;") + QString::fromUcs4(U"\U0001F600");

struct Fixture {
    QString dir = kvltest::makeTempDir(QStringLiteral("fetchintents"));
    QString ledger = IntentLedger::fileIn(dir);
    QString folder = dir + QStringLiteral("/hamtade/");
    Fixture() { QDir().mkpath(folder); }
    TFetchIntents intents(const QString &server = kServer) const
    {
        return TFetchIntents(ledger, QStringLiteral("step:r/1"), server, folder);
    }
    // A file whole under a temporary name, recorded as about to take name.
    QString recorded(const QString &name, const QByteArray &content, const Facts &facts)
    {
        const QString part = folder + QStringLiteral(".kvlftp-x") + QString::number(++n) + QStringLiteral(".part");
        kvltest::writeFile(part, content);
        intents().recordFetching({{name, facts, part}});
        return part;
    }
    int n = 0;
};

// What a settle with removal did: the names removed at the source.
struct Source {
    explicit Source(QHash<QString, Facts> given) : files(std::move(given)) {}
    QHash<QString, Facts> files;
    bool listing = true;
    QStringList removed;
    std::function<TFetchIntents::Content(const QString &)> contentOf;
    TFetchIntents::Settled settle(TFetchIntents &intents)
    {
        return intents.settle(
            [this](const QString &name) -> std::optional<Facts> {
                if (!listing)
                    return Facts{};
                if (!files.contains(name))
                    return std::nullopt;
                return files.value(name);
            },
            [this](const QString &name) {
                removed << name;
                files.remove(name);
                return QString();
            },
            nullptr, contentOf);
    }
};

TEST(FetchIntents, OddNamesSettleToTheFileTheyName)
{
    for (const QString &name : {kOdd, QStringLiteral("plain.xml")}) {
        SCOPED_TRACE(name.toStdString());
        Fixture f;
        const Facts facts{4, 1700000000};
        Source source({{name, facts}, {QStringLiteral("other.xml"), facts}});

        // Cut short before the name: the temporary file is there, the
        // record is dropped (fetched again) and the part goes.
        const QString part = f.recorded(name, "<a/>", facts);
        TFetchIntents intents = f.intents();
        auto settled = source.settle(intents);
        EXPECT_TRUE(settled.undecided.isEmpty());
        EXPECT_TRUE(source.removed.isEmpty());
        EXPECT_FALSE(QFile::exists(part));
        EXPECT_FALSE(intents.hasOpen());

        // Cut short after the name: handed out, not removed.
        const QString again = f.recorded(name, "<a/>", facts);
        ASSERT_TRUE(QFile::rename(again, f.folder + name));
        settled = source.settle(intents);
        EXPECT_EQ(settled.leftovers, QStringList{name});
        EXPECT_TRUE(source.removed.isEmpty());

        // The host took it: removed at the source, by exactly its name.
        QFile::remove(f.folder + name);
        settled = source.settle(intents);
        EXPECT_EQ(source.removed, QStringList{name});
        EXPECT_TRUE(settled.undecided.isEmpty());
        EXPECT_FALSE(intents.hasOpen());
        EXPECT_TRUE(source.files.contains(QStringLiteral("other.xml")));
    }
}

// Where nothing that is found decides, the record stays open and the name
// is reported: a record whose file and temporary file are both gone, and a
// fetched file the source tells nothing of (no listing, no size).
TEST(FetchIntents, WhatIsMissingDecidesNothing)
{
    Fixture f;
    const Facts facts{4, 1700000000};
    Source source({{QStringLiteral("gone.xml"), facts}, {QStringLiteral("quiet.xml"), facts}});
    const QString part = f.recorded(QStringLiteral("gone.xml"), "<g/>", facts);
    QFile::remove(part);
    TFetchIntents intents = f.intents();
    auto settled = source.settle(intents);
    ASSERT_EQ(settled.undecided.size(), 1);
    EXPECT_EQ(settled.undecided.first().first, QStringLiteral("gone.xml"));
    EXPECT_TRUE(source.removed.isEmpty());

    // Fetched, taken by the host, and the source has no listing.
    const QString quiet = f.recorded(QStringLiteral("quiet.xml"), "<q/>", facts);
    ASSERT_TRUE(QFile::rename(quiet, f.folder + QStringLiteral("quiet.xml")));
    intents.confirmArrived();
    QFile::remove(f.folder + QStringLiteral("quiet.xml"));
    source.listing = false;
    settled = source.settle(intents);
    EXPECT_EQ(settled.undecided.size(), 2);
    EXPECT_TRUE(source.removed.isEmpty());
    // With the listing back it is removed; the other still cannot be told.
    source.listing = true;
    settled = source.settle(intents);
    EXPECT_EQ(source.removed, QStringList{QStringLiteral("quiet.xml")});
    ASSERT_EQ(settled.undecided.size(), 1);
    EXPECT_TRUE(intents.hasOpen());
}

// Where the source tells no facts of a fetched file (or leaves it out of its
// listing), what its file holds decides: the content fetched is removed,
// other content is a new file, a file the source says does not exist is
// gone, and a file that cannot be read leaves the record open.
TEST(FetchIntents, WithoutFactsTheContentDecides)
{
    using Content = TFetchIntents::Content;
    const QByteArray fetched = "<a/>";
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(fetched, QCryptographicHash::Sha256).toHex());
    struct Case {
        const char *what;
        Content held;
        bool removed, gone, open;
    } cases[] = {
        {"the file fetched", {Content::Held, hash, 4, {}}, true, false, false},
        {"other content", {Content::Held, QString(64, QLatin1Char('0')), 4, {}}, false, false, false},
        {"no such file", {Content::Absent, {}, -1, {}}, false, true, false},
        {"cannot be read", {Content::Failed, {}, -1, QStringLiteral("läsfel")}, false, false, true},
    };
    for (const Case &c : cases) {
        for (const bool listed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (listed ? ", listed without facts" : ", not listed"));
            Fixture f;
            Source source(listed ? QHash<QString, Facts>{{QStringLiteral("a.xml"), Facts{}}} : QHash<QString, Facts>{});
            QStringList asked;
            source.contentOf = [&](const QString &name) {
                asked << name;
                return c.held;
            };
            ASSERT_TRUE(QFile::rename(f.recorded(QStringLiteral("a.xml"), fetched, {4, -1}),
                                      f.folder + QStringLiteral("a.xml")));
            TFetchIntents intents = f.intents();
            intents.confirmArrived();
            QFile::remove(f.folder + QStringLiteral("a.xml"));
            const auto settled = source.settle(intents);
            EXPECT_EQ(asked, QStringList{QStringLiteral("a.xml")});
            EXPECT_EQ(source.removed.size(), c.removed ? 1 : 0);
            EXPECT_EQ(settled.removed.size(), c.removed ? 1 : 0);
            EXPECT_EQ(settled.gone.size(), c.gone ? 1 : 0);
            EXPECT_EQ(settled.undecided.size(), c.open ? 1 : 0);
            if (c.open) {
                EXPECT_TRUE(settled.undecided.first().second.contains(QStringLiteral("läsfel")));
            }
            EXPECT_EQ(intents.hasOpen(), c.open);
        }
    }
    // With facts the content is never asked for.
    Fixture f;
    Source source({{QStringLiteral("a.xml"), Facts{4, 100}}});
    source.contentOf = [](const QString &) {
        ADD_FAILURE() << "content asked for";
        return Content{};
    };
    ASSERT_TRUE(
        QFile::rename(f.recorded(QStringLiteral("a.xml"), fetched, {4, 100}), f.folder + QStringLiteral("a.xml")));
    TFetchIntents intents = f.intents();
    intents.confirmArrived();
    QFile::remove(f.folder + QStringLiteral("a.xml"));
    source.settle(intents);
    EXPECT_EQ(source.removed, QStringList{QStringLiteral("a.xml")});
}

// The clean-up of dead fetches' temporary files takes only those: not one a
// live writer holds locked, one an open record names, a link, or another
// file.
TEST(FetchIntents, OnlyTheTemporaryFilesOfDeadFetchesAreRemoved)
{
    Fixture f;
    kvltest::writeFile(f.folder + QStringLiteral(".kvlftp-dead.part"), "dead");
    kvltest::writeFile(f.folder + QStringLiteral(".kvlftp-live.part"), "live");
    const QString named = f.recorded(QStringLiteral("a.xml"), "<a/>", {4, 100});
    kvltest::writeFile(f.dir + QStringLiteral("/elsewhere"), "x");
    ASSERT_TRUE(QFile::link(f.dir + QStringLiteral("/elsewhere"), f.folder + QStringLiteral(".kvlftp-link.part")));
    kvltest::writeFile(f.folder + QStringLiteral("a.part"), "a");
    const int live = ::open(QFile::encodeName(f.folder + QStringLiteral(".kvlftp-live.part")).constData(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    const QStringList removed = TFetchIntents::removeDeadParts(f.ledger, f.folder, QStringLiteral(".kvlftp-"));
    ::close(live);

    EXPECT_EQ(removed, QStringList{QStringLiteral(".kvlftp-dead.part")});
    EXPECT_FALSE(QFile::exists(f.folder + QStringLiteral(".kvlftp-dead.part")));
    EXPECT_TRUE(QFile::exists(f.folder + QStringLiteral(".kvlftp-live.part")));
    EXPECT_TRUE(QFile::exists(named));
    EXPECT_TRUE(QFileInfo(f.folder + QStringLiteral(".kvlftp-link.part")).isSymLink());
    EXPECT_TRUE(QFile::exists(f.dir + QStringLiteral("/elsewhere")));
    EXPECT_TRUE(QFile::exists(f.folder + QStringLiteral("a.part")));
}

// A row an earlier build wrote by hand (tab-separated) is still read.
TEST(FetchIntents, AnEarlierBuildsRowIsRead)
{
    Fixture f;
    const QString server = QStringLiteral("127.0.0.1:21/in");
    IntentLedger(f.ledger).recordOldForm(QStringLiteral("step:r/1"), QStringLiteral("fetch"), QStringLiteral("old.xml"),
                                         server + QStringLiteral("\t4\t1700000000\tfetched"));
    Source source({{QStringLiteral("old.xml"), Facts{4, 1700000000}}});
    TFetchIntents intents = f.intents(server);
    source.settle(intents);
    EXPECT_EQ(source.removed, QStringList{QStringLiteral("old.xml")});
    EXPECT_FALSE(intents.hasOpen());
}

// An earlier version's list: an entry is fetched only where its file is
// found whole in the area; one found nowhere is fetched again; a file of
// its name that is not the one listed leaves it undecided; a list that is a
// link is refused and left where it is.
TEST(FetchIntents, AnEarlierListIsTakenOverFromWhatIsFound)
{
    Fixture f;
    const QString area = f.dir + QStringLiteral("/import/obehandlade");
    const QString list = f.dir + QStringLiteral("/plugin_get_netftp.notremoved");
    const QString server = QStringLiteral("127.0.0.1:21/in");
    kvltest::writeFile(area + QStringLiteral("/here.xml"), "<h/>");
    kvltest::writeFile(area + QStringLiteral("/other.xml"), "<a longer one/>");
    const QByteArray key = server.toUtf8() + "\t";
    const QByteArray text =
        "kvl-not-removed 1\n" + key + "here.xml\t4\t100\n" + key + "never.xml\t4\t100\n" + key + "other.xml\t4\t100\n";

    kvltest::writeFile(f.dir + QStringLiteral("/real.list"), text);
    ASSERT_TRUE(QFile::link(f.dir + QStringLiteral("/real.list"), list));
    TFetchIntents intents = f.intents(server);
    auto taken = intents.takeOver(list, QString(), {area});
    ASSERT_EQ(taken.refused.size(), 1);
    EXPECT_EQ(taken.refused.first().first, list);
    EXPECT_TRUE(QFileInfo(list).isSymLink()) << "left where it is";
    EXPECT_FALSE(intents.hasOpen());

    QFile::remove(list);
    kvltest::writeFile(list, text);
    taken = intents.takeOver(list, QString(), {area});
    EXPECT_EQ(taken.fetched, QStringList{QStringLiteral("here.xml")});
    EXPECT_EQ(taken.notFetched, QStringList{QStringLiteral("never.xml")});
    ASSERT_EQ(taken.refused.size(), 1);
    EXPECT_EQ(taken.refused.first().first, QStringLiteral("other.xml"));
    EXPECT_FALSE(QFile::exists(list));
    EXPECT_TRUE(QFile::exists(list + QStringLiteral(".overtagen")));

    Source source({{QStringLiteral("here.xml"), Facts{4, 100}},
                   {QStringLiteral("never.xml"), Facts{4, 100}},
                   {QStringLiteral("other.xml"), Facts{4, 100}}});
    const auto settled = source.settle(intents);
    EXPECT_EQ(source.removed, QStringList{QStringLiteral("here.xml")});
    ASSERT_EQ(settled.undecided.size(), 1);
    EXPECT_EQ(settled.undecided.first().first, QStringLiteral("other.xml"));
}

// An earlier version's list with a line that cannot be read, or whose last
// line was cut short, may have lost a file already taken: the list is
// refused naming it and left as it is, and nothing of it is taken.
TEST(FetchIntents, ADamagedEarlierListIsRefusedAndLeft)
{
    const QByteArray key = "127.0.0.1:21/in\t";
    const QByteArray head = "kvl-not-removed 1\n" + key + "a.xml\t4\t100\n";
    for (const QByteArray &text : {head + key + "b.xml\t4\t100", head + key + "b.xml\t4", head + key + "b.xml\t4\n",
                                   head + key + "b.xml\tfour\t100\n", head + "\n" + key.first(5)}) {
        SCOPED_TRACE(text.toStdString());
        Fixture f;
        const QString area = f.dir + QStringLiteral("/import/obehandlade");
        kvltest::writeFile(area + QStringLiteral("/a.xml"), "<a/>");
        const QString list = f.dir + QStringLiteral("/plugin_get_netftp.notremoved");
        kvltest::writeFile(list, text);
        TFetchIntents intents = f.intents(QStringLiteral("127.0.0.1:21/in"));
        const auto taken = intents.takeOver(list, QString(), {area});
        ASSERT_EQ(taken.refused.size(), 1);
        EXPECT_EQ(taken.refused.first().first, list);
        EXPECT_TRUE(taken.refused.first().second.contains(QStringLiteral("skadad")));
        EXPECT_TRUE(taken.fetched.isEmpty());
        EXPECT_TRUE(taken.notFetched.isEmpty());
        EXPECT_FALSE(intents.hasOpen());
        EXPECT_EQ(kvltest::readFile(list), text);
        EXPECT_FALSE(QFile::exists(list + QStringLiteral(".overtagen")));
    }
}

} // namespace
