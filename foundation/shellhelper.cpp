/*
 * Runs outside programs through the platform layer and opens folders in the file manager; both
 * launch overloads end in the one that takes an argument list.
 */
#include "foundation/shellhelper.h"
#include "platform/win/exception.h"
#include "platform/win/process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace {
void processPendingEvents()
{
    // Without an application object there is no event processing to do, so the helper also works
    // in a program that has none.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}
} // namespace

void TShellHelper::CreateAndWaitForProcess(const QString &filename, int waitmax, const QStringList &params,
                                           const QString &dir, std::uint32_t &exitcode, int show,
                                           const std::function<bool()> &stop)
{
    Q_UNUSED(show);
    const pid_t pid = win::spawnProcess(filename, params, dir);
    // Raised before exitcode is written, so the caller's value is unchanged when the start fails.
    if (pid < 0)
        throw Exception(QStringLiteral("Failed to launch event"));
    processPendingEvents();
    win::waitForProcess(pid, waitmax, &exitcode, stop);
    processPendingEvents();
}

void TShellHelper::CreateAndWaitForProcess(const QString &filename, int waitmax, const QString &params,
                                           const QString &dir, std::uint32_t &exitcode, int show,
                                           const std::function<bool()> &stop)
{
    CreateAndWaitForProcess(filename, waitmax, QProcess::splitCommand(params), dir, exitcode, show, stop);
}

void TShellHelper::OpenExplorer(const QString &filename)
{
    if (filename.isEmpty())
        return;
    const QFileInfo fi(filename);
    // A folder is opened itself; for anything else, a missing path included, the parent folder is
    // opened.
    win::shellOpen(fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath());
}
