#pragma once
// The ANSI code page we use, as Windows does for Swedish: Windows-1252.
// Text files the program writes itself (table files, plain log files) and
// strings crossing the ERP library boundary use it.
#include "platform/win/textfile.h"

#include <QByteArray>
#include <QString>

namespace win {

// Characters Windows-1252 cannot represent become '?'.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
QString fromAnsi(const char *data, qsizetype size);

// True when every character of the text has a Windows-1252 byte.
bool isAnsiRepresentable(const QString &text);
// The byte of a character the code page defines; -1 for any other,
// the C1 controls of its five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// included (which the rest of the program maps to those bytes).
int definedAnsiByte(char32_t c);

// True when the bytes are well-formed UTF-8 (plain ASCII included).
bool isValidUtf8(const QByteArray &bytes);

// Settings text files (settings, set-up and step settings files, table
// files): read as UTF-8 when they start with a UTF-8 byte-order mark or are
// valid UTF-8, as UTF-16 after a UTF-16 mark, else as Windows-1252.
// `detected` receives the encoding found (Utf8 only with a mark;
// valid UTF-8 without a mark is reported as Ansi, the form it is written in
// again when every character fits).
QString decodeSettingsText(const QByteArray &bytes, TextEncoding *detected = nullptr);
// Written in Windows-1252 when every character has a byte there, else as
// UTF-8 with a byte-order mark; a file read with a UTF-8 or UTF-16 mark keeps
// its form. Text whose Windows-1252 bytes would read back as UTF-8 or
// UTF-16 (valid UTF-8 with bytes above 0x7F, or a start like a mark) is
// written as UTF-8 with a mark too, so it always reads back as it was. Text
// that holds a surrogate without its pair, which UTF-8 cannot carry, is
// written as UTF-16 (little-endian) with a mark. Nothing is ever replaced by '?'.
QByteArray encodeSettingsText(const QString &text, TextEncoding readAs = TextEncoding::Ansi);

} // namespace win
