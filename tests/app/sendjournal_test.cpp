// The notes of which rule put which file into "skickas", on the instance's
// ledger, and the take-over of the text journal an earlier version left.
#include "app/sendjournal.h"
#include "foundation/exceptiontext.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/fileops.h"
#include "oldfilecases.h"
#include "testenv.h"

#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

const QString kOdd = QStringLiteral("o\trder\n;") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".xml");

TEST(SendJournal, TakesOverTheOldTextJournalOnceAndReadsEarlierNotes)
{
    const QString area = kvltest::makeTempDir(QStringLiteral("area"));
    const QString ledger = IntentLedger::fileIn(area);
    // A note an earlier build kept in the ledger: the rule as its data.
    IntentLedger(ledger).recordOldForm(TSendJournal(ledger, area).scope(), QStringLiteral("owner"),
                                       QStringLiteral("b.xml"), QStringLiteral("Regel B"));
    kvltest::writeFile(area + QStringLiteral("/skickasjournal.txt"),
                       QUrl::toPercentEncoding(kOdd) + "\tRegel%20A\ngone.xml\tRegel A\r\n\ngone.xml\t\n");
    kvltest::writeFile(area + QStringLiteral("/skickasjournal.txt.overtagen"), "kept");

    TSendJournal journal(ledger, area);
    const QHash<QString, QString> owners = journal.owners();
    EXPECT_EQ(owners.size(), 2);
    EXPECT_EQ(owners.value(kOdd), QStringLiteral("Regel A"));
    EXPECT_EQ(owners.value(QStringLiteral("b.xml")), QStringLiteral("Regel B"));
    EXPECT_FALSE(QFileInfo::exists(area + QStringLiteral("/skickasjournal.txt")));
    EXPECT_EQ(kvltest::readFile(area + QStringLiteral("/skickasjournal.txt.overtagen")), "kept");
    EXPECT_TRUE(QFileInfo::exists(area + QStringLiteral("/skickasjournal.txt.overtagen.1")));
    journal.keepOnly({kOdd});
    EXPECT_EQ(TSendJournal(ledger, area).owners().keys(), QStringList{kOdd});
}

// An old journal with a line that cannot be read, or whose last line was
// cut short, may have lost whose a file is: it is refused naming it, for
// every use, and left as it is with nothing taken.
TEST(SendJournal, ADamagedOldJournalIsRefusedAndLeft)
{
    const auto contents = [](const QString &) {
        return QList<QByteArray>{"a.xml\tRegel A\nb.xml\tRegel B", "a.xml\tRegel A\nb.xml", "a.xml\tRegel A\nb.xml\n",
                                 "a.xml\tRegel\tA\n", "\tRegel A\n"};
    };
    kvltest::forEachDamagedOldFile(QStringLiteral("skickasjournal.txt"), contents,
                                   [](const QString &area, const QString &old) {
                                       const QString ledger = IntentLedger::fileIn(area);
                                       TSendJournal journal(ledger, area);
                                       int refused = 0;
                                       for (const auto &use : std::initializer_list<std::function<void()>>{
                                                [&] { (void)journal.owners(); },
                                                [&] { journal.record(QStringLiteral("c.xml"), QStringLiteral("R")); },
                                                [&] { journal.keepOnly({}); }}) {
                                           try {
                                               use();
                                           } catch (const std::exception &e) {
                                               refused += messageOf(e).contains(win::escapedName(old))
                                                       && messageOf(e).contains(QStringLiteral("skadad"))
                                                   ? 1
                                                   : 0;
                                           }
                                       }
                                       return refused == 3 && IntentLedger(ledger).scopes().isEmpty();
                                   });
}

// An old journal that is no regular file is refused naming it and left:
// whose the files are cannot be told, so nothing asking is answered (and
// a send step sends nothing), and no note is written past it.
TEST(SendJournal, AnOldJournalThatIsNoRegularFileIsRefusedAndLeft)
{
    kvltest::forEachRefusedOldFile(QStringLiteral("skickasjournal.txt"), [](const QString &area, const QString &old) {
        TSendJournal journal(IntentLedger::fileIn(area), area);
        int refused = 0;
        for (const auto &use : std::initializer_list<std::function<void()>>{
                 [&] { (void)journal.owners(); }, [&] { journal.record(QStringLiteral("a.xml"), QStringLiteral("R")); },
                 [&] { journal.keepOnly({}); }}) {
            try {
                use();
            } catch (const std::exception &e) {
                refused += messageOf(e).contains(win::escapedName(old)) ? 1 : 0;
            }
        }
        return refused == 3;
    });
}

} // namespace
