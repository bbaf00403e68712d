// The fetch's records in the ledger: whatever a name or a server holds
// (tabs, line breaks, ';', characters outside the BMP) a record settles to
// the file it names; a run cut short is settled only from what is found
// (its temporary file, its file in the folder, the source's facts), and
// where nothing decides it the record stays open and the name is left.
#include "platform/ledger/intentledger.h"
#include "plugins/common/fetchintents.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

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
            });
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

} // namespace
