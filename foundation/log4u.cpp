#include "foundation/log4u.h"

#include "foundation/exceptiontext.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/log/log4dconfig.h"
#include "platform/win/ansicodepage.h"

#include <QFile>
#include <QSaveFile>
#include <memory>
#include <stdexcept>

namespace {
std::unique_ptr<TAppLogger> &globalLogger()
{
    static std::unique_ptr<TAppLogger> logger;
    return logger;
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}
} // namespace

TAppLogger::TAppLogger()
{
    configure(GetConfigFile());
}

TAppLogger::TAppLogger(const QString &configFile)
{
    configure(configFile);
}

void TAppLogger::configure(const QString &configFile)
{
    // File names without a folder land in the program-data folder.
    logcfg::configureFromLog4dFile(configFile, [] { return GetProgramDataFolder(true); });
    m_logger = log4cxx::Logger::getLogger("vendrixport");
}

void TAppLogger::LogFatal(const QString &msg) const { LOG4CXX_FATAL(m_logger, utf8(msg)); }
void TAppLogger::LogError(const QString &msg) const { LOG4CXX_ERROR(m_logger, utf8(msg)); }
void TAppLogger::LogWarn(const QString &msg) const { LOG4CXX_WARN(m_logger, utf8(msg)); }
void TAppLogger::LogInfo(const QString &msg) const { LOG4CXX_INFO(m_logger, utf8(msg)); }
void TAppLogger::LogDebug(const QString &msg) const { LOG4CXX_DEBUG(m_logger, utf8(msg)); }
void TAppLogger::LogExcessive(const QString &msg) const { LOG4CXX_DEBUG(m_logger, utf8(msg)); }
void TAppLogger::LogResource(const QString &msg) const { LOG4CXX_DEBUG(m_logger, utf8(msg)); }

QString TAppLogger::GetConfigFile()
{
    return ProgramFolder() + QStringLiteral("log4d.props");
}

void TAppLogger::AdjustLogfileEntries(const QString &sourceFile, const QString &destFile, const QString &logFileName)
{
    static const QString key = QStringLiteral("log4d.appender.Fil1.fileName=");
    bool ok = false;
    const QString text = logcfg::readConfigText(sourceFile, &ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("Cannot read %1").arg(sourceFile).toStdString());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.trimmed().isEmpty() && line.startsWith(key))
            line = key + logFileName;
    }
    QSaveFile out(destFile);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("Cannot write %1").arg(destFile).toStdString());
    out.write(win::toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    if (!out.commit())
        throw std::runtime_error(QStringLiteral("Cannot write %1").arg(destFile).toStdString());
}

TAppLogger *AppLogger()
{
    if (!globalLogger())
        CreateAppLogger();
    return globalLogger().get();
}

void CreateAppLogger()
{
    globalLogger() = std::make_unique<TAppLogger>();
}

void RecreateAppLogger(const QString &configFile)
{
    auto next = std::make_unique<TAppLogger>(configFile);
    globalLogger() = std::move(next);
}

void ReleaseAppLogger()
{
    globalLogger().reset();
}

void LogWithException(const log4cxx::LevelPtr &level, const QString &msg, const std::exception &e)
{
    AppLogger()->Logger()->log(level, utf8(msg + QStringLiteral(" ") + messageOf(e)));
}
