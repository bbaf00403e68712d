/*
 * Turns file bytes into text and back, and text into lines and back. A byte-order mark alone
 * decides the encoding when reading; decodeText reports it so that a caller can hand it to
 * encodeText and keep the file's form. Splitting a text and joining it again turns mixed line ends
 * into CR LF and adds a missing last one.
 */
#include "platform/win/textfile.h"

#include "platform/win/ansicodepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace win {

QString decodeText(const QByteArray &bytes, TextEncoding *detected)
{
    TextEncoding enc = TextEncoding::Ansi;
    QString text;
    // The mark is cut off before decoding: EF BB BF 41 gives "A" and Utf8.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        enc = TextEncoding::Utf8;
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        enc = TextEncoding::Utf16LE;
        QStringDecoder dec(QStringConverter::Utf16LE);
        text = dec(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        enc = TextEncoding::Utf16BE;
        QStringDecoder dec(QStringConverter::Utf16BE);
        text = dec(bytes.mid(2));
    } else {
        text = fromAnsi(bytes);
    }
    if (detected)
        *detected = enc;
    return text;
}

QByteArray encodeText(const QString &text, TextEncoding encoding)
{
    switch (encoding) {
    // Leaves the switch for the conversion at the end, which adds no mark.
    case TextEncoding::Ansi: break;
    case TextEncoding::Utf8: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf16LE: {
        QStringEncoder enc(QStringConverter::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(enc(text));
    }
    case TextEncoding::Utf16BE: {
        QStringEncoder enc(QStringConverter::Utf16BE);
        return QByteArray("\xFE\xFF") + QByteArray(enc(text));
    }
    }
    return toAnsi(text);
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // CR LF is one line end, but LF CR is two, with an empty line between.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // After a final line end start equals n, so nothing is added.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString joinLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

} // namespace win
