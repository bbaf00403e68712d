#pragma once
// The ANSI code page we use, as Windows does for Swedish: Windows-1252.
// Text files the program writes itself (table files, plain log files) and
// strings crossing the ERP library boundary use it.
#include <QByteArray>
#include <QString>

namespace win {

// Characters Windows-1252 cannot represent become '?'.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
QString fromAnsi(const char *data, qsizetype size);

// True when every character of the text has a Windows-1252 byte.
bool isAnsiRepresentable(const QString &text);

} // namespace win
