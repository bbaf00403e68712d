// The send's records in the ledger: a send cut short is settled from its
// recorded stage and from what the receiver shows under the temporary name,
// never from what it no longer shows under the final one; a record of
// another file under the same name says nothing of this one.
#include "platform/ledger/intentledger.h"
#include "plugins/common/deliveryintents.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Found = TDeliveryIntents::Found;
using Settled = TDeliveryIntents::Settled;

struct Fixture {
    QString dir = kvltest::makeTempDir(QStringLiteral("deliveryintents"));
    QString ledger = IntentLedger::fileIn(dir);
    QString file = dir + QStringLiteral("/skickas/order 1.xml");
    Fixture()
    {
        QDir().mkpath(dir + QStringLiteral("/skickas"));
        kvltest::writeFile(file, "<order nr=\"1\"/>");
    }
    TDeliveryIntents intents() const
    {
        return TDeliveryIntents(ledger, QStringLiteral("step:r/1"), QStringLiteral("/ut"));
    }
    // Settles with the receiver showing the temporary name as found.
    Settled settle(Found found, QStringList *removed = nullptr)
    {
        return intents().settle(
            file,
            [found](const QString &, QString *why) {
                if (found == Found::Unknown)
                    *why = QStringLiteral("servern svarar inte");
                return found;
            },
            [removed](const QString &temp, QString *) {
                if (removed)
                    *removed << temp;
                return true;
            });
    }
};

TEST(DeliveryIntents, ACutShortSendIsSettledFromItsStageAndItsTemporaryName)
{
    struct Case {
        const char *stage;
        Found temp;
        Settled::Verdict verdict;
        bool removed;
        bool stillOpen;
    } const cases[] = {
        // Never renamed: sent again, whatever is found of its temporary file.
        {"writing", Found::Present, Settled::NotSent, true, false},
        {"writing", Found::Absent, Settled::NotSent, false, false},
        {"writing", Found::Unknown, Settled::NotSent, true, false},
        // About to be renamed: its temporary file decides.
        {"placing", Found::Present, Settled::NotSent, true, false},
        {"placing", Found::Absent, Settled::Sent, false, true},
        {"placing", Found::Unknown, Settled::CannotTell, false, true},
        // Renamed: delivered, whatever the receiver shows now.
        {"placed", Found::Absent, Settled::Sent, false, true},
        {"placed", Found::Unknown, Settled::Sent, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(int(c.temp)));
        Fixture f;
        TDeliveryIntents intents = f.intents();
        TDeliveryIntents::Delivery d =
            intents.begin(f.file, QStringLiteral("order 1.xml"), QStringLiteral(".order 1.xml.part"));
        if (QLatin1String(c.stage) != QLatin1String("writing"))
            intents.advance(d, TDeliveryIntents::Placing);
        if (QLatin1String(c.stage) == QLatin1String("placed"))
            intents.advance(d, TDeliveryIntents::Placed);
        QStringList removed;
        const Settled s = f.settle(c.temp, &removed);
        EXPECT_EQ(s.verdict, c.verdict);
        EXPECT_EQ(!removed.isEmpty(), c.removed);
        if (c.removed) {
            EXPECT_EQ(removed, QStringList{QStringLiteral(".order 1.xml.part")});
        }
        EXPECT_EQ(f.intents().find(f.file).has_value(), c.stillOpen);
        if (c.verdict == Settled::CannotTell) {
            EXPECT_FALSE(s.why.isEmpty());
        }
    }
}

TEST(DeliveryIntents, ARecordOfAnotherFileUnderTheNameSaysNothingOfThisOne)
{
    // The same name, with other content; and the same content exported
    // again after the first file went to the sent folder.
    for (const bool sameContent : {false, true}) {
        SCOPED_TRACE(sameContent);
        Fixture f;
        TDeliveryIntents::Delivery d = f.intents().begin(f.file, QStringLiteral("order 1.xml"), QString());
        f.intents().advance(d, TDeliveryIntents::Placed);
        const QByteArray content = kvltest::readFile(f.file);
        ASSERT_TRUE(QFile::remove(f.file));
        kvltest::writeFile(f.file, sameContent ? content : QByteArray("<order nr=\"2\"/>"));
        // A later file (its inode may be the first one's again).
        QFile later(f.file);
        ASSERT_TRUE(later.open(QIODevice::ReadWrite));
        ASSERT_TRUE(later.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        later.close();
        const Settled s = f.settle(Found::Absent);
        EXPECT_EQ(s.verdict, Settled::NotSent);
        EXPECT_FALSE(f.intents().find(f.file).has_value());
    }
}

TEST(DeliveryIntents, TheModulesFieldsAndARecordWithoutATemporaryName)
{
    Fixture f;
    TDeliveryIntents::Delivery d =
        f.intents().begin(f.file, QStringLiteral("X_order 1.xml"), QString(),
                          IntentLedger::Fields().set(QStringLiteral("beforeSize"), qint64(7)));
    f.intents().advance(d, QStringLiteral("trigger"), IntentLedger::Fields().set(QStringLiteral("trigger"), "XTRG 1"));
    std::optional<TDeliveryIntents::Delivery> open = f.intents().find(f.file);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->stage, QStringLiteral("trigger"));
    EXPECT_EQ(open->target, QStringLiteral("X_order 1.xml"));
    EXPECT_EQ(open->fields.integer(QStringLiteral("beforeSize")), 7);
    EXPECT_EQ(open->fields.text(QStringLiteral("trigger")), QStringLiteral("XTRG 1"));
    EXPECT_EQ(open->receiver, QStringLiteral("/ut"));
    // A later stage of the module's is delivered.
    EXPECT_EQ(f.settle(Found::Unknown).verdict, Settled::Sent);

    // Written under its final name and cut short: only the module's own
    // evidence can tell; without it the file waits.
    Fixture g;
    g.intents().begin(g.file, QStringLiteral("order 1.xml"), QString());
    const Settled s = g.settle(Found::Absent);
    EXPECT_EQ(s.verdict, Settled::CannotTell);
    EXPECT_FALSE(s.why.isEmpty());
    EXPECT_TRUE(g.intents().find(g.file).has_value());

    g.intents().sent(g.file);
    EXPECT_FALSE(g.intents().find(g.file).has_value());
}

} // namespace
