#include "foundation/log4u.h"

#include "foundation/exceptiontext.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/log/log4dconfig.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/einouterror.h"
#include "platform/win/fileops.h"
#include "platform/win/ownfile.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/writer.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logstring.h>
#include <log4cxx/spi/location/locationinfo.h>
#include <log4cxx/spi/loggingevent.h>
#include <log4cxx/writerappender.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

// The log's lines are handed to the library in its own text form.
static_assert(std::is_same_v<log4cxx::LogString, std::string>, "the log library's text form must be UTF-8");

namespace {
std::unique_ptr<TAppLogger> &globalLogger()
{
    static std::unique_ptr<TAppLogger> logger;
    return logger;
}

bool g_consoleEcho = false;
QString g_consoleFileName; // as given
QString g_consoleFile;     // as shown

// A line about the file the run works on starts with its name.
void writeStderr(const char *tag, const QString &msg, bool aboutFile = true)
{
    QString text = msg.trimmed();
    if (aboutFile && !g_consoleFile.isEmpty() && !text.startsWith(g_consoleFile + QLatin1Char(':')))
        text = g_consoleFile + QStringLiteral(": ") + text;
    const QByteArray line = QByteArray(tag) + text.toUtf8() + '\n';
    [[maybe_unused]] const size_t n = std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// A log that cannot be written (a full disk, a folder made read-only, a
// log file that cannot be opened) never stops the run: the failure is told
// once on stderr and the lines are lost.
void tellLogUnwritable(const QString &why)
{
    static bool told = false;
    if (told)
        return;
    told = true;
    writeStderr("Kvarnlink: ", QStringLiteral("loggen kan inte skrivas (%1); körningen fortsätter utan logg").arg(why),
                false);
}

// The log file's appender gathers lines (BufferedIO); they are written when
// flushed here: after each line outside a run, and within a run when a file
// is done, at a warning or error, at the run's end, and otherwise at most
// kHeldAtMost after the first of them (a helper thread sees to that while
// the run is silent: a script that sleeps, a wait for another run), so a
// file costs a write or two rather than one a line and the log still shows
// what a run does as it does it. Every line goes through logLine, and the
// lock keeps a flush off another thread's line.
std::mutex g_logMutex;
std::condition_variable g_logWake;
int g_held = 0;
bool g_unflushed = false;
bool g_stopFlusher = false;
std::chrono::steady_clock::time_point g_firstUnflushed;
log4cxx::LoggerPtr g_heldLogger; // the logger whose lines wait
constexpr auto kHeldAtMost = std::chrono::milliseconds(200);

// The memory pool the framework is handed with each line. Its file appender
// takes nothing from it for a line, so one pool serves the lines until the
// next flush (a pool of its own for each line costs a tenth of the line);
// it is made anew after each flush, so whatever an appender does take from
// it (a roll-over) is given back. Not a static object: one left at the exit
// would outlive the framework's memory system.
log4cxx::helpers::Pool *g_linePool = nullptr;

void dropLinePool()
{
    delete g_linePool;
    g_linePool = nullptr;
}

void flushLocked(const log4cxx::LoggerPtr &logger)
{
    g_unflushed = false;
    dropLinePool();
    if (!logger)
        return;
    for (const log4cxx::AppenderPtr &appender : logger->getAllAppenders()) {
        const auto writerAppender = log4cxx::cast<log4cxx::WriterAppender>(appender);
        if (!writerAppender)
            continue;
        if (const log4cxx::helpers::WriterPtr writer = writerAppender->getWriter()) {
            log4cxx::helpers::Pool pool;
            writer->flush(pool);
        }
    }
}

// The helper thread: while a run holds the log it looks every kHeldAtMost
// for lines that have waited that long.
void flushHeld()
{
    std::unique_lock<std::mutex> lock(g_logMutex);
    while (!g_stopFlusher) {
        if (g_held == 0) {
            g_logWake.wait(lock);
            continue;
        }
        g_logWake.wait_for(lock, kHeldAtMost);
        if (!g_unflushed || std::chrono::steady_clock::now() - g_firstUnflushed < kHeldAtMost)
            continue;
        try {
            flushLocked(g_heldLogger);
        } catch (const std::exception &e) {
            g_unflushed = false;
            tellLogUnwritable(QString::fromLocal8Bit(e.what()));
        }
    }
}

struct Flusher {
    std::thread thread;
    void start()
    {
        if (!thread.joinable())
            thread = std::thread(flushHeld);
    }
    void stop()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_stopFlusher = true;
        }
        g_logWake.notify_all();
        thread.join();
        g_stopFlusher = false;
    }
    ~Flusher() { stop(); }
} g_flusher;

// LogFileText(msg) in the framework's UTF-8. Most lines hold only ASCII and
// the Latin-1 letters, which the code page holds as they are: those are
// encoded at once, without the check and copies on the way.
std::string logText(const QString &msg)
{
    const char16_t *const text = reinterpret_cast<const char16_t *>(msg.constData());
    const size_t size = size_t(msg.size());
    size_t latin = 0;
    for (size_t i = 0; i < size; ++i) {
        const char16_t u = text[i];
        if (u < 0x80)
            continue;
        if (u < 0xA0 || u > 0xFF)
            return LogFileText(msg).toStdString();
        ++latin;
    }
    std::string out(size + latin, '\0');
    char *dst = out.data();
    for (size_t i = 0; i < size; ++i) {
        const char16_t u = text[i];
        if (u < 0x80) {
            *dst++ = char(u);
        } else {
            *dst++ = char(0xC0 | (u >> 6));
            *dst++ = char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

void logLine(const log4cxx::LoggerPtr &logger, const log4cxx::LevelPtr &level, const QString &msg)
{
    if (!logger || !logger->isEnabledFor(level))
        return;
    try {
        std::lock_guard<std::mutex> lock(g_logMutex);
        // The library's own text form is UTF-8: handed over as such it is
        // decoded by no locale, so the log keeps its letters under any
        // environment, and no wide copy is made on the way.
        if (!g_linePool)
            g_linePool = new log4cxx::helpers::Pool();
        // As the framework's forcedLogLS, with the pool kept.
        const auto event = std::make_shared<log4cxx::spi::LoggingEvent>(
            logger->getName(), level, logText(msg), log4cxx::spi::LocationInfo::getLocationUnavailable());
        logger->callAppenders(event, *g_linePool);
        if (g_held == 0 || level->isGreaterOrEqual(log4cxx::Level::getWarn())) {
            flushLocked(logger);
            return;
        }
        if (g_unflushed && g_heldLogger == logger)
            return;
        if (g_unflushed)
            flushLocked(g_heldLogger);
        g_unflushed = true;
        g_firstUnflushed = std::chrono::steady_clock::now();
        g_heldLogger = logger;
    } catch (const std::exception &e) {
        tellLogUnwritable(QString::fromLocal8Bit(e.what()));
    }
}

void logAndEcho(const log4cxx::LoggerPtr &logger, const log4cxx::LevelPtr &level, const char *tag, const QString &msg)
{
    logLine(logger, level, msg);
    if (g_consoleEcho)
        writeStderr(tag, msg);
}
} // namespace

QString LogFileText(const QString &msg)
{
    if (win::isAnsiRepresentable(msg))
        return msg;
    QString out;
    out.reserve(msg.size() + 16);
    for (qsizetype i = 0; i < msg.size(); ++i) {
        const QChar c = msg.at(i);
        if (c.isHighSurrogate() && i + 1 < msg.size() && msg.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, msg.at(i + 1));
            out += QStringLiteral("\\U%1").arg(uint(code), 8, 16, QLatin1Char('0'));
            ++i;
        } else if (!win::isAnsiRepresentable(QString(c))) {
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString UsableLogFile(const QString &fileName)
{
    const QString why = logcfg::logFileProblem(fileName);
    if (why.isEmpty())
        return fileName;
    tellLogUnwritable(why);
    return QString();
}

void SetConsoleEcho(bool on) { g_consoleEcho = on; }
bool ConsoleEcho() { return g_consoleEcho; }
void SetConsoleFile(const QString &fileName)
{
    g_consoleFileName = fileName;
    // One line per report: a name from outside is shown escaped.
    g_consoleFile = fileName.isEmpty() ? QString() : win::escapedName(fileName);
}
QString ConsoleFile() { return g_consoleFileName; }

TAppLogger::TAppLogger() { configure(GetConfigFile()); }

TAppLogger::TAppLogger(const QString &configFile) { configure(configFile); }

void TAppLogger::configure(const QString &configFile)
{
    // File names without a folder land in the program-data folder.
    QString unwritable;
    logcfg::configureFromLog4dFile(
        configFile, [] { return GetProgramDataFolder(true); }, &unwritable);
    if (!unwritable.isEmpty())
        tellLogUnwritable(unwritable);
    m_logger = log4cxx::Logger::getLogger("vendrixport");
}

void TAppLogger::LogFatal(const QString &msg) const
{
    logAndEcho(m_logger, log4cxx::Level::getFatal(), "[FATAL] ", msg);
}
void TAppLogger::LogError(const QString &msg) const
{
    logAndEcho(m_logger, log4cxx::Level::getError(), "[ERROR] ", msg);
}
void TAppLogger::LogWarn(const QString &msg) const { logAndEcho(m_logger, log4cxx::Level::getWarn(), "[WARN ] ", msg); }
void TAppLogger::LogInfo(const QString &msg) const { logLine(m_logger, log4cxx::Level::getInfo(), msg); }
void TAppLogger::LogDebug(const QString &msg) const { logLine(m_logger, log4cxx::Level::getDebug(), msg); }
void TAppLogger::LogExcessive(const QString &msg) const { logLine(m_logger, log4cxx::Level::getDebug(), msg); }
void TAppLogger::LogResource(const QString &msg) const { logLine(m_logger, log4cxx::Level::getDebug(), msg); }

QString TAppLogger::GetConfigFile() { return ProgramFolder() + QStringLiteral("log4d.props"); }

void TAppLogger::AdjustLogfileEntries(const QString &sourceFile, const QString &destFile, const QString &logFileName)
{
    static const QString key = QStringLiteral("log4d.appender.Fil1.fileName=");
    bool ok = false;
    const QString text = logcfg::readConfigText(sourceFile, &ok);
    if (!ok)
        throw EInOutError(QStringLiteral("Cannot read %1").arg(sourceFile));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.trimmed().isEmpty() && line.startsWith(key))
            line = key + logFileName;
    }
    // The instance's copy is the program's own file: never written through a
    // link. Runs that make it at once write the same bytes, so the atomic
    // replace needs no lock of its own.
    QString error;
    if (!win::replaceOwnFile(destFile, win::toAnsi(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")),
                             QFileInfo(destFile).absolutePath(), &error))
        throw EInOutError(error);
}

TAppLogger *AppLogger()
{
    if (!globalLogger())
        CreateAppLogger();
    return globalLogger().get();
}

// A new configuration closes the appenders: never while the helper flushes.
void CreateAppLogger()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_unflushed = false;
    g_heldLogger.reset();
    dropLinePool();
    globalLogger() = std::make_unique<TAppLogger>();
}

void RecreateAppLogger(const QString &configFile)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_unflushed = false;
    g_heldLogger.reset();
    dropLinePool();
    auto next = std::make_unique<TAppLogger>(configFile);
    globalLogger() = std::move(next);
}

void ReleaseAppLogger()
{
    g_flusher.stop();
    FlushLog();
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_heldLogger.reset();
    dropLinePool();
    globalLogger().reset();
}

void FlushLog()
{
    try {
        std::lock_guard<std::mutex> lock(g_logMutex);
        if (g_unflushed)
            flushLocked(g_heldLogger);
    } catch (const std::exception &e) {
        tellLogUnwritable(QString::fromLocal8Bit(e.what()));
    }
}

void HoldLog(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_held = hold ? g_held + 1 : std::max(0, g_held - 1);
        if (g_held > 0) {
            g_flusher.start();
            g_logWake.notify_all();
            return;
        }
    }
    FlushLog();
}

void LogWithException(const log4cxx::LevelPtr &level, const QString &msg, const std::exception &e)
{
    const QString line = msg + QStringLiteral(" ") + messageOf(e);
    if (level->isGreaterOrEqual(log4cxx::Level::getError()))
        logAndEcho(AppLogger()->Logger(), level,
                   level->isGreaterOrEqual(log4cxx::Level::getFatal()) ? "[FATAL] " : "[ERROR] ", line);
    else
        logLine(AppLogger()->Logger(), level, line);
}
