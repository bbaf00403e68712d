/*
 * Builds and tears down the main data module and gives it its instance name, log configuration,
 * folder paths and helpers for scripts. The constructor prepares the settings store, the fetch
 * timer and the connections; DataModuleCreate comes afterwards, taking the instance name from the
 * command line, setting up the logger and publishing the folders as environment entries.
 * setLastCommand keeps a copy of a command, from which getCommandLineSelection later answers. The
 * chunk and strip helpers are static and touch no state of the module.
 */
#include "app/maindm.h"

#include "app/runinterruption.h"
#include "app/settingsstore.h"
#include "app/startup.h"
#include "app/workareamovers.h"
#include "erp/xmlcommandhelper.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/paramstr.h"
#include "foundation/shellhelper.h"
#include "foundation/winutil.h"
#include "platform/win/exception.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <log4cxx/level.h>

TMainDM *MainDM = nullptr;

TMainDM::TMainDM(QObject *owner) : QObject(owner)
{
    MainDM = this;
    initSettingsStore();
    Timer1 = new QTimer(this);
    // The timer is only configured here, not started; while it runs, each tick calls Timer1Timer
    // after 10 000 ms.
    Timer1->setInterval(10000);
    connect(Timer1, &QTimer::timeout, this, &TMainDM::Timer1Timer);
    createConnections();
}

TMainDM::~TMainDM()
{
    flastcommand.reset();
    // A module built later may have taken over the global pointer, so it is cleared only while it
    // still points here.
    if (MainDM == this)
        MainDM = nullptr;
}

void TMainDM::DataModuleCreate()
{
    // Runs first because it sets InstanceFolderName, which the next line publishes; an invalid
    // name raises here and none of the entries is set.
    getApplicationInstance();
    SetEnvironmentInfo(QStringLiteral("ApplicationInstance"), InstanceFolderName);
    SetEnvironmentInfo(QStringLiteral("FolderDataPath"), getDataFolder());
    SetEnvironmentInfo(QStringLiteral("FolderPlugin"), getPluginFolder());
    SetEnvironmentInfo(QStringLiteral("FolderRule"), getRuleFolder());
    SetEnvironmentInfo(QStringLiteral("FolderScript"), getScriptFolder());
}

void TMainDM::getApplicationInstance()
{
    QString name = QStringLiteral("default");
    // Stopping before the last argument guarantees that i + 1 exists: a switch at the very end is
    // ignored and the name stays "default". The first switch found wins.
    for (int i = 1; i < ParamCount(); ++i) {
        const QString p = ParamStr(i);
        if (p == QLatin1String("/appinstance") || p == QLatin1String("/appinst") || p == QLatin1String("/profile")) {
            name = ParamStr(i + 1);
            break;
        }
    }
    // The instance is a folder of its own below the program-data folder.
    QString message;
    if (!CheckInstanceName(name, message))
        throw Exception(message);
    InstanceFolderName = name;
    UpdateLogInstance(name);
}

void TMainDM::UpdateLogInstance(const QString &)
{
    // Failures derived from std::exception end here as an error line, so getApplicationInstance
    // goes on without the new logger.
    try {
        const QString base = GetPrefsFolder(QString());
        const QString config = base + QStringLiteral("log4d.props");
        const QString logFile = base + QStringLiteral("logs/log.txt");
        if (!QFileInfo::exists(config)) {
            QDir().mkpath(base + QStringLiteral("logs"));
            TAppLogger::AdjustLogfileEntries(TAppLogger::GetConfigFile(), config, logFile);
        }
        RecreateAppLogger(config);
    } catch (const std::exception &e) {
        LogWithException(log4cxx::Level::getError(), QStringLiteral("Failed to create logger"), e);
    }
}

QString TMainDM::getPluginFolder() const
{
    return GetPrefsFolder(QStringLiteral("plugins")) + QStringLiteral("plugins/");
}

QString TMainDM::getRuleFolder() const { return GetPrefsFolder(QStringLiteral("rules")) + QStringLiteral("rules/"); }

QString TMainDM::getScriptFolder() const
{
    return GetPrefsFolder(QStringLiteral("scripts")) + QStringLiteral("scripts");
}

QString TMainDM::getDataFolder() const { return GetPrefsFolder(QStringLiteral("data")) + QStringLiteral("data"); }

QString TMainDM::getPluginTmpFolder() const
{
    return GetPrefsFolder(QStringLiteral("plgtmp")) + QStringLiteral("tmp/");
}

QString TMainDM::getLogFolder() const { return GetPrefsFolder(QStringLiteral("logs")) + QStringLiteral("logs/"); }

QString TMainDM::getDefaultLogFile() const
{
    const QString folder = getLogFolder();
    QDir().mkpath(folder);
    return folder + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

QStringList TMainDM::GetChunk(const QStringList &source, int chunkno, int size)
{
    QStringList result;
    if (size <= 0 || chunkno < 0)
        return result;
    // Widened before multiplying, so a large chunk number cannot overflow int. With 7 items and
    // size 3, chunk 2 starts at 6 and yields one item; chunk 3 starts at 9 and yields an empty
    // list.
    qsizetype index = qsizetype(chunkno) * size;
    for (int i = 0; i < size && index < source.size(); ++i, ++index)
        result.append(source.at(index));
    return result;
}

QString TMainDM::StripCharsInSet(const QString &s, const std::bitset<256> &set)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        // The range test must come first: std::bitset::test throws for a position above 255.
        if (c.unicode() > 255 || !set.test(c.unicode()))
            out.append(c);
    }
    return out;
}

QString TMainDM::StripCharsInSet2(const QString &s)
{
    static const std::bitset<256> controls = [] {
        std::bitset<256> b;
        for (int i = 0; i < 32; ++i)
            b.set(size_t(i));
        // Line feed (10) and carriage return (13) are taken out of the set again, so line breaks
        // survive; tab (9) stays in it and is removed.
        b.reset(10);
        b.reset(13);
        b.set(127);
        return b;
    }();
    return StripCharsInSet(s, controls);
}

void TMainDM::Timer1Timer()
{
    const int count = OrderSelectionCount ? OrderSelectionCount() : -1;
    if (count >= 0)
        Progress()->reportError(QStringLiteral("Hämtat: %1").arg(count), level::Detail);
}

void TMainDM::setLastCommand(const TXmlCommandHelper &command) { flastcommand = command.Clone(); }

QStringList TMainDM::getCommandLineSelection(int registry) const
{
    // Without an "/id" there is no selection: an empty list, never one
    // empty key.
    QStringList result;
    if (!flastcommand || flastcommand->UniqueID().isEmpty())
        return result;
    // With registry 5, only a command for register 5 gives its key; -1 accepts whichever register
    // the command has.
    if (registry != -1 && flastcommand->Register() != registry)
        return result;
    result.append(flastcommand->UniqueID());
    return result;
}

int TMainDM::RunProgramWaitMs = 30000;

void TMainDM::RunProgram(const QString &pathprogram, const QString &parameters, const QString &Directory)
{
    try {
        std::uint32_t exitcode = 0;
        // A stop of the run (SIGTERM, the cancel, the time limit) ends the
        // wait at once; the program is left running, as after the time limit.
        TShellHelper::CreateAndWaitForProcess(pathprogram, RunProgramWaitMs, parameters, Directory, exitcode,
                                              win::SW_SHOWNORMAL, [] { return RunInterruption::requested(); });
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Fel när extern applikation skulle köras: ") + messageOf(e));
    }
}
