#include "app/workareamovers.h"

#include "app/progresssink.h"
#include "app/runstatus.h"
#include "foundation/fileutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw Exception(message);
}

// A name as the progress window and the log show it.
QString shown(const QString &name)
{
    return win::escapedName(name);
}

// Moves or copies source to folder/name, creating the folder and replacing
// a file of that name; raises message, followed by the reason, on failure.
// Only a regular file is copied (never through a link, never a FIFO).
void transfer(bool move, const QString &source, const QString &folder, const QString &name, const QString &message)
{
    QDir().mkpath(folder);
    const QString target = IncludeTrailingPathDelimiter(folder) + name;
    QString error;
    const bool ok = move ? win::moveFile(source, target, win::TransferOption::ReplaceExisting, &error)
                         : win::copyFile(source, target, win::TransferOption::ReplaceExisting, &error);
    if (!ok)
        fail(error.isEmpty() ? message : message + QStringLiteral(": ") + error);
}

} // namespace

TWorkAreaMovers::TWorkAreaMovers(WorkFolder workFolder)
    : m_workFolder(std::move(workFolder))
{
}

void TWorkAreaMovers::ArchiveContent(const QString &sourcefile, int flag)
{
    transfer(true, sourcefile, m_workFolder(flag, QStringLiteral("behandlade")), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + shown(sourcefile));
}

void TWorkAreaMovers::ArchiveJunk(const QString &sourcefile, bool, int flag)
{
    // A file a rule step put in "felaktiga" is a faulty file of the run.
    RunStatus::countFaulty();
    transfer(true, sourcefile, m_workFolder(flag, QStringLiteral("felaktiga")), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + shown(sourcefile));
}

void TWorkAreaMovers::CopyForExport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(false, sourcefile, m_workFolder(flag, QStringLiteral("skickas")), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte kopiera fil, gör detta manuellt: ") + shown(sourcefile));
}

void TWorkAreaMovers::CopyForImport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(false, sourcefile, m_workFolder(flag, QStringLiteral("obehandlade")), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte kopiera fil [%1], gör detta manuellt").arg(shown(sourcefile)));
}

void TWorkAreaMovers::MoveForExport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(true, sourcefile, m_workFolder(flag, QStringLiteral("skickas")), QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(shown(sourcefile)));
}

void TWorkAreaMovers::MoveForImport(const QString &sourcefile, const QString &destfile, int flag)
{
    transfer(true, sourcefile, m_workFolder(flag, QStringLiteral("obehandlade")),
             QStringLiteral("xformed_") + QFileInfo(destfile).fileName(),
             QStringLiteral("Kunde inte flytta fil [%1], gör detta manuellt").arg(shown(sourcefile)));
}

void TWorkAreaMovers::MoveToSent(const QString &sourcefile, int flag)
{
    transfer(true, sourcefile, m_workFolder(flag, QStringLiteral("skickat")), QFileInfo(sourcefile).fileName(),
             QStringLiteral("Kunde inte flytta fil, gör detta manuellt: ") + shown(sourcefile));
}

void TWorkAreaMovers::moveList(TClientDataSet &list, int flag, bool forImport)
{
    TField *fileField = list.FieldByName(QStringLiteral("filename"));
    TField *cacheField = list.FieldByName(QStringLiteral("cachefile"));
    list.First();
    while (!list.Eof()) {
        const QString filename = fileField->AsString();
        const QString cachefile = cacheField->AsString();
        const QString name = QFileInfo(filename).fileName();
        progressSink().reportError((forImport ? QStringLiteral("Flyttar fil: ") : QStringLiteral("Flyttar tempfil: ")) + shown(name), level::Detail);
        const bool haveFile = !filename.isEmpty() && QFileInfo(filename).isFile();
        if (haveFile && !cachefile.isEmpty() && QFileInfo(cachefile).isFile()) {
            // The copy goes first; the file is archived only once its copy
            // is in place. When either fails the file stays for the next
            // run, which makes its copy again: no copy is left behind (in
            // the temporary folder, or to be sent without its file archived).
            const QString copyFolder = m_workFolder(flag, forImport ? QStringLiteral("obehandlade") : QStringLiteral("skickas"));
            const QString placed = IncludeTrailingPathDelimiter(copyFolder)
                                   + (forImport ? QStringLiteral("xformed_") + name : name);
            try {
                if (forImport)
                    MoveForImport(cachefile, name, flag);
                else
                    MoveForExport(cachefile, name, flag);
                // Written under a private temporary name; delivered like
                // any new file.
                win::setNewFileMode(placed);
            } catch (const Exception &e) {
                QFile::remove(cachefile);
                progressSink().reportError(e.message() + QStringLiteral("; filen ligger kvar i ") + shown(QFileInfo(filename).absolutePath()), level::Error);
                list.Next();
                continue;
            }
            try {
                ArchiveContent(filename, flag);
            } catch (const Exception &e) {
                QFile::remove(placed);
                progressSink().reportError(e.message() + QStringLiteral("; filen ligger kvar i ") + shown(QFileInfo(filename).absolutePath()), level::Error);
            }
        } else if (haveFile && cachefile.isEmpty()) {
            // A file already lying where its copy would go (an import file
            // in "obehandlade") stays as it is: archiving it would take
            // away the only copy the import would see.
            const QString copyFolder = m_workFolder(flag, forImport ? QStringLiteral("obehandlade") : QStringLiteral("skickas"));
            if (QFileInfo(IncludeTrailingPathDelimiter(copyFolder) + name).canonicalFilePath() == QFileInfo(filename).canonicalFilePath()) {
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

void TWorkAreaMovers::MoveTempFilesForArchiving(TClientDataSet &list, int flag)
{
    moveList(list, flag, false);
}

void TWorkAreaMovers::MoveTempFilesForImport(TClientDataSet &list)
{
    moveList(list, 1, true);
}
