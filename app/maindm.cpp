#include "app/maindm.h"

#include "foundation/log4u.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <log4cxx/level.h>

TMainDM *MainDM = nullptr;

TMainDM::TMainDM(QObject *owner)
    : QObject(owner)
{
    MainDM = this;
}

TMainDM::~TMainDM()
{
    if (MainDM == this)
        MainDM = nullptr;
}

void TMainDM::DataModuleCreate()
{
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
    for (int i = 1; i < ParamCount(); ++i) {
        const QString p = ParamStr(i);
        if (p == QLatin1String("/appinstance") || p == QLatin1String("/appinst") || p == QLatin1String("/profile")) {
            name = ParamStr(i + 1);
            break;
        }
    }
    InstanceFolderName = name;
    UpdateLogInstance(name);
}

void TMainDM::UpdateLogInstance(const QString &)
{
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

bool TMainDM::Setup()
{
    AppLogger()->LogInfo(QStringLiteral("Setup initialized"));
    return true;
}

QString TMainDM::getPluginFolder() const
{
    return GetPrefsFolder(QStringLiteral("plugins")) + QStringLiteral("plugins/");
}

QString TMainDM::getRuleFolder() const
{
    return GetPrefsFolder(QStringLiteral("rules")) + QStringLiteral("rules/");
}

QString TMainDM::getScriptFolder() const
{
    return GetPrefsFolder(QStringLiteral("scripts")) + QStringLiteral("scripts");
}

QString TMainDM::getDataFolder() const
{
    return GetPrefsFolder(QStringLiteral("data")) + QStringLiteral("data");
}

QString TMainDM::getPluginTmpFolder() const
{
    return GetPrefsFolder(QStringLiteral("plgtmp")) + QStringLiteral("tmp/");
}

QString TMainDM::getLogFolder() const
{
    return GetPrefsFolder(QStringLiteral("logs")) + QStringLiteral("logs/");
}

QString TMainDM::getDefaultLogFile() const
{
    const QString folder = getLogFolder();
    QDir().mkpath(folder);
    return folder + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}
