#include "app/checkupdatethread.h"

#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/shellhelper.h"

#include <QDir>

QString TCheckUpdateThread::UpdaterFile() { return QDir::current().absoluteFilePath(QStringLiteral("VendrixUpdater")); }

TCheckUpdateThread::TCheckUpdateThread(const QString &updater, int waitmax) : m_updater(updater), m_waitmax(waitmax)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCheckUpdateThread::run()
{
    try {
        std::uint32_t code = 0;
        TShellHelper::CreateAndWaitForProcess(m_updater, m_waitmax, QStringList{QStringLiteral("checkversion")},
                                              QStringLiteral("."), code, win::SW_HIDE);
        m_exitcode = code;
        emit ReportResult(code);
    } catch (const std::exception &e) {
        // An updater that cannot be run shows no banner; the log says why.
        AppLogger()->LogWarn(QStringLiteral("The updater could not be run: ") + messageOf(e));
    } catch (...) {
        // Nothing may leave a thread's run(): it would end the program.
        AppLogger()->LogWarn(QStringLiteral("The updater could not be run"));
    }
}
