// The work areas of the main data module: their folders, trees, archiving
// and clean-up.
#include "app/maindm.h"

#include "app/progressform.h"
#include "app/runstatus.h"
#include "app/workareamovers.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void report(const QString &text, int code)
{
    if (ProgressForm)
        ProgressForm->reportError(text, code);
}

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
    const QString forced = settingText(InstallningarCDS, "FORCED_WORKFOLDER").trimmed();
    QString base = forced.isEmpty() ? GetPrefsFolder(QString()) : forced;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return IncludeTrailingPathDelimiter(base) + (flag == 0 ? QStringLiteral("export") : QStringLiteral("import")) + QLatin1Char('/')
           + subdir;
}

QString TMainDM::getArchiveFolder(int flag, const QString &title) const
{
    return getWorkFolder(flag, title);
}

QString TMainDM::getLogFile() const
{
    const QString file = settingText(InstallningarCDS, "DEBUG_LOG_TO_FILE").trimmed();
    if (!file.isEmpty()) {
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
            return file;
    }
    return getDefaultLogFile();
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
        m_movers = std::make_unique<TWorkAreaMovers>([this](int flag, const QString &subdir) { return getWorkFolder(flag, subdir); });
    return *m_movers;
}

namespace {

// Moves the file into folder, named as it is; a file of that name there is
// refused (overwrite false) or replaced by the move itself. True when moved.
bool archiveInto(const QString &filename, const QString &folder, bool overwrite)
{
    bool moved = false;
    if (ProgressForm)
        ProgressForm->addEventItem(QStringLiteral("Arkiverar [") + filename + QLatin1Char(']'), true);
    try {
        QDir().mkpath(folder);
        const QString target = IncludeTrailingPathDelimiter(folder) + QFileInfo(filename).fileName();
        if (QFileInfo::exists(target) && !overwrite)
            throw std::runtime_error((QStringLiteral("Filen fanns redan [") + target + QLatin1Char(']')).toStdString());
        if (!win::moveFile(filename, target, win::TransferOption::ReplaceExisting))
            throw std::runtime_error((QStringLiteral("Kunde inte flytta fil, gör detta manuellt") + filename).toStdString());
        report(QStringLiteral("Arkiverade fil : +[") + target + QLatin1Char(']'), 8);
        moved = true;
    } catch (const std::exception &e) {
        report(messageOf(e), 2);
    }
    if (ProgressForm)
        ProgressForm->CloseNestedEventItem();
    return moved;
}

} // namespace

void TMainDM::ArchiveCompleteFile(const QString &filename, const QString &subfolder, int flag, bool overwrite_existing)
{
    // A file of the import area archived as done is a file imported.
    if (archiveInto(filename, getArchiveFolder(flag, QStringLiteral("behandlade/") + subfolder), overwrite_existing) && flag == 1)
        RunStatus::countImported();
}

void TMainDM::ArchiveFailedFile(const QString &filename, const QString &subfolder, int flag)
{
    // A file that goes to "felaktiga" makes the run one with errors (exit code 2).
    RunStatus::markErrorsReported();
    RunStatus::countFaulty();
    archiveInto(filename, getArchiveFolder(flag, QStringLiteral("felaktiga/") + subfolder), true);
}

void TMainDM::CleanUpXFormed(int flag)
{
    const QString source = getWorkFolder(flag, QStringLiteral("obehandlade")) + QLatin1Char('/');
    const QString target = getWorkFolder(flag, QStringLiteral("felaktiga")) + QLatin1Char('/');
    report(QStringLiteral("Rensar omvandlade filer: ") + source, 1);
    // Regular files only: a link or a name that is not valid UTF-8 stays and is reported.
    const win::FileListing listing = win::listRegularFiles(source, QStringLiteral("xformed*.*"));
    for (const win::SkippedEntry &skipped : listing.skipped)
        report(win::skippedText(source, skipped), 3);
    for (const QString &name : listing.names) {
        QDir().mkpath(target);
        // A transformed file is never deleted silently: one that cannot be
        // moved (its name is taken in "felaktiga", or the move fails) stays
        // and is reported.
        QString error;
        if (QFileInfo::exists(target + name) || !win::moveFile(source + name, target + name, {}, &error))
            report(QStringLiteral("Kunde inte flytta omvandlad fil [%1] till [%2]%3")
                       .arg(source + name, target, error.isEmpty() ? QString() : QStringLiteral(": ") + error),
                   2);
    }
}
