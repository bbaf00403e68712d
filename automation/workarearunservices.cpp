/*
 * Answers a rule run's questions about folders, log file and ledger from one of two sources: the
 * application's own settings, or a fixed set of folders handed to the constructor. The constructor
 * used settles m_explicit, and the path getters branch on it. File moves are passed on to
 * m_movers, which comes back through two callbacks for the work folder and the ledger, so the
 * moves and the getters agree on both. While MainDM is null, the getters that depend on it return
 * an empty string.
 */
#include "automation/workarearunservices.h"

#include "app/maindm.h"
#include "foundation/fileutil.h"
#include "foundation/winutil.h"
#include "platform/ledger/intentledger.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

// The lambdas hold this and look the paths up when they run, so the object must stay at its
// address while the movers can call them.
TWorkAreaRunServices::TWorkAreaRunServices()
    : m_movers([this](int flag, const QString &subdir) { return getWorkFolder(flag, subdir); },
               [this] { return getIntentLedger(); })
{}

TWorkAreaRunServices::TWorkAreaRunServices(const Folders &folders)
    : m_folders(folders),
      m_explicit(true),
      m_movers([this](int flag, const QString &subdir) { return getWorkFolder(flag, subdir); },
               [this] { return getIntentLedger(); })
{}

QString TWorkAreaRunServices::getIntentLedger()
{
    // An explicit ledger file wins; with an empty one the ledger is looked up in workBase, which
    // keeps the run out of the preferences folder.
    if (m_explicit)
        return m_folders.ledgerFile.isEmpty() ? IntentLedger::fileIn(m_folders.workBase) : m_folders.ledgerFile;
    return IntentLedger::fileIn(GetPrefsFolder(QString()));
}

void TWorkAreaRunServices::SettleMoves(TProgressSink &progress, int flag) { m_movers.SettleMoves(progress, flag); }

QString TWorkAreaRunServices::getPluginFolder()
{
    if (m_explicit)
        return IncludeTrailingPathDelimiter(m_folders.pluginFolder);
    return MainDM ? MainDM->getPluginFolder() : QString();
}

QString TWorkAreaRunServices::getRuleFolder()
{
    if (m_explicit)
        return IncludeTrailingPathDelimiter(m_folders.ruleFolder);
    return MainDM ? MainDM->getRuleFolder() : QString();
}

QString TWorkAreaRunServices::getPluginTmpFolder()
{
    if (m_explicit)
        return IncludeTrailingPathDelimiter(m_folders.pluginTmpFolder);
    return MainDM ? MainDM->getPluginTmpFolder() : QString();
}

QString TWorkAreaRunServices::getLogFile()
{
    if (m_explicit)
        return m_folders.logFile;
    return MainDM ? MainDM->getLogFile() : QString();
}

QString TWorkAreaRunServices::getWorkFolder(int flag, const QString &subdir)
{
    if (!m_explicit)
        return MainDM ? MainDM->getWorkFolder(flag, subdir) : QString();
    // Flag 0 selects "export" and every other value "import": workBase "/w", flag 0 and subdir
    // "sent" give "/w/export/sent". The subdir is appended as it stands, with no delimiter after
    // it.
    return IncludeTrailingPathDelimiter(m_folders.workBase)
        + (flag == 0 ? QStringLiteral("export") : QStringLiteral("import")) + QLatin1Char('/') + subdir;
}

QWidget *TWorkAreaRunServices::dialogParent()
{
    // The QPointer turns null when the widget is destroyed, so a closed dialog falls back to the
    // active window.
    if (m_dialogParent)
        return m_dialogParent.data();
    return QApplication::activeWindow();
}

// The leading :: picks the global function; without it the method would call itself without end.
QString TWorkAreaRunServices::NewTempFileName() { return ::NewTempFileName(); }

void TWorkAreaRunServices::ArchiveJunk(TProgressSink &progress, const QString &sourcefile, bool transformed, int flag)
{
    m_movers.ArchiveJunk(progress, sourcefile, transformed, flag);
}

void TWorkAreaRunServices::MoveToSent(TProgressSink &progress, const QString &sourcefile, int flag)
{
    m_movers.MoveToSent(progress, sourcefile, flag);
}

void TWorkAreaRunServices::MoveTempFilesForArchiving(TProgressSink &progress, TClientDataSet &list, int flag,
                                                     const QString &rule)
{
    m_movers.MoveTempFilesForArchiving(progress, list, flag, rule);
}

void TWorkAreaRunServices::MoveTempFilesForImport(TProgressSink &progress, TClientDataSet &list)
{
    m_movers.MoveTempFilesForImport(progress, list);
}
