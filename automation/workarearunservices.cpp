#include "automation/workarearunservices.h"

#include "app/maindm.h"
#include "app/progressform.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString withDelimiter(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

[[noreturn]] void fail(const QString &message)
{
    throw Exception(message);
}

// Moves or copies source to folder/name, creating the folder and replacing
// a file of that name; raises message on failure.
void transfer(bool move, const QString &source, const QString &folder, const QString &name, const QString &message)
{
    QDir().mkpath(folder);
    const QString target = withDelimiter(folder) + name;
    const bool ok = move ? win::moveFile(source, target, win::TransferOption::ReplaceExisting)
                         : win::copyFile(source, target, win::TransferOption::ReplaceExisting);
    if (!ok)
        fail(message);
}

void report(const QString &text, int code)
{
    if (ProgressForm)
        ProgressForm->reportError(text, code);
}

} // namespace

TWorkAreaRunServices::TWorkAreaRunServices(const Folders &folders)
    : m_folders(folders), m_explicit(true)
{
}

QString TWorkAreaRunServices::getPluginFolder()
{
    if (m_explicit)
        return withDelimiter(m_folders.pluginFolder);
    return MainDM ? MainDM->getPluginFolder() : QString();
}

QString TWorkAreaRunServices::getRuleFolder()
{
    if (m_explicit)
        return withDelimiter(m_folders.ruleFolder);
    return MainDM ? MainDM->getRuleFolder() : QString();
}

QString TWorkAreaRunServices::getPluginTmpFolder()
{
    if (m_explicit)
        return withDelimiter(m_folders.pluginTmpFolder);
    return MainDM ? MainDM->getPluginTmpFolder() : QString();
}

QString TWorkAreaRunServices::getLogFile()
{
    if (m_explicit)
        return m_folders.logFile;
    return MainDM ? MainDM->getDefaultLogFile() : QString();
}

QString TWorkAreaRunServices::getWorkFolder(int flag, const QString &subdir)
{
    const QString base = withDelimiter(m_explicit ? m_folders.workBase : GetPrefsFolder(QString()));
    return base + (flag == 0 ? QStringLiteral("export") : QStringLiteral("import")) + QLatin1Char('/') + subdir;
}

QString TWorkAreaRunServices::NewTempFileName()
{
    return ::NewTempFileName();
}

void TWorkAreaRunServices::ArchiveContent(const QString &sourcefile, int flag)
{
    transfer(true, sourcefile, getWorkFolder(flag, QStringLiteral("behandlade")), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt ") + sourcefile);
}

void TWorkAreaRunServices::ArchiveJunk(const QString &sourcefile, bool, int flag)
{
    transfer(true, sourcefile, getWorkFolder(flag, QStringLiteral("felaktiga")), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + sourcefile);
}

void TWorkAreaRunServices::CopyForExport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(false, sourcefile, getWorkFolder(flag, QStringLiteral("skickas")), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte kopiera fil, gör detta manuellt") + sourcefile);
}

void TWorkAreaRunServices::CopyForImport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(false, sourcefile, getWorkFolder(flag, QStringLiteral("obehandlade")), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte kopiera fil [%1], gör detta manuellt").arg(sourcefile));
}

void TWorkAreaRunServices::MoveForExport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(true, sourcefile, getWorkFolder(flag, QStringLiteral("skickas")), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(sourcefile));
}

void TWorkAreaRunServices::MoveForImport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(true, sourcefile, getWorkFolder(flag, QStringLiteral("obehandlade")),
             QStringLiteral("xformed_") + QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(sourcefile));
}

void TWorkAreaRunServices::MoveToSent(const QString &sourcefile, int flag)
{
    transfer(true, sourcefile, getWorkFolder(flag, QStringLiteral("skickat")), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt") + sourcefile);
}

void TWorkAreaRunServices::moveList(TClientDataSet &list, int flag, bool forImport)
{
    TField *fileField = list.FieldByName(QStringLiteral("filename"));
    TField *cacheField = list.FieldByName(QStringLiteral("cachefile"));
    list.First();
    while (!list.Eof()) {
        const QString filename = fileField->AsString();
        const QString cachefile = cacheField->AsString();
        const QString name = QFileInfo(filename).fileName();
        report((forImport ? QStringLiteral("Flyttar fil: ") : QStringLiteral("Flyttar tempfil: ")) + name, 8);
        const bool haveFile = !filename.isEmpty() && QFileInfo(filename).isFile();
        if (haveFile && !cachefile.isEmpty() && QFileInfo(cachefile).isFile()) {
            ArchiveContent(filename, flag);
            if (forImport)
                MoveForImport(cachefile, name, flag);
            else
                MoveForExport(cachefile, name, flag);
        } else if (haveFile && cachefile.isEmpty()) {
            // A file already lying where its copy would go (an import file
            // in "obehandlade") stays as it is: archiving it would take
            // away the only copy the import would see.
            const QString copyFolder = getWorkFolder(flag, forImport ? QStringLiteral("obehandlade") : QStringLiteral("skickas"));
            if (QFileInfo(withDelimiter(copyFolder) + name).canonicalFilePath() == QFileInfo(filename).canonicalFilePath()) {
                list.Next();
                continue;
            }
            if (forImport)
                CopyForImport(filename, name, flag);
            else
                CopyForExport(filename, name, flag);
            ArchiveContent(filename, flag);
        }
        list.Next();
    }
}

void TWorkAreaRunServices::MoveTempFilesForArchiving(TClientDataSet &list, int flag)
{
    moveList(list, flag, false);
}

void TWorkAreaRunServices::MoveTempFilesForImport(TClientDataSet &list)
{
    moveList(list, 1, true);
}
