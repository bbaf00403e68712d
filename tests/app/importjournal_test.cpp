// The import area's archive journal on the instance's ledger, and the
// take-over of the text journal an earlier version left.
#include "app/importjournal.h"
#include "foundation/exceptiontext.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/fileops.h"
#include "oldfilecases.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

const QString kOdd = QStringLiteral("o\trder\n;") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".xml");

TEST(ImportJournal, RecordsAndForgetsFilesWhateverTheirNames)
{
    for (const QString &name : {QStringLiteral("a.xml"), kOdd}) {
        SCOPED_TRACE(name.toStdString());
        const QString area = kvltest::makeTempDir(QStringLiteral("area"));
        const QString ledger = IntentLedger::fileIn(kvltest::makeTempDir(QStringLiteral("base")));
        const QString waiting = area + QStringLiteral("/obehandlade/") + name;
        kvltest::writeFile(waiting, "<a/>");
        TImportJournal journal(ledger, area);
        journal.record(waiting, area + QStringLiteral("/behandlade"));
        // Read back exactly by a journal of the next run.
        TImportJournal next(ledger, area);
        TImportJournal::Entry entry;
        ASSERT_TRUE(next.find(waiting, entry));
        EXPECT_EQ(entry.source, waiting);
        EXPECT_EQ(entry.targetFolder, area + QStringLiteral("/behandlade"));
        EXPECT_EQ(next.entriesNamed({name}, nullptr).size(), 1);
        // Another file under the name is a new one.
        kvltest::writeFile(waiting, "<a>new</a>");
        EXPECT_FALSE(next.find(waiting, entry));
        EXPECT_TRUE(next.entries().isEmpty());
        journal.record(waiting, area + QStringLiteral("/behandlade"));
        journal.remove(waiting);
        EXPECT_TRUE(journal.entries().isEmpty());
    }
}

// The text journal of an earlier version goes into the ledger once and is
// put aside, never over a file of the name it takes.
TEST(ImportJournal, TakesOverTheOldTextJournalOnce)
{
    const QString area = kvltest::makeTempDir(QStringLiteral("area"));
    const QString ledger = IntentLedger::fileIn(kvltest::makeTempDir(QStringLiteral("base")));
    const QString waiting = area + QStringLiteral("/obehandlade/") + kOdd;
    kvltest::writeFile(waiting, "<a/>");
    TImportJournal::Entry now;
    ASSERT_TRUE(TImportJournal::describe(waiting, now));
    const QByteArray line = QUrl::toPercentEncoding(waiting) + '\t' + QUrl::toPercentEncoding(area + "/behandlade")
        + '\t' + QByteArray::number(now.size) + '\t' + QByteArray::number(now.mtimeMs) + '\t' + now.hash + "\r\n";
    kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt"), "no entry\n" + line);
    kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt.overtagen"), "kept");

    TImportJournal journal(ledger, area);
    TImportJournal::Entry entry;
    ASSERT_TRUE(journal.find(waiting, entry));
    EXPECT_EQ(entry.targetFolder, area + QStringLiteral("/behandlade"));
    EXPECT_FALSE(QFileInfo::exists(journal.oldFileName()));
    EXPECT_EQ(kvltest::readFile(area + QStringLiteral("/arkivjournal.txt.overtagen")), "kept");
    EXPECT_EQ(kvltest::readFile(area + QStringLiteral("/arkivjournal.txt.overtagen.1")), "no entry\n" + line);
    journal.remove(waiting);
    EXPECT_TRUE(TImportJournal(ledger, area).entries().isEmpty());
}

// An old journal that is no regular file (a FIFO, a link to /dev/zero or to
// a user's file) is refused naming it, without hanging or reading without
// end, and left as it is: which files were processed cannot be told.
TEST(ImportJournal, AnOldJournalThatIsNoRegularFileIsRefusedAndLeft)
{
    kvltest::forEachRefusedOldFile(QStringLiteral("arkivjournal.txt"), [](const QString &area, const QString &old) {
        TImportJournal journal(IntentLedger::fileIn(area), area);
        try {
            (void)journal.entries();
        } catch (const std::exception &e) {
            return messageOf(e).contains(win::escapedName(old));
        }
        return false;
    });
}

} // namespace
