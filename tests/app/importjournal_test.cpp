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
    kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt"), "\r\n" + line);
    kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt.overtagen"), "kept");

    TImportJournal journal(ledger, area);
    TImportJournal::Entry entry;
    ASSERT_TRUE(journal.find(waiting, entry));
    EXPECT_EQ(entry.targetFolder, area + QStringLiteral("/behandlade"));
    EXPECT_FALSE(QFileInfo::exists(journal.oldFileName()));
    EXPECT_EQ(kvltest::readFile(area + QStringLiteral("/arkivjournal.txt.overtagen")), "kept");
    EXPECT_EQ(kvltest::readFile(area + QStringLiteral("/arkivjournal.txt.overtagen.1")), "\r\n" + line);
    journal.remove(waiting);
    EXPECT_TRUE(TImportJournal(ledger, area).entries().isEmpty());
}

// A large old journal (read a part at a time, its lines cut at the parts'
// ends) reads as its whole content does; for a listing only the entries of
// the files waiting are taken in, the last line of a name counting.
TEST(ImportJournal, ALargeOldJournalIsTakenOverLineByLineAndForAListingOnlyTheFilesWaiting)
{
    const QString area = kvltest::makeTempDir(QStringLiteral("area"));
    const auto line = [&area](const QString &name, const QString &target) {
        return QUrl::toPercentEncoding(area + QStringLiteral("/obehandlade/") + name) + '\t'
            + QUrl::toPercentEncoding(area + QLatin1Char('/') + target) + "\t120\t1700000000000\t"
            + QByteArray(64, 'a');
    };
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content += line(QStringLiteral("gone-%1-%2.xml").arg(i).arg(QString(i % 97, QLatin1Char('x'))),
                        QStringLiteral("behandlade"))
            + (i % 2 ? "\r\n" : "\n");
    content += "\n" + line(QStringLiteral("w1.xml"), QStringLiteral("old")) + '\n'
        + line(QStringLiteral("w2.xml"), QStringLiteral("behandlade")) + '\n'
        + line(QStringLiteral("w1.xml"), QStringLiteral("felaktiga")) + '\n';
    ASSERT_GT(content.size(), 2 << 18);
    const QList<TImportJournal::Entry> all = TImportJournal::parseOld(content);
    ASSERT_EQ(all.size(), 3002);
    EXPECT_EQ(all.last().targetFolder, area + QStringLiteral("/behandlade"));

    {
        kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt"), content);
        const QString ledger = IntentLedger::fileIn(kvltest::makeTempDir(QStringLiteral("base")));
        const QList<TImportJournal::Entry> taken = TImportJournal(ledger, area).entries();
        ASSERT_EQ(taken.size(), all.size());
        for (qsizetype i = 0; i < all.size(); ++i)
            ASSERT_EQ(taken[i].source, all[i].source) << i;
    }
    QFile::remove(area + QStringLiteral("/arkivjournal.txt.overtagen"));
    kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt"), content);
    const QString ledger = IntentLedger::fileIn(kvltest::makeTempDir(QStringLiteral("base")));
    TImportJournal journal(ledger, area);
    QList<TImportJournal::Entry> others;
    const QList<TImportJournal::Entry> named =
        journal.entriesNamed({QStringLiteral("w1.xml"), QStringLiteral("w2.xml")}, &others);
    ASSERT_EQ(named.size(), 2);
    EXPECT_EQ(named[0].targetFolder, area + QStringLiteral("/felaktiga"));
    EXPECT_EQ(named[1].source, area + QStringLiteral("/obehandlade/w2.xml"));
    EXPECT_TRUE(others.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(journal.oldFileName()));
    EXPECT_EQ(journal.entries().size(), 2);
}

// An old journal with a line that is none, or whose last line was cut
// short, may have lost the entry of a file still waiting: it is refused
// naming it, nothing of it is taken and it is left as it is, for a whole
// listing as for one by name; once mended it is taken over.
TEST(ImportJournal, ADamagedOldJournalIsRefusedAndLeft)
{
    const auto line = [](const QString &area, const char *name) {
        return QUrl::toPercentEncoding(area + QStringLiteral("/obehandlade/") + QLatin1String(name)) + '\t'
            + QUrl::toPercentEncoding(area + QStringLiteral("/behandlade")) + "\t4\t1700000000000\t"
            + QByteArray(64, 'a') + '\n';
    };
    const auto contents = [&line](const QString &area) {
        const QByteArray a = line(area, "a.xml");
        const QByteArray b = line(area, "b.xml");
        return QList<QByteArray>{
            a + b.first(b.size() - 1), // the last line's end missing
            a + b.first(b.size() / 2), // cut in its middle
            a + b.first(20),           // cut in the file's name
            "no entry\n" + a,
            a + "x\ty\tfour\t1\th\n" + b, // a size that is no number
        };
    };
    for (const bool byName : {false, true}) {
        SCOPED_TRACE(byName ? "listed by name" : "listed whole");
        kvltest::forEachDamagedOldFile(QStringLiteral("arkivjournal.txt"), contents,
                                       [byName](const QString &area, const QString &old) {
                                           const QString ledger = IntentLedger::fileIn(area);
                                           TImportJournal journal(ledger, area);
                                           try {
                                               if (byName)
                                                   (void)journal.entriesNamed({QStringLiteral("b.xml")}, nullptr);
                                               else
                                                   (void)journal.entries();
                                           } catch (const std::exception &e) {
                                               return messageOf(e).contains(win::escapedName(old))
                                                   && messageOf(e).contains(QStringLiteral("skadad"))
                                                   && IntentLedger(ledger).scopes().isEmpty();
                                           }
                                           return false;
                                       });
    }
    const QString area = kvltest::makeTempDir(QStringLiteral("area"));
    kvltest::writeFile(area + QStringLiteral("/arkivjournal.txt"), line(area, "a.xml") + line(area, "b.xml"));
    EXPECT_EQ(TImportJournal(IntentLedger::fileIn(area), area).entries().size(), 2);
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
