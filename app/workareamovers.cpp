#include "app/workareamovers.h"

#include "app/progresssink.h"
#include "app/runstatus.h"
#include "app/sendjournal.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &message) { throw Exception(message); }

} // namespace

void reportSameName(TProgressSink &progress, const QString &existing, const QString &placed, const QString &verb)
{
    progress.reportError(QStringLiteral("Filen fanns redan [%1], %2 som [%3]")
                             .arg(win::escapedName(existing), verb, win::escapedName(placed)),
                         level::Info);
}

namespace moveintent {

QString scope(const QString &area)
{
    return QStringLiteral("moves:") + QDir::cleanPath(QFileInfo(area).absoluteFilePath());
}

QString hashOf(const QString &path) { return QString::fromLatin1(win::sha256Hex(path)); }

IntentLedger::Fields data(const QString &target, const QString &hash, const QString &sourceHash)
{
    IntentLedger::Fields f;
    f.set(QStringLiteral("target"), target).set(QStringLiteral("hash"), hash);
    if (!sourceHash.isEmpty())
        f.set(QStringLiteral("sourceHash"), sourceHash);
    return f;
}

Move read(const IntentLedger::Intent &intent)
{
    if (!intent.legacy) {
        const IntentLedger::Fields &f = intent.fields;
        return {f.text(QStringLiteral("target")), f.text(QStringLiteral("hash")), f.text(QStringLiteral("sourceHash")),
                f.text(QStringLiteral("stage")), f.text(QStringLiteral("temp"))};
    }
    // An earlier build joined target and hash with a tab; the hash (hex)
    // holds none, so a tab in the target's name belongs to the target.
    const IntentLedger::Fields f =
        IntentLedger::Fields::fromSeparated(intent.data, {QStringLiteral("target"), QStringLiteral("hash")});
    const qsizetype tab = intent.data.lastIndexOf(QLatin1Char('\t'));
    if (f.has(QStringLiteral("2")) && tab > 0)
        return {intent.data.left(tab), intent.data.mid(tab + 1), QString(), QString(), QString()};
    return {f.text(QStringLiteral("target")), f.text(QStringLiteral("hash")), QString(), QString(), QString()};
}

IntentLedger::Fields placing(const IntentLedger::Intent &intent, const QString &temp)
{
    IntentLedger::Fields f = intent.fields;
    return f.set(QStringLiteral("stage"), QLatin1String(kPlacing)).set(QStringLiteral("temp"), temp);
}

} // namespace moveintent

namespace {

// Whether path is a regular file whose content has the hash hash.
bool holds(const QString &path, const QString &hash)
{
    return !hash.isEmpty() && win::fileState(path).regular && moveintent::hashOf(path) == hash;
}

bool present(const QString &path) { return win::fileState(path).exists; }

// The content of a transform's result on disk before it is renamed into the
// work area (an outside processor may not have synced it): a crash never
// leaves its name over a cut file with the original archived.
void syncContent(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    int err = errno;
    if (fd >= 0 && ::close(fd) != 0 && synced) {
        synced = false;
        err = errno;
    }
    if (synced)
        return;
    fail(QStringLiteral("Kunde inte spara %1 på disk: %2").arg(win::escapedName(path), win::systemErrorText(err)));
}

} // namespace

TWorkAreaMovers::TWorkAreaMovers(WorkFolder workFolder, LedgerFile ledgerFile)
    : m_workFolder(std::move(workFolder)),
      m_ledgerFile(std::move(ledgerFile))
{}

QString TWorkAreaMovers::ledgerFile(int) const { return m_ledgerFile(); }

bool TWorkAreaMovers::SettleMoves(TProgressSink &progress, int flag)
{
    IntentLedger ledger(ledgerFile(flag));
    if (!ledger.exists())
        return true;
    const QString scope = moveintent::scope(m_workFolder(flag, QString()));
    using Verdict = IntentLedger::Verdict;
    const auto check = [](const IntentLedger::Intent &i) -> IntentLedger::Evidence {
        const moveintent::Move m = moveintent::read(i);
        // The copy in place by its exact evidence: its name and its content.
        if (holds(m.target, m.hash))
            return {Verdict::Done, QString()};
        const bool fetch = i.kind == QLatin1String(moveintent::kFetch);
        if (fetch && m.stage == QLatin1String(moveintent::kPlacing)) {
            // Whole under its temporary name when it was about to take its
            // name: still there, it never took it; gone with nothing under
            // the name, it took it and was taken from the area since.
            if (!m.temp.isEmpty() && present(m.temp))
                return {Verdict::NotDone, QString()};
            if (!m.temp.isEmpty() && !present(m.target))
                return {Verdict::Done, QString()};
            return {Verdict::CannotTell, QStringLiteral("kopian har inte det innehåll som flyttades")};
        }
        if (fetch && m.stage == QLatin1String(moveintent::kCopying)) {
            // Cut short before its copy was whole: it never took its name.
            if (holds(i.key, m.hash))
                return {Verdict::NotDone, QString()};
            return {Verdict::CannotTell, QStringLiteral("källan har inte längre det innehåll som skulle flyttas")};
        }
        // The source untouched and nothing under the copy's name: the move
        // was not made. (Without a recorded hash of the source, an earlier
        // build's intent, only a copy of the file itself can say so.)
        const QString sourceHash = !m.sourceHash.isEmpty() ? m.sourceHash : fetch ? m.hash : QString();
        if (!m.target.isEmpty() && !present(m.target) && holds(i.key, sourceHash))
            return {Verdict::NotDone, QString()};
        return {Verdict::CannotTell,
                present(m.target) ? QStringLiteral("kopian har inte det innehåll som flyttades")
                                  : QStringLiteral("varken kopian eller källan med sitt innehåll finns")};
    };
    const auto finish = [&](const IntentLedger::Intent &i, Verdict verdict) {
        const moveintent::Move m = moveintent::read(i);
        if (verdict == Verdict::NotDone) {
            // The file is where it was: the run moves it again. A copy that
            // never took its name goes.
            if (!m.temp.isEmpty() && present(m.temp) && !QFile::remove(m.temp))
                fail(QStringLiteral("Kunde inte ta bort %1").arg(win::escapedName(m.temp)));
            return true;
        }
        // The source goes only while it is the file that was copied; a new
        // file under its name (or one that is gone) stays as it is.
        const bool source = m.sourceHash.isEmpty() ? QFileInfo(i.key).isFile() : holds(i.key, m.sourceHash);
        if (i.kind == QLatin1String(moveintent::kArchive)) {
            if (source) {
                progress.reportError(
                    QStringLiteral("Filen %1 kopierades till %2 av en körning som avbröts; den arkiveras nu")
                        .arg(win::escapedName(i.key), win::escapedName(m.target)),
                    level::Info);
                ArchiveContent(progress, i.key, flag); // raises: the move stays open for the next run
            }
        } else if (holds(i.key, m.hash)) {
            progress.reportError(
                QStringLiteral("Filen %1 flyttades till %2 av en körning som avbröts; källan tas bort nu")
                    .arg(win::escapedName(i.key), win::escapedName(m.target)),
                level::Info);
            if (!QFile::remove(i.key))
                fail(QStringLiteral("Kunde inte ta bort %1").arg(win::escapedName(i.key)));
        }
        return true;
    };
    const QList<IntentLedger::Undecided> undecided = ledger.settle(scope, QString(), check, finish);
    for (const IntentLedger::Undecided &u : undecided)
        progress.reportError(
            QStringLiteral("Flytten av %1 till %2 i en körning som avbröts kan inte avgöras (%3); filerna lämnas "
                           "som de är")
                .arg(win::escapedName(u.intent.key), win::escapedName(moveintent::read(u.intent).target), u.why),
            level::Error);
    return undecided.isEmpty();
}

void TWorkAreaMovers::closeMove(TProgressSink &progress, int flag, const QString &original)
{
    if (original.isEmpty())
        return;
    try {
        IntentLedger(ledgerFile(flag))
            .closeKey(moveintent::scope(m_workFolder(flag, QString())), QLatin1String(moveintent::kArchive), original);
    } catch (const std::exception &e) {
        // Settled by the next run from what it finds.
        progress.reportError(messageOf(e), level::Warning);
    }
}

QString TWorkAreaMovers::transfer(TProgressSink &progress, bool move, const QString &source, int flag,
                                  const QString &subfolder, const QString &name, const QString &message,
                                  const QString &rule, const QString &original)
{
    const QString folder = IncludeTrailingPathDelimiter(m_workFolder(flag, subfolder));
    // What goes into "skickas" is noted before it is there, so that a run
    // killed in between never leaves a file any other rule would send; a
    // copy whose original is archived after it is recorded with the name
    // it takes and its hash, in the same commit.
    const bool toSend = subfolder == QLatin1String("skickas");
    const QString area = m_workFolder(flag, QString());
    TSendJournal journal(ledgerFile(flag), area);
    const QString hash = original.isEmpty() ? QString() : moveintent::hashOf(source);
    const QString originalHash = original.isEmpty() || original == source ? hash : moveintent::hashOf(original);
    QString noted;
    win::PlaceOptions options;
    options.copy = !move;
    if (toSend || !original.isEmpty())
        options.beforePlace = [&](const QString &chosen) {
            IntentLedger ledger(ledgerFile(flag));
            IntentLedger::Batch batch(ledger);
            if (toSend) {
                if (!noted.isEmpty() && noted != chosen)
                    journal.record(ledger, noted, QString());
                journal.record(ledger, chosen, rule);
            }
            if (!original.isEmpty()) {
                const QString scope = moveintent::scope(area);
                ledger.closeKey(scope, QLatin1String(moveintent::kArchive), original);
                ledger.record(scope, QLatin1String(moveintent::kArchive), original,
                              moveintent::data(folder + chosen, hash, originalHash));
            }
            batch.commit();
            noted = chosen;
        };
    QString error;
    QString placed;
    try {
        placed = win::placeFile(source, folder, name, options, &error);
    } catch (const std::exception &e) {
        error = messageOf(e);
    }
    if (placed.isEmpty()) {
        // A failure after the file got its name (its folder not synced)
        // leaves it in: its note and its move stay for the next run.
        if (!noted.isEmpty() && !present(folder + noted)) {
            try {
                if (toSend)
                    journal.forget(noted);
                closeMove(progress, flag, original);
            } catch (const std::exception &) {
                // A note of a file that is not there counts for nothing.
            }
        }
        fail(error.isEmpty() ? message : message + QStringLiteral(": ") + error);
    }
    if (placed != name)
        reportSameName(progress, folder + name, folder + placed,
                       move ? QStringLiteral("flyttade in den nya") : QStringLiteral("kopierade in den nya"));
    return folder + placed;
}

void TWorkAreaMovers::ArchiveContent(TProgressSink &progress, const QString &sourcefile, int flag)
{
    transfer(progress, true, sourcefile, flag, QStringLiteral("behandlade"), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + win::escapedName(sourcefile));
}

void TWorkAreaMovers::ArchiveJunk(TProgressSink &progress, const QString &sourcefile, bool, int flag)
{
    // A file a rule step put in "felaktiga" is a faulty file of the run.
    RunStatus::countFaulty();
    transfer(progress, true, sourcefile, flag, QStringLiteral("felaktiga"), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + win::escapedName(sourcefile));
}

void TWorkAreaMovers::CopyForExport(TProgressSink &progress, const QString &sourcefile, const QString &destfile,
                                    int flag, const QString &rule)
{
    transfer(progress, false, sourcefile, flag, QStringLiteral("skickas"), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte kopiera fil, gör detta manuellt: ") + win::escapedName(sourcefile), rule);
}

void TWorkAreaMovers::CopyForImport(TProgressSink &progress, const QString &sourcefile, const QString &destfile,
                                    int flag)
{
    transfer(progress, false, sourcefile, flag, QStringLiteral("obehandlade"), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte kopiera fil [%1], gör detta manuellt").arg(win::escapedName(sourcefile)));
}

void TWorkAreaMovers::MoveForExport(TProgressSink &progress, const QString &sourcefile, const QString &destfile,
                                    int flag, const QString &rule)
{
    transfer(progress, true, sourcefile, flag, QStringLiteral("skickas"), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(win::escapedName(sourcefile)), rule);
}

void TWorkAreaMovers::MoveForImport(TProgressSink &progress, const QString &sourcefile, const QString &destfile,
                                    int flag)
{
    transfer(progress, true, sourcefile, flag, QStringLiteral("obehandlade"),
             QStringLiteral("xformed_") + QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(win::escapedName(sourcefile)));
}

void TWorkAreaMovers::MoveToSent(TProgressSink &progress, const QString &sourcefile, int flag)
{
    transfer(progress, true, sourcefile, flag, QStringLiteral("skickat"), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + win::escapedName(sourcefile));
    // Sent: what was noted of it in "skickas" is done with.
    const QFileInfo sent(sourcefile);
    if (QDir::cleanPath(sent.absolutePath())
        == QDir::cleanPath(QFileInfo(m_workFolder(flag, QStringLiteral("skickas"))).absoluteFilePath())) {
        try {
            TSendJournal(ledgerFile(flag), m_workFolder(flag, QString())).forget(sent.fileName());
        } catch (const std::exception &e) {
            // The next send step drops it (the file is gone from "skickas").
            progress.reportError(messageOf(e), level::Warning);
        }
    }
}

void TWorkAreaMovers::moveList(TProgressSink &progress, TClientDataSet &list, int flag, bool forImport,
                               const QString &rule)
{
    TField *fileField = list.FieldByName(QStringLiteral("filename"));
    TField *cacheField = list.FieldByName(QStringLiteral("cachefile"));
    const QString copySubfolder = forImport ? QStringLiteral("obehandlade") : QStringLiteral("skickas");
    list.First();
    while (!list.Eof()) {
        const QString filename = fileField->AsString();
        const QString cachefile = cacheField->AsString();
        const QString name = QFileInfo(filename).fileName();
        const QString copyName = forImport ? QStringLiteral("xformed_") + name : name;
        progress.reportError((forImport ? QStringLiteral("Flyttar fil: ") : QStringLiteral("Flyttar tempfil: "))
                                 + win::escapedName(name),
                             level::Detail);
        const bool haveFile = !filename.isEmpty() && QFileInfo(filename).isFile();
        if (haveFile && !cachefile.isEmpty() && QFileInfo(cachefile).isFile()) {
            // The copy goes first; the file is archived only once its copy
            // is in place. When either fails the file stays for the next
            // run, which makes its copy again: no copy is left behind (in
            // the temporary folder, or to be sent without its file archived).
            QString placed;
            try {
                syncContent(cachefile);
                placed = transfer(
                    progress, true, cachefile, flag, copySubfolder, copyName,
                    QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(win::escapedName(cachefile)),
                    rule, filename);
                // Written under a private temporary name; delivered like
                // any new file.
                win::setNewFileMode(placed);
            } catch (const Exception &e) {
                QFile::remove(cachefile);
                progress.reportError(e.message() + QStringLiteral("; filen ligger kvar i ")
                                         + win::escapedName(QFileInfo(filename).absolutePath()),
                                     level::Error);
                list.Next();
                continue;
            }
            try {
                ArchiveContent(progress, filename, flag);
            } catch (const Exception &e) {
                QFile::remove(placed);
                progress.reportError(e.message() + QStringLiteral("; filen ligger kvar i ")
                                         + win::escapedName(QFileInfo(filename).absolutePath()),
                                     level::Error);
            }
            closeMove(progress, flag, filename);
        } else if (haveFile && cachefile.isEmpty()) {
            // A file already lying where its copy would go (an import file
            // in "obehandlade") stays as it is: archiving it would take
            // away the only copy the import would see.
            const QString copyFolder = m_workFolder(flag, copySubfolder);
            if (QFileInfo(IncludeTrailingPathDelimiter(copyFolder) + name).canonicalFilePath()
                == QFileInfo(filename).canonicalFilePath()) {
                list.Next();
                continue;
            }
            const QString placed = transfer(
                progress, false, filename, flag, copySubfolder, name,
                forImport
                    ? QStringLiteral("Kunde inte kopiera fil [%1], gör detta manuellt").arg(win::escapedName(filename))
                    : QStringLiteral("Kunde inte kopiera fil, gör detta manuellt: ") + win::escapedName(filename),
                rule, filename);
            // A file that stays is copied again by the next run: this copy
            // goes, so that the file is never sent twice.
            try {
                ArchiveContent(progress, filename, flag);
            } catch (const Exception &) {
                QFile::remove(placed);
                closeMove(progress, flag, filename);
                throw;
            }
            closeMove(progress, flag, filename);
        }
        list.Next();
    }
}

void TWorkAreaMovers::MoveTempFilesForArchiving(TProgressSink &progress, TClientDataSet &list, int flag,
                                                const QString &rule)
{
    moveList(progress, list, flag, false, rule);
}

void TWorkAreaMovers::MoveTempFilesForImport(TProgressSink &progress, TClientDataSet &list)
{
    moveList(progress, list, 1, true, QString());
}
