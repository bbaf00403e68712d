/*
 * Exercises two ways of logging: the plain writer WriteLogLine, which rolls a file over by size,
 * and the application logger, which is set up from a log4d property file translated for log4cxx.
 * The tests that write files do so in folders from makeTempDir and then compare the bytes on disk.
 * The logger behind AppLogger and the hold set by HoldLog are shared by the whole process, so a
 * test configures the logger with RecreateAppLogger first and calls ReleaseAppLogger when done.
 * Files are read after the release unless the test is about what has been written before it.
 */
#include "foundation/log4u.h"
#include "foundation/logfile.h"
#include "foundation/winutil.h"
#include "platform/log/log4dconfig.h"
#include "platform/win/einouterror.h"
#include "testenv.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>
#include <log4cxx/logger.h>

namespace {

TEST(PlainLogFile, RollsOverAboveMaximumNotAtIt)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("roll"));
    const QString log = dir + QStringLiteral("/plugin.log");
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing gives a file of exactly the limit without writing its content. The block closes
        // it before WriteLogLine opens the same path.
        f.resize(MaxLogFileSize);
    }
    WriteLogLine(log, QStringLiteral("at limit"), false, false);
    // "at limit" is 8 bytes and the line end 2, hence 10. The size is judged before the line is
    // added, and a file exactly at the limit is not yet too big, so it is allowed to grow past it
    // and stays the only file.
    EXPECT_EQ(GetLogFileSize(log), qint64(MaxLogFileSize) + 10);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);

    // The file is now 10 bytes above the limit, so this call first moves it aside and then starts
    // a new one holding nothing but this line.
    WriteLogLine(log, QStringLiteral("next"), false, false);
    const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(kvltest::readFile(log), QByteArray("next\r\n"));
    // Matches the space and the first digit of the year in a name such as "plugin 2024-03-05
    // 142233.log". The live plugin.log has no space and drops out.
    const QStringList rolled = files.filter(QStringLiteral("plugin 2"));
    ASSERT_EQ(rolled.size(), 1) << files.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(rolled.first().endsWith(QStringLiteral(".log")));
    EXPECT_EQ(QFileInfo(dir + QLatin1Char('/') + rolled.first()).size(), qint64(MaxLogFileSize) + 10);
}

TEST(PlainLogFile, RolledNameAndLineForms)
{
    // A fixed time makes the name predictable. The stamp goes between base name and extension, and
    // 14:22:33 becomes 142233, without colons.
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 22, 33));
    EXPECT_EQ(RolledOverLogFileName(QStringLiteral("/logs/plugin.log"), t),
              QStringLiteral("/logs/plugin 2024-03-05 142233.log"));

    const QString log = kvltest::makeTempDir(QStringLiteral("lines")) + QStringLiteral("/a.log");
    WriteLogLine(log, QStringLiteral("bare å"), false, false);
    WriteLogLine(log, QStringLiteral("dated"), true, true);
    const QByteArray text = kvltest::readFile(log);
    // The letter å must be the single byte E5 of windows-1252; UTF-8 would give the two bytes C3
    // A5.
    EXPECT_TRUE(text.startsWith(QByteArray("bare \xE5\r\n"))) << text.constData();
    // yyyy-MM-dd hh:nn:ss.zzz message
    const QByteArray second = text.mid(text.indexOf('\n') + 1);
    // The date takes 10 characters, the space 1 and the time with milliseconds 12, so the space
    // before the message stands at index 23.
    EXPECT_EQ(second.indexOf(" dated\r\n"), 23) << second.constData();
}

// A link planted at a plain log is neither written through nor rolled over
// (the link would move, and a new file start behind the caller's back).
TEST(PlainLogFile, ALinkAtTheFileIsRefused)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("linked"));
    const QString target = dir + QStringLiteral("/elsewhere.txt");
    const QString log = dir + QStringLiteral("/plugin.log");
    // The small size would lead to a plain append and the large one to a roll-over, so the refusal
    // is checked ahead of both.
    for (const qint64 size : {qint64(3), qint64(MaxLogFileSize) + 1}) {
        SCOPED_TRACE(size);
        // QFile::link fails when the name is taken, so the link of the round before has to go.
        // Removing a link leaves its target alone.
        QFile::remove(log);
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.resize(size);
        }
        ASSERT_TRUE(QFile::link(target, log));
        try {
            WriteLogLine(log, QStringLiteral("line"), true, true);
            // A failure that does not end the test, so the checks on the target and the link below
            // still run and show what was changed.
            ADD_FAILURE() << "written through the link";
        } catch (const EInOutError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral(" är en symbolisk länk"))) << e.what();
        }
        EXPECT_EQ(QFileInfo(target).size(), size);
        EXPECT_TRUE(QFileInfo(log).isSymLink());
        // The target and the link make two. A third entry would be a rolled file or a new log;
        // QDir::System lets a link whose target has gone be counted as well.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System).size(), 2);
    }
}

TEST(PlainLogFile, RollOverNeverReplacesAnEarlierRolledFile)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("roll2"));
    const QString log = dir + QStringLiteral("/p.log");
    // The stamp in a rolled name goes to whole seconds, and both rounds can fall within the same
    // second. The second roll-over then needs another name than the first one took.
    for (int round = 0; round < 2; ++round) {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        // One byte above the limit is enough to force a roll-over. In the second round this grows
        // the short file left by the first.
        f.resize(qint64(MaxLogFileSize) + 1);
        f.close();
        WriteLogLine(log, QStringLiteral("line"), false, false);
    }
    // Two rolled-over files and the live one: nothing was lost.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 3);
}

TEST(AppLoggerConfig, AdjustLogfileEntriesReplacesOnlyTheUnindentedLine)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("adjust"));
    // The same key stands twice, once at the start of a line and once indented by two spaces, so
    // the result shows which of them is matched.
    kvltest::writeFile(dir + QStringLiteral("/src.props"),
                       "a=1\r\nlog4d.appender.Fil1.fileName=log.txt\r\n  log4d.appender.Fil1.fileName=keep.txt\r\n");
    TAppLogger::AdjustLogfileEntries(dir + QStringLiteral("/src.props"), dir + QStringLiteral("/dst.props"),
                                     QStringLiteral("/x/logs/log.txt"));
    EXPECT_EQ(
        kvltest::readFile(dir + QStringLiteral("/dst.props")),
        QByteArray(
            "a=1\r\nlog4d.appender.Fil1.fileName=/x/logs/log.txt\r\n  log4d.appender.Fil1.fileName=keep.txt\r\n"));

    // With no fileName line to replace, the text is copied unchanged and the given name "z"
    // appears nowhere.
    kvltest::writeFile(dir + QStringLiteral("/plain.props"), "b=2\r\n");
    TAppLogger::AdjustLogfileEntries(dir + QStringLiteral("/plain.props"), dir + QStringLiteral("/dst2.props"),
                                     QStringLiteral("z"));
    EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/dst2.props")), QByteArray("b=2\r\n"));
}

TEST(AppLoggerConfig, TranslatesClassesOptionsAndPatterns)
{
    // The second argument supplies the folder for bare file names. A fixed "/pd" keeps the result
    // independent of the machine: log.txt becomes /pd/log.txt.
    const auto props =
        logcfg::translateLog4d(logcfg::parseProperties(QStringLiteral(
                                   "# c\nlog4d.logger.vendrixport=DEBUG,Fil1\n"
                                   "log4d.appender.Fil1=TLogFileAppender\n"
                                   "log4d.appender.Fil1.fileName=log.txt\n"
                                   "log4d.appender.Fil1.layout=TLogPatternLayout\n"
                                   "log4d.appender.Fil1.layout.pattern=%d{yyyy-mm-dd hh:nn:ss.zzz} %m%n\n")),
                               [] { return QStringLiteral("/pd"); });
    auto value = [&](const QString &key) {
        // The translation is a list of pairs, searched from the front. A key that is absent gives
        // "<missing>", so a failed check shows that rather than an empty text.
        for (const auto &p : props)
            if (p.first == key)
                return p.second;
        return QStringLiteral("<missing>");
    };
    EXPECT_EQ(value(QStringLiteral("log4j.logger.vendrixport")), QStringLiteral("DEBUG,Fil1"));
    EXPECT_EQ(value(QStringLiteral("log4j.appender.Fil1")), QStringLiteral("AnsiFileAppender"));
    EXPECT_EQ(value(QStringLiteral("log4j.appender.Fil1.File")), QStringLiteral("/pd/log.txt"));
    EXPECT_EQ(value(QStringLiteral("log4j.appender.Fil1.layout")), QStringLiteral("org.apache.log4j.PatternLayout"));
    // In the source mm is the month and nn the minute; in the result MM is the month and mm the
    // minute. Turning nn into mm first and then mm into MM would make minutes into months, so the
    // letters can't be replaced one after the other in just any order.
    EXPECT_EQ(value(QStringLiteral("log4j.appender.Fil1.layout.ConversionPattern")),
              QStringLiteral("%d{yyyy-MM-dd HH:mm:ss.SSS} %m%n"));
}

// Writes at `path` a configuration of one appender Fil1 of the class given,
// with the simple layout, writing `file`, with option lines of its own; the
// path.
QString writeLogConfig(const QString &path, const QString &appender, const QString &file,
                       const QString &options = QString())
{
    // All three places are filled by one arg call, so a percent sign in a path is not taken for a
    // place of its own. The options come right before the layout line and must be empty or end in
    // a line break, or the two would run together.
    kvltest::writeFile(path,
                       QStringLiteral("log4d.logger.vendrixport=DEBUG,Fil1\n"
                                      "log4d.appender.Fil1=%1\n"
                                      "log4d.appender.Fil1.fileName=%2\n%3"
                                      "log4d.appender.Fil1.layout=TLogSimpleLayout\n")
                           .arg(appender, file, options)
                           .toUtf8());
    return path;
}

TEST(AppLoggerConfig, RecreatedLoggerWritesToTheLastConfiguredFile)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("recreate"));
    // One name gives both the configuration and its log file, so "first" writes first.txt and
    // "second" writes second.txt.
    auto config = [&](const QString &name) {
        return writeLogConfig(dir + QLatin1Char('/') + name + QStringLiteral(".props"),
                              QStringLiteral("TLogFileAppender"),
                              dir + QLatin1Char('/') + name + QStringLiteral(".txt"));
    };
    RecreateAppLogger(config(QStringLiteral("first")));
    AppLogger()->LogInfo(QStringLiteral("one"));
    RecreateAppLogger(config(QStringLiteral("second")));
    AppLogger()->LogWarn(QStringLiteral("two"));
    // Releasing before the files are read makes sure that no line still waits in a buffer.
    ReleaseAppLogger();
    EXPECT_TRUE(kvltest::readFile(dir + QStringLiteral("/first.txt")).contains("one"));
    EXPECT_FALSE(kvltest::readFile(dir + QStringLiteral("/first.txt")).contains("two"));
    EXPECT_TRUE(kvltest::readFile(dir + QStringLiteral("/second.txt")).contains("WARN - two"));
}

// Within a run the lines are gathered, yet none is lost or put out of
// order: a warning writes what came before it, and a flush, the run's end
// and the logger's release write what waits.
TEST(AppLoggerConfig, HeldLinesAreWrittenInOrderAtAWarningAFlushAndTheEnd)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("held"));
    const QString file = dir + QStringLiteral("/held.txt");
    RecreateAppLogger(writeLogConfig(dir + QStringLiteral("/log4d.props"), QStringLiteral("TLogFileAppender"), file));
    HoldLog(true);
    AppLogger()->LogInfo(QStringLiteral("first"));
    AppLogger()->LogWarn(QStringLiteral("second"));
    QByteArray text = kvltest::readFile(file);
    // Read while the hold is still on: the warning alone has to bring out both lines, the earlier
    // one first.
    EXPECT_TRUE(text.contains("INFO - first\nWARN - second\n")) << text.constData();
    // The warning did not end the hold, so this line may wait until FlushLog.
    AppLogger()->LogInfo(QStringLiteral("third"));
    FlushLog();
    EXPECT_TRUE(kvltest::readFile(file).endsWith("INFO - third\n"));
    AppLogger()->LogDebug(QStringLiteral("fourth"));
    HoldLog(false);
    EXPECT_TRUE(kvltest::readFile(file).endsWith("DEBUG - fourth\n"));
    HoldLog(true);
    AppLogger()->LogInfo(QStringLiteral("fifth"));
    // Released with the hold still on, so the release itself has to write the fifth line. The hold
    // is ended afterwards to keep it from reaching into later tests.
    ReleaseAppLogger();
    HoldLog(false);
    text = kvltest::readFile(file);
    EXPECT_TRUE(text.endsWith("INFO - fifth\n"));
    // Five calls, five line ends: no line is written twice by the several ways of emptying the
    // buffer.
    EXPECT_EQ(text.count("\n"), 5) << text.constData();
}

// A log file is written in windows-1252 by either file appender: the
// program's lines with what the code page lacks escaped, a line handed to the
// framework as it is with '?' for it; a configuration naming another encoding
// gets that one.
TEST(AppLoggerConfig, LogFilesAreWrittenInTheirEncoding)
{
    const struct {
        const char *appender;
        const char *options;
        QByteArray expected;
    } cases[] = {
        {"TLogFileAppender", "",
         QByteArray("INFO - \xE5 ? ?\nINFO - \xC5\xE4\xF6 \xE9\nINFO - \xE5\xE4\xF6 \x80 \x8A \\u0416\n")},
        {"TLogRollingFileAppender", "log4d.appender.Fil1.maxFileSize=1MB\n",
         QByteArray("INFO - \xE5 ? ?\nINFO - \xC5\xE4\xF6 \xE9\nINFO - \xE5\xE4\xF6 \x80 \x8A \\u0416\n")},
        {"TLogFileAppender", "log4d.appender.Fil1.encoding=UTF-8\n",
         QByteArray("INFO - \xC3\xA5 \xD0\x96 \xF0\x9F\x98\x80\n"
                    "INFO - \xC3\x85\xC3\xA4\xC3\xB6 \xC3\xA9\n"
                    "INFO - \xC3\xA5\xC3\xA4\xC3\xB6 \xE2\x82\xAC \xC5\xA0 \\u0416\n")},
    };
    for (const auto &c : cases) {
        const QString dir = kvltest::makeTempDir(QStringLiteral("encoding"));
        RecreateAppLogger(writeLogConfig(dir + QStringLiteral("/log4d.props"), QLatin1String(c.appender),
                                         dir + QStringLiteral("/enc.txt"), QLatin1String(c.options)));
        // The framework's line waits in the buffer for the program's line.
        log4cxx::Logger::getLogger("vendrixport")->info("\xC3\xA5 \xD0\x96 \xF0\x9F\x98\x80");
        AppLogger()->LogInfo(QStringLiteral("Åäö é"));
        AppLogger()->LogInfo(QStringLiteral("åäö € Š Ж"));
        ReleaseAppLogger();
        // The appender and options in the message tell which row failed.
        EXPECT_EQ(kvltest::readFile(dir + QStringLiteral("/enc.txt")), c.expected) << c.appender << " " << c.options;
    }
}

// The rolling log in windows-1252 still rolls over by its size: the bytes
// its encoder writes are counted.
TEST(AppLoggerConfig, TheRollingLogRollsOverBySize)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("rolling"));
    RecreateAppLogger(writeLogConfig(dir + QStringLiteral("/log4d.props"), QStringLiteral("TLogRollingFileAppender"),
                                     dir + QStringLiteral("/roll.txt"),
                                     QStringLiteral("log4d.appender.Fil1.maxFileSize=1KB\n"
                                                    "log4d.appender.Fil1.maxBackupIndex=2\n")));
    // The number is padded to three digits, so each line takes 21 bytes in windows-1252 including
    // its line end. Sixty lines make 1260 bytes, which passes the 1024 of the limit once and
    // leaves a roll.txt.1.
    for (int i = 0; i < 60; ++i)
        AppLogger()->LogInfo(QStringLiteral("rad %1 åäö €").arg(i, 3, 10, QLatin1Char('0')));
    ReleaseAppLogger();
    const QByteArray live = kvltest::readFile(dir + QStringLiteral("/roll.txt"));
    const QByteArray rolled = kvltest::readFile(dir + QStringLiteral("/roll.txt.1"));
    EXPECT_FALSE(rolled.isEmpty());
    // The file may pass the limit by the line that reaches it, here 21 bytes; 32 leaves a little
    // room.
    EXPECT_LE(live.size(), 1024 + 32);
    EXPECT_TRUE(rolled.contains("\xE5\xE4\xF6 \x80"));
    // The newest line is in the live file, the one before it where the roll left it.
    EXPECT_TRUE(live.endsWith("INFO - rad 059 \xE5\xE4\xF6 \x80\n")) << live.right(40).toStdString();
}

// Every file below the folders, with its size.
QMap<QString, qint64> filesBelow(const QStringList &folders)
{
    QMap<QString, qint64> files;
    for (const QString &folder : folders) {
        // Hidden files and dangling links are included, so that a log made under an odd name would
        // not escape the comparison. A folder that does not exist adds nothing.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // The path is the key, so a file reached through two overlapping folders is counted
            // once, and two results can be compared with ==.
            files.insert(it.filePath(), it.fileInfo().size());
        }
    }
    return files;
}

// Without its configuration the logger writes nowhere: no file appears or
// grows in the folders it would use (the configuration's own, the program-
// data folder for bare names, the current folder), not even the file of the
// configuration before it.
TEST(AppLoggerConfig, MissingConfigurationWritesNothingAndDoesNotFail)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("missing"));
    const QString before = dir + QStringLiteral("/before.props");
    kvltest::writeFile(before,
                       QStringLiteral("log4d.logger.vendrixport=DEBUG,Fil1\n"
                                      "log4d.appender.Fil1=TLogFileAppender\n"
                                      "log4d.appender.Fil1.fileName=%1/before.txt\n"
                                      "log4d.appender.Fil1.layout=TLogSimpleLayout\n")
                           .arg(dir)
                           .toUtf8());
    RecreateAppLogger(before);
    AppLogger()->LogInfo(QStringLiteral("configured"));
    // Shows that the logger really wrote here before the configuration goes missing; otherwise an
    // unchanged file below would prove nothing. No hold is on, so the line is there without a
    // flush.
    ASSERT_TRUE(kvltest::readFile(dir + QStringLiteral("/before.txt")).contains("configured"));

    const QString work = kvltest::makeTempDir(QStringLiteral("cwd"));
    const QString cwd = QDir::currentPath();
    // The current folder is moved to one of the test's own, where a file opened by a relative name
    // would show up.
    ASSERT_TRUE(QDir::setCurrent(work));
    const QStringList folders{dir, work, GetProgramDataFolder(false)};
    const auto was = filesBelow(folders);
    // Nothing has written log4d.props in this folder. The last call goes through the shared
    // logger, configured earlier, and it too must have stopped writing to before.txt.
    EXPECT_NO_THROW({
        TAppLogger logger(dir + QStringLiteral("/log4d.props"));
        logger.LogFatal(QStringLiteral("nowhere"));
        logger.LogError(QStringLiteral("nowhere"));
        logger.LogWarn(QStringLiteral("nowhere"));
        logger.LogInfo(QStringLiteral("nowhere"));
        logger.LogDebug(QStringLiteral("nowhere"));
        AppLogger()->LogError(QStringLiteral("nowhere"));
    });
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(cwd);
    ReleaseAppLogger();
    // Compared after the release, when waiting lines would have reached a file. Equal maps mean no
    // file was added, removed or changed in size.
    EXPECT_EQ(filesBelow(folders), was);
}

} // namespace
