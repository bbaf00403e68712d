/*
 * Turns a log4d properties configuration into log4cxx's and applies it. The text is split into an
 * ordered list of key and value pairs, each pair under the log4d prefix is rewritten to a log4j
 * one with the lookup tables and pattern translators below, and the result goes to the framework's
 * PropertyConfigurator. Translating has an effect on disk: the folder of a log file is made while
 * its name is rewritten, so it has to come before the check that the file can be opened. An
 * appender whose file fails that check is silenced instead of stopping the configuration.
 */
#include "platform/log/log4dconfig.h"

#include "platform/log/ansifileappender.h"

#include "platform/win/ansicodepage.h"
#include "platform/win/ownfile.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
// Qt's "emit" would take the name of the framework's own function.
#pragma push_macro("emit")
#undef emit
#include <log4cxx/helpers/loglog.h>
#pragma pop_macro("emit")
#include <log4cxx/helpers/properties.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logcfg {

namespace {

// Keys are lower case, so a value is lowered before it is looked up. Three kinds end as a
// ConsoleAppender; translateLog4d adds the Target or Threshold that tells them apart.
const QHash<QString, QString> &appenderClasses()
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("tlogfileappender"), QStringLiteral("AnsiFileAppender")},
        {QStringLiteral("tlogrollingfileappender"), QStringLiteral("AnsiRollingFileAppender")},
        {QStringLiteral("tlogodsappender"), QStringLiteral("org.apache.log4j.ConsoleAppender")},
        {QStringLiteral("tlogstreamappender"), QStringLiteral("org.apache.log4j.ConsoleAppender")},
        {QStringLiteral("tlognullappender"), QStringLiteral("org.apache.log4j.ConsoleAppender")},
    };
    return map;
}

// Looked up by the lowered class name, like the appenders; a layout not listed here is passed on
// as it was written.
const QHash<QString, QString> &layoutClasses()
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("tlogsimplelayout"), QStringLiteral("org.apache.log4j.SimpleLayout")},
        {QStringLiteral("tlogpatternlayout"), QStringLiteral("org.apache.log4j.PatternLayout")},
        {QStringLiteral("tloghtmllayout"), QStringLiteral("org.apache.log4j.HTMLLayout")},
        {QStringLiteral("tlogxmllayout"), QStringLiteral("org.apache.log4j.xml.XMLLayout")},
    };
    return map;
}

// The spelling on the right matters beyond the framework: configureFromLog4dFile finds log files
// by keys that end in exactly ".File".
const QHash<QString, QString> &optionNames()
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("filename"), QStringLiteral("File")},
        {QStringLiteral("append"), QStringLiteral("Append")},
        {QStringLiteral("maxfilesize"), QStringLiteral("MaxFileSize")},
        {QStringLiteral("maxbackupindex"), QStringLiteral("MaxBackupIndex")},
        {QStringLiteral("threshold"), QStringLiteral("Threshold")},
        {QStringLiteral("immediateflush"), QStringLiteral("ImmediateFlush")},
    };
    return map;
}

// log4d's date format letters to log4cxx's.
QString translateDateFormat(const QString &fmt)
{
    QString out;
    // The loop has no step of its own: each branch sets n to the characters it used, at least one,
    // or the loop would not end.
    for (qsizetype i = 0; i < fmt.size();) {
        // Counts the letters equal to c from i on, whatever their case; c must be lower case to
        // match at all.
        auto run = [&](QChar c) {
            qsizetype n = 0;
            while (i + n < fmt.size() && fmt.at(i + n).toLower() == c)
                ++n;
            return n;
        };
        const QChar c = fmt.at(i).toLower();
        qsizetype n = 0;
        if (c == QLatin1Char('m')) {
            n = run(c);
            // Minutes directly after hours ("hh:mm") stay minutes.
            const QString before = out.right(3);
            // The letter m is a month unless "HH" is among the last three characters written. For
            // "yyyy-mm-dd" those are "yy-", giving MM; for "hh:mm" they are "HH:", giving mm.
            out += (before.contains(QLatin1String("HH")) ? QString(n, QLatin1Char('m')) : QString(n, QLatin1Char('M')));
        } else if (c == QLatin1Char('n')) {
            n = run(c);
            // The letter n is a minute wherever it stands, so "hh:nn:ss" becomes "HH:mm:ss".
            out += QString(n, QLatin1Char('m'));
        } else if (c == QLatin1Char('h')) {
            n = run(c);
            out += QString(n, QLatin1Char('H'));
        } else if (c == QLatin1Char('z')) {
            n = run(c);
            // Milliseconds: "zzz" becomes "SSS".
            out += QString(n, QLatin1Char('S'));
        } else if (c == QLatin1Char('y') || c == QLatin1Char('d') || c == QLatin1Char('s')) {
            n = run(c);
            out += QString(n, c);
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A literal ends at the same kind of quote that opened it and is written with single
            // quotes. For "kl" in double quotes at i = 0, end is 3 and n is 4, both quotes
            // included. Without a closing quote the rest of the format is the literal.
            const qsizetype end = fmt.indexOf(fmt.at(i), i + 1);
            const QString lit = fmt.mid(i + 1, end < 0 ? -1 : end - i - 1);
            out += QLatin1Char('\'') + lit + QLatin1Char('\'');
            n = end < 0 ? fmt.size() - i : end - i + 1;
        } else {
            out += fmt.at(i);
            n = 1;
        }
        i += n;
    }
    return out;
}

// Only the date conversion differs between the two pattern languages here; the other conversions
// are copied with their modifiers, and text outside them is left alone.
QString translatePattern(const QString &pattern)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // Copy the conversion's modifiers, then look at its letter.
        qsizetype j = i + 1;
        while (j < pattern.size()
               && (pattern.at(j) == QLatin1Char('-') || pattern.at(j) == QLatin1Char('.') || pattern.at(j).isDigit()))
            ++j;
        // At this point j stands on the conversion's letter, or at the end of the pattern when
        // nothing follows the modifiers.
        if (j < pattern.size() && pattern.at(j) == QLatin1Char('d')) {
            out += pattern.mid(i, j - i + 1);
            if (j + 1 < pattern.size() && pattern.at(j + 1) == QLatin1Char('{')) {
                const qsizetype end = pattern.indexOf(QLatin1Char('}'), j + 2);
                const QString fmt = pattern.mid(j + 2, end < 0 ? -1 : end - j - 2);
                out += QLatin1Char('{') + translateDateFormat(fmt) + QLatin1Char('}');
                // i is left on the closing brace, which the loop's own step then passes. With no
                // closing brace the format took the rest of the pattern, so the loop ends.
                i = end < 0 ? pattern.size() : end;
            } else {
                // A bare %d gets its format spelled out, so the result does not hang on the
                // framework's default.
                out += QStringLiteral("{yyyy-MM-dd HH:mm:ss.SSS}");
                i = j;
            }
            continue;
        }
        // For "%-5p" at i = 0, j is 3 and four characters are copied. "%%" is copied as a pair, so
        // its second sign does not begin a conversion. At the end of the pattern there is no
        // letter to add.
        out += pattern.mid(i, j - i + (j < pattern.size() ? 1 : 0));
        i = j;
    }
    return out;
}

QString placeFile(const QString &fileName, const std::function<QString()> &defaultFolder)
{
    QString path = fileName.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only a bare name goes to the default folder, and only then is defaultFolder called; a name
    // with any folder in it stays where it points.
    if (!path.contains(QLatin1Char('/')) && defaultFolder) {
        QString folder = defaultFolder();
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        path = folder + path;
    }
    // The result is not looked at here: a folder that could not be made is reported by
    // logFileProblem, which tests for it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

} // namespace

QList<Property> parseProperties(const QString &text)
{
    QList<Property> result;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Trimming also takes the carriage return of a CRLF line ending.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('!')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops a line without "=" and one with nothing before it. Only the first "=" divides, so
        // "a=b=c" gives the key "a" and the value "b=c".
        if (eq <= 0)
            continue;
        result.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return result;
}

QList<Property> translateLog4d(const QList<Property> &log4d, const std::function<QString()> &defaultFolder)
{
    static const QString prefix = QStringLiteral("log4d.");
    static const QString appenderPrefix = QStringLiteral("log4d.appender.");
    QList<Property> out;
    QHash<QString, QString> appenderKind; // appender name -> lower-case class
    for (const auto &p : log4d) {
        if (p.first.startsWith(appenderPrefix) && !p.first.mid(appenderPrefix.size()).contains(QLatin1Char('.')))
            appenderKind.insert(p.first.mid(appenderPrefix.size()), p.second.toLower());
    }
    for (const auto &p : log4d) {
        // Keys outside the prefix are dropped, not passed on.
        if (!p.first.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        QString key = p.first.mid(prefix.size());
        QString value = p.second;
        if (key.compare(QLatin1String("configDebug"), Qt::CaseInsensitive) == 0)
            key = QStringLiteral("debug");
        if (key.startsWith(QLatin1String("appender."))) {
            const QStringList parts = key.split(QLatin1Char('.'));
            const QString name = parts.value(1);
            // Two parts, as in "appender.A", name the appender's class; its options have three
            // parts or more.
            if (parts.size() == 2) {
                const QString kind = value.toLower();
                value = appenderClasses().value(kind, value);
                out.append({QStringLiteral("log4j.") + key, value});
                if (kind == QLatin1String("tlogodsappender") || kind == QLatin1String("tlogstreamappender"))
                    out.append(
                        {QStringLiteral("log4j.") + key + QStringLiteral(".Target"), QStringLiteral("System.err")});
                // A log file is written in the ANSI code page whatever the
                // process's locale, unless its configuration names another.
                if (kind == QLatin1String("tlogfileappender") || kind == QLatin1String("tlogrollingfileappender")) {
                    // The whole list is searched, since the option may stand before or after the
                    // class line. One that is found is translated on its own turn.
                    bool named = false;
                    for (const auto &q : log4d)
                        named =
                            named || q.first.compare(p.first + QStringLiteral(".encoding"), Qt::CaseInsensitive) == 0;
                    if (!named)
                        out.append({QStringLiteral("log4j.") + key + QStringLiteral(".Encoding"),
                                    QStringLiteral("windows-1252")});
                }
                // The plain log file gathers its lines and is written when
                // the logger flushes it (TAppLogger: at once outside a run,
                // a file's lines together within one).
                if (kind == QLatin1String("tlogfileappender")) {
                    bool named = false;
                    for (const auto &q : log4d)
                        named =
                            named || q.first.compare(p.first + QStringLiteral(".bufferedio"), Qt::CaseInsensitive) == 0;
                    if (!named) {
                        out.append(
                            {QStringLiteral("log4j.") + key + QStringLiteral(".BufferedIO"), QStringLiteral("true")});
                        out.append(
                            {QStringLiteral("log4j.") + key + QStringLiteral(".BufferSize"), QStringLiteral("65536")});
                    }
                }
                if (kind == QLatin1String("tlognullappender"))
                    out.append({QStringLiteral("log4j.") + key + QStringLiteral(".Threshold"), QStringLiteral("OFF")});
                // The class entry has been added above; going on would add it a second time.
                continue;
            }
            if (parts.size() == 3) {
                const QString option = parts.at(2).toLower();
                const QString mapped = optionNames().value(option, parts.at(2));
                if (option == QLatin1String("filename"))
                    value = placeFile(value, defaultFolder);
                // With the default folder /logs, "log4d.appender.A.fileName=app.log" ends as
                // "log4j.appender.A.File" with the value "/logs/app.log". An option not in the
                // table keeps its spelling.
                key = QStringLiteral("appender.") + name + QLatin1Char('.') + mapped;
            } else if (parts.size() == 4 && parts.at(2) == QLatin1String("layout")) {
                const QString option = parts.at(3).toLower();
                if (option == QLatin1String("pattern") || option == QLatin1String("conversionpattern")) {
                    key = QStringLiteral("appender.") + name + QStringLiteral(".layout.ConversionPattern");
                    value = translatePattern(value);
                }
            }
            // The branch above has already taken this key as an ordinary option; here it is
            // replaced, with "layout" in lower case and the class translated.
            if (parts.size() == 3 && parts.at(2).compare(QLatin1String("layout"), Qt::CaseInsensitive) == 0) {
                key = QStringLiteral("appender.") + name + QStringLiteral(".layout");
                value = layoutClasses().value(value.toLower(), value);
            }
        }
        // Loggers and other keys get here with only their prefix changed: "log4d.rootLogger"
        // becomes "log4j.rootLogger".
        out.append({QStringLiteral("log4j.") + key, value});
    }
    return out;
}

QString readConfigText(const QString &path, bool *ok)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    const QByteArray bytes = f.readAll();
    if (ok)
        *ok = true;
    // UTF-8 is tried first because it can fail: an ANSI "ä" (0xE4) followed by an ASCII letter is
    // ill-formed. The ANSI reading is the fallback.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return win::fromAnsi(bytes);
}

// Gives the reason the file cannot be written, or an empty string. The tests before the open are
// there for their clearer messages.
QString logFileProblem(const QString &fileName)
{
    // A log is the program's own file: never written through a link.
    struct stat st {};
    if (::lstat(QFile::encodeName(fileName).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return win::linkRefusedText(fileName);
    const QFileInfo info(fileName);
    if (info.isDir())
        return QStringLiteral("%1 är en mapp").arg(fileName);
    const QFileInfo folder(info.absolutePath());
    if (folder.exists() && !folder.isDir())
        return QStringLiteral("%1 är en fil, inte en mapp").arg(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("mappen %1 finns inte och kan inte skapas").arg(folder.filePath());
    // Opened as the appender opens it (made when missing).
    const int fd =
        ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // O_NOFOLLOW makes the open fail with ELOOP on a link, which also covers one that appeared
    // after the lstat above.
    if (fd < 0)
        return errno == ELOOP ? win::linkRefusedText(fileName)
                              : QStringLiteral("%1: %2").arg(fileName, win::systemErrorText(errno));
    ::close(fd);
    return QString();
}

// False means only that the configuration could not be read, and the earlier one has been reset by
// then. Refused log files still give true, with the reason in unwritable.
bool configureFromLog4dFile(const QString &path, const std::function<QString()> &defaultFolder, QString *unwritable)
{
    // The translated configuration refers to these classes by name, so they must be registered
    // before configure() looks them up.
    registerAnsiAppenders();
    log4cxx::LogManager::resetConfiguration();
    // Undoes the quiet mode that an earlier call with a refused file left on.
    log4cxx::helpers::LogLog::setQuietMode(false);
    if (unwritable)
        unwritable->clear();
    bool ok = false;
    const QString text = readConfigText(path, &ok);
    if (!ok)
        return false;
    static const QString appenderPrefix = QStringLiteral("log4j.appender.");
    const QList<Property> translated = translateLog4d(parseProperties(text), defaultFolder);
    // A file appender whose file cannot be opened, or is a link, writes
    // nothing: it is made a null appender, so the framework never opens (or
    // follows) the file.
    QString problem;
    QSet<QString> refused;
    for (const auto &p : translated) {
        if (!p.first.startsWith(appenderPrefix) || !p.first.endsWith(QLatin1String(".File")))
            continue;
        const QString why = logFileProblem(p.second);
        if (why.isEmpty())
            continue;
        const QString key = p.first.mid(appenderPrefix.size());
        refused.insert(key.left(key.indexOf(QLatin1Char('.'))));
        // Every refused appender is silenced, but only the first reason is told.
        if (problem.isEmpty())
            problem = why;
    }
    log4cxx::helpers::Properties props;
    for (const auto &p : translated) {
        QString value = p.second;
        if (p.first.startsWith(appenderPrefix)) {
            const QString name = p.first.mid(appenderPrefix.size());
            // The part before the first dot: "A" for "A.File" as well as for the class entry "A".
            const QString appender = name.section(QLatin1Char('.'), 0, 0);
            if (refused.contains(appender)) {
                // Its class becomes the null one; of its options only the
                // layout stays (the class asks for one).
                if (name == appender)
                    value = QStringLiteral("org.apache.log4j.ConsoleAppender");
                else if (!name.startsWith(appender + QStringLiteral(".layout")))
                    continue;
            }
        }
        props.setProperty(p.first.toStdString(), value.toStdString());
    }
    for (const QString &appender : refused)
        props.setProperty((appenderPrefix + appender + QStringLiteral(".Threshold")).toStdString(), "OFF");
    // A log file that cannot be opened is the caller's to tell, in its own
    // words; the framework's own lines about it are not shown.
    if (!problem.isEmpty())
        log4cxx::helpers::LogLog::setQuietMode(true);
    log4cxx::PropertyConfigurator::configure(props);
    if (unwritable)
        *unwritable = problem;
    return true;
}

} // namespace logcfg
