#pragma once
// The plain log file: dated text lines in the ANSI code page, rolled over
// when the file grows past MaxLogFileSize.
#include <QString>
#include <QtGlobal>

// Files larger than this (not equal to it) are rolled over before the next line.
extern qint32 MaxLogFileSize;
// The running program file with the extension ".log", its name in lower case.
QString DefaultLogFileName();

// Size in bytes, -1 when there is no such file.
qint64 GetLogFileSize(const QString &fileName);
// Appends one line. Raises EInOutError when the file cannot be
// opened, created or written.
void WriteLogLine(const QString &fileName, const QString &message, bool withDate, bool withTime);
void WriteDefaultLog(const QString &message);

// The name a file rolled over at the given moment gets.
QString RolledOverLogFileName(const QString &fileName, const class QDateTime &moment);
