#pragma once
// The application logger: one process-wide wrapper around the framework
// logger named "vendrixport", configured from "log4d.props".
#include <QString>
#include <log4cxx/logger.h>

class TAppLogger {
public:
    // Configured from GetConfigFile().
    TAppLogger();
    // Configured from the given file.
    explicit TAppLogger(const QString &configFile);

    void LogFatal(const QString &msg) const;
    void LogError(const QString &msg) const;
    void LogWarn(const QString &msg) const;
    void LogInfo(const QString &msg) const;
    void LogDebug(const QString &msg) const;
    void LogExcessive(const QString &msg) const;
    void LogResource(const QString &msg) const;

    // The framework logger itself (the framework owns it).
    const log4cxx::LoggerPtr &Logger() const { return m_logger; }

    // "log4d.props" in the folder of the running program file.
    static QString GetConfigFile();
    // Copies source to destination, pointing the "Fil1" appender at logFileName.
    static void AdjustLogfileEntries(const QString &sourceFile, const QString &destFile, const QString &logFileName);

private:
    void configure(const QString &configFile);
    log4cxx::LoggerPtr m_logger;
};

// The global logger; never null after CreateAppLogger().
TAppLogger *AppLogger();
void CreateAppLogger();
void RecreateAppLogger(const QString &configFile);
void ReleaseAppLogger();

// Within a run (HoldLog(true) .. HoldLog(false), nested) the log file's
// lines are gathered and written together: when FlushLog() is called (a
// file done), at a warning or error, at most 200 ms after the first of them and
// when the run ends. Outside a run each line is written at once.
void HoldLog(bool hold);
void FlushLog();

// A run started with a command switch echoes its fatal, error and warning
// lines on stderr, and nothing else, so that cron mails only trouble.
void SetConsoleEcho(bool on);
bool ConsoleEcho();
// The file the run works on (empty: none): each line on stderr about it
// starts with its name and a colon.
void SetConsoleFile(const QString &fileName);
QString ConsoleFile();

// The plain log file the rule steps are given to write: fileName itself, or
// empty when it cannot be written (a symbolic link at it, a folder, its
// folder a file), the reason then told once on stderr as for the log.
QString UsableLogFile(const QString &fileName);

// The log file's form of a message: every character that the ANSI code page
// cannot hold is written as a backslash, "u" and its four hex digits (a
// backslash, "U" and eight beyond the basic plane), never as '?'.
QString LogFileText(const QString &msg);

// Logs a message with an exception's text at the given framework level
// ("Failed" with the exception at fatal level, and the like).
void LogWithException(const log4cxx::LevelPtr &level, const QString &msg, const std::exception &e);
