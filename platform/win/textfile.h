#pragma once
// Text files as the program reads and writes them: in the ANSI code page
// (Windows-1252) unless a byte-order mark says UTF-8 or UTF-16; lines end at
// CR, LF or CR LF and are written with CR LF.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace win {

enum class TextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// The text of a file's bytes; `detected` receives the encoding found.
QString decodeText(const QByteArray &bytes, TextEncoding *detected = nullptr);
// Bytes in the encoding, with its byte-order mark (none for Ansi).
QByteArray encodeText(const QString &text, TextEncoding encoding);
// The lines of a text: a last line without a line end counts, a line end at
// the very end adds no empty line.
QStringList splitLines(const QString &text);
// The lines joined, each followed by CR LF.
QString joinLines(const QStringList &lines);

} // namespace win
