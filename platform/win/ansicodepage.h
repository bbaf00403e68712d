#pragma once
// The ANSI code page of the system: Windows-1252. Text files that the
// program writes in the ANSI code page and strings that cross the ERP
// library boundary are Windows-1252 bytes.
#include <QByteArray>
#include <QString>

namespace win {

// Windows-1252 bytes of the text. A character the code page cannot hold is
// written as '?'; a surrogate pair counts as one character.
QByteArray toAnsi(const QString &text);

// The text of Windows-1252 bytes. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same code, as Windows maps them, so every byte sequence round-trips.
QString fromAnsi(const QByteArray &bytes);
QString fromAnsi(const char *data, qsizetype size);

// Whether the character is one that toAnsi() can write unchanged.
bool isAnsiChar(QChar c);

} // namespace win
