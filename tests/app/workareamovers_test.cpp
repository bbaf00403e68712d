// The work areas' moves on the instance's ledger: what a run that died
// between an intent and its act left is settled from what is found, never
// from what is missing, whatever a file's name holds.
#include "app/sendjournal.h"
#include "app/workareamovers.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/fileops.h"
#include "progressrecorder.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// A tab, a line break, ';' and a character outside the BMP.
const QString kOdd = QStringLiteral("o\trder\n;") + QString::fromUcs4(U"\U0001F600") + QStringLiteral(".xml");

struct Area {
    QString base = kvltest::makeTempDir(QStringLiteral("base")) + QLatin1Char('/');
    QString folder(const QString &sub) const { return base + QStringLiteral("export/") + sub; }
    QString ledger() const { return IntentLedger::fileIn(base); }
    TWorkAreaMovers movers{[this](int, const QString &sub) { return folder(sub); }, [this] { return ledger(); }};
    QString scope() const { return moveintent::scope(folder(QString())); }
};

// What a run killed between the intent of an archiving copy and its acts
// leaves, and what the next run's settle makes of it.
TEST(WorkAreaMoves, AKilledArchivingCopyIsSettledFromWhatIsFound)
{
    enum class Left { NothingDone, CopyPlaced, CopyPlacedAndArchived, BothGone, OtherFileAtTarget, OldBuildsRow };
    const struct {
        const char *what;
        Left left;
        bool closed;
        bool originalArchived;
    } cases[] = {
        {"killed before the copy: the file is where it was", Left::NothingDone, true, false},
        {"killed after the copy: the original is archived now", Left::CopyPlaced, true, true},
        {"killed after both", Left::CopyPlacedAndArchived, true, false},
        {"both tidied away: cannot tell", Left::BothGone, false, false},
        {"another file under the copy's name: cannot tell", Left::OtherFileAtTarget, false, false},
        {"an earlier build's tab-joined row, copy in place", Left::OldBuildsRow, true, true},
    };
    for (const QString &name : {QStringLiteral("plain.xml"), kOdd})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / " + name.toStdString());
            Area area;
            const QString temp = kvltest::makeTempDir(QStringLiteral("temp"));
            const QString original = temp + QLatin1Char('/') + name;
            const QString target = area.folder(QStringLiteral("skickas/")) + name;
            kvltest::writeFile(original, "<orders/>");
            const QString hash = moveintent::hashOf(original);
            {
                IntentLedger ledger(area.ledger());
                if (c.left == Left::OldBuildsRow)
                    ledger.recordOldForm(area.scope(), QLatin1String(moveintent::kArchive), original,
                                         target + QLatin1Char('\t') + hash);
                else
                    ledger.record(area.scope(), QLatin1String(moveintent::kArchive), original,
                                  moveintent::data(target, hash, hash));
            }
            switch (c.left) {
            case Left::NothingDone: break;
            case Left::CopyPlaced:
            case Left::OldBuildsRow: kvltest::writeFile(target, "<orders/>"); break;
            case Left::CopyPlacedAndArchived:
                kvltest::writeFile(target, "<orders/>");
                QDir().mkpath(area.folder(QStringLiteral("behandlade")));
                ASSERT_TRUE(QFile::rename(original, area.folder(QStringLiteral("behandlade/")) + name));
                break;
            case Left::BothGone: QFile::remove(original); break;
            case Left::OtherFileAtTarget:
                QFile::remove(original);
                kvltest::writeFile(target, "someone else's");
                break;
            }

            kvltest::ProgressRecorder progress;
            const bool settled = area.movers.SettleMoves(progress, 0);
            const QString dump = progress.Model().dump();
            EXPECT_EQ(settled, c.closed) << dump.toStdString();
            EXPECT_EQ(IntentLedger(area.ledger()).open(area.scope()).isEmpty(), c.closed);
            EXPECT_EQ(progress.errorCount() > 0, !c.closed) << dump.toStdString();
            if (!c.closed) { // level 2, naming the file, which stays as it was
                EXPECT_TRUE(dump.contains(QStringLiteral("kan inte avgöras"))
                            && dump.contains(win::escapedName(original)))
                    << dump.toStdString();
            }
            if (c.originalArchived) {
                EXPECT_FALSE(QFileInfo::exists(original));
                EXPECT_EQ(kvltest::readFile(area.folder(QStringLiteral("behandlade/")) + name), "<orders/>");
            }
            if (c.left == Left::NothingDone) {
                EXPECT_EQ(kvltest::readFile(original), "<orders/>");
                EXPECT_FALSE(QFileInfo::exists(target));
            }
            if (c.left == Left::OtherFileAtTarget) {
                EXPECT_EQ(kvltest::readFile(target), "someone else's");
            }
            // Settled once: a second run finds nothing more to do.
            kvltest::ProgressRecorder again;
            EXPECT_EQ(area.movers.SettleMoves(again, 0), c.closed);
        }
}

// A fetched file moved in across file systems: its source goes only while
// it holds what was copied.
TEST(WorkAreaMoves, AKilledFetchMoveRemovesOnlyTheSourceThatWasCopied)
{
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        Area area;
        const QString source = kvltest::makeTempDir(QStringLiteral("pickup")) + QLatin1Char('/') + kOdd;
        const QString target = area.folder(QStringLiteral("obehandlade/")) + kOdd;
        kvltest::writeFile(source, "<in/>");
        kvltest::writeFile(target, "<in/>");
        IntentLedger(area.ledger())
            .record(area.scope(), QLatin1String(moveintent::kFetch), source,
                    moveintent::data(target, moveintent::hashOf(source)));
        if (changed)
            kvltest::writeFile(source, "<in>a new one</in>");
        kvltest::ProgressRecorder progress;
        EXPECT_TRUE(area.movers.SettleMoves(progress, 0));
        EXPECT_EQ(QFileInfo::exists(source), changed);
        EXPECT_EQ(kvltest::readFile(target), "<in/>");
        EXPECT_TRUE(IntentLedger(area.ledger()).open(area.scope()).isEmpty());
    }
}

// A fetch move across file systems killed at each stage, with a reader of
// the area that may have taken the copy since: settled from the stage and
// the copy's temporary file, never from the copy being gone.
TEST(WorkAreaMoves, AStagedFetchMoveIsSettledFromItsTemporaryFile)
{
    struct Case {
        const char *stage;
        bool tempThere;
        bool copyThere;
        bool sourceStays;
        bool settled;
    } const cases[] = {
        {"copying", true, false, true, true},   // never whole: moved again
        {"copying", false, false, true, true},  // its temporary file already cleared
        {"placing", true, false, true, true},   // never took its name
        {"placing", false, true, false, true},  // took it: the source goes
        {"placing", false, false, false, true}, // took it and was taken since
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.tempThere ? " temp" : "") + (c.copyThere ? " copy" : ""));
        Area area;
        const QString source = kvltest::makeTempDir(QStringLiteral("pickup")) + QLatin1Char('/') + kOdd;
        const QString folder = area.folder(QStringLiteral("obehandlade/"));
        const QString target = folder + kOdd;
        const QString temp = folder + QStringLiteral(".kvl-transfer-0123456789abcdef");
        QDir().mkpath(folder);
        kvltest::writeFile(source, "<in/>");
        if (c.tempThere)
            kvltest::writeFile(temp, "<in/>");
        if (c.copyThere)
            kvltest::writeFile(target, "<in/>");
        IntentLedger ledger(area.ledger());
        IntentLedger::Fields fields = moveintent::data(target, moveintent::hashOf(source));
        fields.set(QStringLiteral("stage"), c.stage);
        IntentLedger::Intent intent;
        intent.fields = fields;
        intent.id = ledger.record(area.scope(), QLatin1String(moveintent::kFetch), source, fields);
        if (QLatin1String(c.stage) == QLatin1String(moveintent::kPlacing))
            ledger.update(intent.id, moveintent::placing(intent, temp));
        kvltest::ProgressRecorder progress;
        EXPECT_EQ(area.movers.SettleMoves(progress, 0), c.settled);
        EXPECT_EQ(QFileInfo::exists(source), c.sourceStays);
        // A temporary file the record names goes; an unnamed one is the
        // clean-up's (a copy of a dead run).
        EXPECT_EQ(QFileInfo::exists(temp),
                  c.tempThere && QLatin1String(c.stage) == QLatin1String(moveintent::kCopying));
        EXPECT_EQ(QFileInfo::exists(target), c.copyThere);
        EXPECT_TRUE(ledger.open(area.scope()).isEmpty());
    }
}

// The real paths with an odd name: a copy into "skickas" noted as the
// rule's, its original archived, nothing left open; the note read back
// exactly and dropped when the file is sent.
TEST(WorkAreaMoves, AnOddNameGoesThroughEveryIntentOfAMove)
{
    Area area;
    const QString temp = kvltest::makeTempDir(QStringLiteral("temp"));
    kvltest::writeFile(temp + QLatin1Char('/') + kOdd, "<a/>");
    TClientDataSet list;
    list.AddField(QStringLiteral("filename"), ftString, 1024);
    list.AddField(QStringLiteral("cachefile"), ftString, 1024);
    list.CreateDataSet();
    list.AppendRecord({temp + QLatin1Char('/') + kOdd, QString()});
    kvltest::ProgressRecorder progress;
    area.movers.MoveTempFilesForArchiving(progress, list, 0, QStringLiteral("Regel;\t1"));
    const QString sent = area.folder(QStringLiteral("skickas/")) + kOdd;
    EXPECT_EQ(kvltest::readFile(sent), "<a/>") << progress.Model().dump().toStdString();
    EXPECT_EQ(kvltest::readFile(area.folder(QStringLiteral("behandlade/")) + kOdd), "<a/>");
    EXPECT_TRUE(IntentLedger(area.ledger()).open(area.scope()).isEmpty());
    TSendJournal notes(area.ledger(), area.folder(QString()));
    EXPECT_EQ(notes.owners().value(kOdd), QStringLiteral("Regel;\t1"));
    area.movers.MoveToSent(progress, sent, 0);
    EXPECT_TRUE(notes.owners().isEmpty());
}

} // namespace
