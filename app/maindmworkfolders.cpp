// The work areas of the main data module: their folders, trees, archiving
// and clean-up.
#include "app/maindm.h"

#include "app/importjournal.h"
#include "app/runstatus.h"
#include "app/settingvalue.h"
#include "app/workareamovers.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/log4u.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

const char *const kWorkSubfolders[] = {"obehandlade", "felaktiga", "behandlade", "skickas", "skickat"};

void createWorkTree(const TMainDM &dm, int flag)
{
    // A failure stops silently: the movers create what they need themselves.
    for (const char *sub : kWorkSubfolders) {
        if (!QDir().mkpath(dm.getWorkFolder(flag, QString::fromLatin1(sub))))
            return;
    }
}

} // namespace

QString TMainDM::getWorkFolder(int flag, const QString &subdir) const
{
    const QString forced = ::settingText(InstallningarCDS, "FORCED_WORKFOLDER", Missing::Default{}).trimmed();
    QString base = forced.isEmpty() ? GetPrefsFolder(QString()) : forced;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return IncludeTrailingPathDelimiter(base) + (flag == 0 ? QStringLiteral("export") : QStringLiteral("import"))
        + QLatin1Char('/') + subdir;
}

QString TMainDM::getArchiveFolder(int flag, const QString &title) const { return getWorkFolder(flag, title); }

QString TMainDM::getLogFile() const
{
    const QString file = ::settingText(InstallningarCDS, "DEBUG_LOG_TO_FILE", Missing::Default{}).trimmed();
    if (!file.isEmpty()) {
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
            return UsableLogFile(file);
    }
    return UsableLogFile(getDefaultLogFile());
}

void CreateImportFolderStructure()
{
    if (MainDM)
        createWorkTree(*MainDM, 1);
}

void CreateExportFolderStructure()
{
    if (MainDM)
        createWorkTree(*MainDM, 0);
}

void TMainDM::publishWorkFolders()
{
    SetEnvironmentInfo(QStringLiteral("FolderExportWork"), getWorkFolder(0, QString()));
    SetEnvironmentInfo(QStringLiteral("FolderImportWork"), getWorkFolder(1, QString()));
    createWorkTree(*this, 1);
    createWorkTree(*this, 0);
}

TWorkAreaMovers &TMainDM::Movers()
{
    if (!m_movers)
        m_movers = std::make_unique<TWorkAreaMovers>(
            [this](int flag, const QString &subdir) { return getWorkFolder(flag, subdir); },
            [] { return IntentLedger::fileIn(GetPrefsFolder(QString())); });
    return *m_movers;
}

namespace {

// Moves the file into folder. A file of that name there is replaced
// (overwrite true) or kept, this one then going in under a name that does
// not clash. A file that cannot be moved at all is recorded in the work
// area's journal, so that the next listing of "obehandlade" moves or
// reports it instead of importing it again. Everything is said into
// progress, under an event of its own. True when moved.
bool archiveInto(TProgressSink &progress, const QString &filename, const QString &folder, bool overwrite,
                 const QString &areaFolder)
{
    bool moved = false;
    progress.addEventItem(QStringLiteral("Arkiverar [") + win::escapedName(filename) + QLatin1Char(']'), true);
    try {
        const QString target = TMainDM::ArchiveFile(progress, filename, folder, overwrite);
        progress.reportError(QStringLiteral("Arkiverade fil : +[") + win::escapedName(target) + QLatin1Char(']'),
                             level::Detail);
        moved = true;
    } catch (const std::exception &e) {
        progress.reportError(messageOf(e), level::Error);
        if (QFileInfo(filename).isFile()) {
            try {
                TImportJournal(IntentLedger::fileIn(GetPrefsFolder(QString())), areaFolder).record(filename, folder);
                progress.reportError(
                    QStringLiteral("Filen är antecknad i arbetsområdets journal och läses inte in igen: ")
                        + win::escapedName(filename),
                    level::Error);
            } catch (const std::exception &j) {
                progress.reportError(messageOf(j), level::Error);
            }
        }
    }
    progress.CloseNestedEventItem();
    return moved;
}

} // namespace

QString TMainDM::ArchiveFile(TProgressSink &progress, const QString &filename, const QString &folder, bool overwrite)
{
    const QString name = QFileInfo(filename).fileName();
    QString error;
    if (overwrite) {
        const QString target = IncludeTrailingPathDelimiter(folder) + name;
        if (QDir().mkpath(folder) && win::moveFile(filename, target, win::TransferOption::ReplaceExisting, &error))
            return target;
    } else {
        const QString placed = win::placeFile(filename, folder, name, {}, &error);
        if (!placed.isEmpty()) {
            const QString target = IncludeTrailingPathDelimiter(folder) + placed;
            if (placed != name)
                reportSameName(progress, IncludeTrailingPathDelimiter(folder) + name, target,
                               QStringLiteral("arkiverade"));
            return target;
        }
    }
    throw Exception(QStringLiteral("Kunde inte flytta fil, gör detta manuellt: %1: %2")
                        .arg(win::escapedName(filename), error.isEmpty() ? QStringLiteral("okänt fel") : error));
}

void TMainDM::ArchiveCompleteFile(const QString &filename, const QString &subfolder, int flag, bool overwrite_existing)
{
    // A file of the import area archived as done is a file imported.
    if (archiveInto(*Progress(), filename, getArchiveFolder(flag, QStringLiteral("behandlade/") + subfolder),
                    overwrite_existing, getWorkFolder(flag, QString()))
        && flag == 1)
        RunStatus::countImported();
    // The file is done with: what follows on stderr is not about it, and
    // its lines go to the log together.
    SetConsoleFile(QString());
    FlushLog();
}

void TMainDM::ArchiveFailedFile(const QString &filename, const QString &subfolder, int flag)
{
    // A file that goes to "felaktiga" makes the run one with errors (exit code 2).
    RunStatus::markErrorsReported();
    // A file that failed after some of its records went in says which, so
    // that they can be taken out before the file is put back.
    const QStringList written = WrittenFromFile ? WrittenFromFile() : QStringList();
    if (!written.isEmpty())
        Progress()->reportError(
            QStringLiteral("Filen %1 importerades delvis; skrivet till Visma från filen: %2")
                .arg(win::escapedName(filename), win::escapedControls(written.join(QStringLiteral(", ")))),
            level::Warning);
    RunStatus::countFaulty();
    // A faulty file of the same name that is there already stays: the
    // report of its own failure names it.
    archiveInto(*Progress(), filename, getArchiveFolder(flag, QStringLiteral("felaktiga/") + subfolder), false,
                getWorkFolder(flag, QString()));
    SetConsoleFile(QString());
    FlushLog();
}

QStringList TMainDM::SettleJournal(int flag, const QStringList &files)
{
    TImportJournal journal(IntentLedger::fileIn(GetPrefsFolder(QString())), getWorkFolder(flag, QString()));
    if (!journal.exists())
        return files;
    // Read once for the whole listing. An entry whose file has left
    // "obehandlade" is settled and goes, so the journal never holds more
    // than the files still waiting. Entries are matched by the file's name in
    // "obehandlade", so that they hold when the base folder is moved or restored.
    const QDir waiting(getWorkFolder(flag, QStringLiteral("obehandlade")));
    QSet<QString> presentNames;
    for (const QString &name :
         waiting.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        presentNames.insert(name);
    QList<TImportJournal::Entry> all;
    QList<TImportJournal::Entry> done;
    try {
        all = journal.entriesNamed(presentNames, &done);
    } catch (const std::exception &e) {
        // Which files were processed before cannot be told: none is
        // imported, so that none goes in twice.
        Progress()->reportError(messageOf(e) + QStringLiteral("; inga filer läses in"), level::Error);
        return {};
    }
    // Nothing recorded of the files waiting: the run's files as they are.
    if (all.isEmpty() && done.isEmpty())
        return files;
    QHash<QString, qsizetype> byName;
    for (qsizetype i = 0; i < all.size(); ++i)
        byName.insert(QFileInfo(all[i].source).fileName(), i);
    QStringList out;
    for (const QString &file : files) {
        const QFileInfo listed(file);
        const qsizetype at = listed.absolutePath() == waiting.absolutePath() ? byName.value(listed.fileName(), -1) : -1;
        TImportJournal::Entry now;
        if (at < 0) {
            out << file;
            continue;
        }
        const TImportJournal::Entry &entry = all[at];
        if (!TImportJournal::describe(file, now) || now.size != entry.size || now.mtimeMs != entry.mtimeMs
            || now.hash != entry.hash) {
            // Another file under the recorded name: it is a new one.
            done << entry;
            out << file;
            continue;
        }
        // Processed in an earlier run: it goes where it was meant to, or stays out of the run.
        try {
            const QString target = ArchiveFile(*Progress(), file, entry.targetFolder, false);
            done << entry;
            Progress()->reportError(
                QStringLiteral("Filen %1 lästes in i en tidigare körning och är nu arkiverad som [%2]")
                    .arg(win::escapedName(file), win::escapedName(target)),
                level::Info);
        } catch (const std::exception &e) {
            Progress()->reportError(
                QStringLiteral("Filen %1 lästes in i en tidigare körning och läses inte in igen. %2")
                    .arg(win::escapedName(file), messageOf(e)),
                level::Error);
        }
    }
    if (!done.isEmpty()) {
        try {
            journal.drop(done);
        } catch (const std::exception &e) {
            Progress()->reportError(messageOf(e), level::Error);
        }
    }
    return out;
}

void TMainDM::CleanUpXFormed(int flag)
{
    const QString source = getWorkFolder(flag, QStringLiteral("obehandlade")) + QLatin1Char('/');
    const QString target = getWorkFolder(flag, QStringLiteral("felaktiga")) + QLatin1Char('/');
    TProgressSink &progress = *Progress();
    progress.reportError(QStringLiteral("Rensar omvandlade filer: ") + source, level::Info);
    // Regular files only: a link or a name that is not valid UTF-8 stays and is reported.
    const win::FileListing listing = win::listRegularFiles(source, QStringLiteral("xformed_*"));
    for (const win::SkippedEntry &skipped : listing.skipped)
        progress.reportError(win::skippedText(source, skipped), level::Warning);
    for (const QString &name : listing.names) {
        // A transformed file is never deleted silently, and never replaces
        // one of its name in "felaktiga": it goes in beside it, or, when it
        // cannot be moved at all, stays and is reported.
        QString error;
        const QString placed = win::placeFile(source + name, target, name, {}, &error);
        if (placed.isEmpty())
            progress.reportError(
                QStringLiteral("Kunde inte flytta omvandlad fil [%1] till [%2]%3")
                    .arg(source + name, target, error.isEmpty() ? QString() : QStringLiteral(": ") + error),
                level::Error);
        else if (placed != name)
            reportSameName(progress, target + name, target + placed, QStringLiteral("flyttade in den nya"));
    }
}
