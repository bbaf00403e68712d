#pragma once
// Configuration of the logging framework from a "log4d.props" file.
//
// The file uses log4j-style properties under the prefix "log4d." with
// log4d's class names (TLogFileAppender, TLogPatternLayout, ...)
// and option names (fileName, append, pattern). They are translated to
// log4cxx properties at load:
//   prefix           log4d.            -> log4j.
//   appender class   TLogFileAppender  -> AnsiFileAppender (log4cxx's FileAppender)
//                    TLogRollingFileAppender -> AnsiRollingFileAppender (its
//                                         RollingFileAppender), both writing
//                                         windows-1252 without iconv
//                                         (ansifileappender.h)
//                    TLogODSAppender, TLogStreamAppender -> ConsoleAppender (stderr)
//                    TLogNullAppender  -> a file appender with threshold OFF
//   layout class     TLogSimpleLayout / TLogPatternLayout / TLogHTMLLayout /
//                    TLogXMLLayout     -> the log4cxx layout of the same kind
//   options          fileName -> File, append -> Append, pattern -> ConversionPattern,
//                    maxFileSize -> MaxFileSize, maxBackupIndex -> MaxBackupIndex
//   patterns         %d{format} in log4d's date format letters
//                    (yyyy mm dd hh nn ss zzz) -> log4cxx's (yyyy MM dd HH mm ss SSS)
// A file appender's file name without a folder part is placed in the folder
// the caller names (the program-data folder), created when missing; the
// folder of any file appender's file is created when missing.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

namespace logcfg {

using Property = QPair<QString, QString>;

// Parses properties text: one key, '=' and the value per line; blank lines
// and lines starting with '#' or '!' are skipped.
QList<Property> parseProperties(const QString &text);

// Translates log4d properties to log4cxx properties. defaultFolder gives the
// folder (with or without trailing '/') for file names without a folder part;
// it is asked only when such a name occurs.
QList<Property> translateLog4d(const QList<Property> &log4d, const std::function<QString()> &defaultFolder);

// Reads the file (UTF-8 when valid, otherwise Windows-1252).
QString readConfigText(const QString &path, bool *ok = nullptr);

// Resets the framework and applies the translated configuration of the file.
// A missing or unreadable file leaves the framework without appenders, so
// log calls write nothing; the result is then false. A log file that cannot
// be opened (its folder is a file, it is a folder or a symbolic link, it may
// not be written) goes to unwritable with the reason (the first one when
// several do), its appender writes nothing (the file is never opened), and
// the framework's own lines about it are silenced.
bool configureFromLog4dFile(const QString &path, const std::function<QString()> &defaultFolder,
                            QString *unwritable = nullptr);

// Why the log file fileName cannot be opened for appending (it is made when
// missing; a symbolic link at it is refused); empty when it can.
QString logFileProblem(const QString &fileName);

} // namespace logcfg
