#include "import/documentkeydata.h"

#include <QStringList>

#include <algorithm>

namespace keydata {

namespace {

// More rows than a document can hold are no evidence the run wrote.
constexpr int kMaxRows = 10000;

bool plainName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.';
    });
}

int fieldIndex(QStringView text)
{
    bool ok = false;
    const int i = text.toInt(&ok);
    return ok && i >= 0 && i < 1000 ? i : -1;
}

bool kept(unsigned char c, Keep keep)
{
    if (keep == Keep::AllButSeparators)
        return c != '%' && c != '\t' && c != '\n' && c != '\r';
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Writes the units (bytes, or UTF-16 units below 0x80) escaped at p (room
// for three each); the end.
template <typename Unit>
char *escapedUnits(const Unit *from, const Unit *to, Keep keep, char *p)
{
    static const char hex[] = "0123456789ABCDEF";
    for (; from < to; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        if (kept(c, keep)) {
            *p++ = char(c);
        } else {
            *p++ = '%';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 0xF];
        }
    }
    return p;
}

} // namespace

void appendEscaped(QByteArray &out, QStringView text, Keep keep)
{
    // ASCII (the common case) is written unit by unit, straight into out;
    // from the first unit past it on, the UTF-8 of the rest.
    const char16_t *const units = text.utf16();
    qsizetype ascii = 0;
    while (ascii < text.size() && units[ascii] < 0x80)
        ++ascii;
    QByteArray rest;
    if (ascii < text.size())
        rest = text.mid(ascii).toUtf8();
    const qsizetype at = out.size();
    out.resize(at + 3 * (ascii + rest.size()));
    char *const start = out.data() + at;
    char *p = escapedUnits(units, units + ascii, keep, start);
    p = escapedUnits(rest.constData(), rest.constData() + rest.size(), keep, p);
    out.truncate(at + (p - start));
}

QByteArray escape(const QString &text, Keep keep)
{
    QByteArray out;
    appendEscaped(out, text, keep);
    return out;
}

QString unescape(QByteArrayView bytes, Keep keep, bool *ok)
{
    // An entry's data holds only what escape() writes there: printable
    // ASCII, and UTF-8 once decoded.
    const bool strict = keep == Keep::Unreserved;
    if (strict && std::any_of(bytes.begin(), bytes.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 0x7e || u < 0x21;
        })) {
        if (ok)
            *ok = false;
        return QString();
    }
    const QByteArray raw = QByteArray::fromPercentEncoding(bytes.toByteArray());
    QString text = QString::fromUtf8(raw);
    if (ok)
        *ok = !strict || text.toUtf8() == raw;
    return text;
}

QString encode(const EntryData &data)
{
    // name=value pairs joined by '&', each value escaped but for the
    // unreserved characters (as QUrl::toPercentEncoding).
    // Everything written is ASCII: the text is made in place, without a
    // byte array of its own per name and value (an intent has dozens).
    static const char16_t hex[] = u"0123456789ABCDEF";
    const auto unreserved = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'.' || c == u'_' || c == u'~';
    };
    qsizetype room = 0;
    for (const auto &[name, value] : data)
        room += name.size() + 2 + 9 * value.size();
    QString out;
    out.reserve(room);
    const auto escaped = [&](const QString &text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (unreserved(c)) {
                out += QChar(c);
            } else if (c < 0x80) {
                out += QLatin1Char('%');
                out += QChar(hex[c >> 4]);
                out += QChar(hex[c & 0xF]);
            } else {
                // Past ASCII: the UTF-8 bytes of the rest, each escaped.
                for (const char b : QStringView(text).mid(i).toUtf8()) {
                    const auto u = static_cast<unsigned char>(b);
                    if (unreserved(u)) {
                        out += QChar(u);
                    } else {
                        out += QLatin1Char('%');
                        out += QChar(hex[u >> 4]);
                        out += QChar(hex[u & 0xF]);
                    }
                }
                return;
            }
        }
    };
    for (const auto &[name, value] : data) {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += name;
        out += QLatin1Char('=');
        escaped(value);
    }
    return out;
}

QHash<QString, QString> decode(const QString &text)
{
    QHash<QString, QString> out;
    for (const QString &part : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0 || !plainName(part.left(eq)))
            continue;
        bool ok = false;
        const QString value = unescape(QStringView(part).mid(eq + 1).toUtf8(), Keep::Unreserved, &ok);
        if (ok)
            out.insert(part.left(eq), value);
    }
    return out;
}

qint64 digitsNumber(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 18
        || !std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return -1;
    return t.toLongLong();
}

Evidence evidence(const QHash<QString, QString> &data)
{
    Evidence e;
    e.current = data.value(QStringLiteral("v")) == QLatin1String("2");
    e.highest = digitsNumber(data.value(QStringLiteral("hw")));
    e.given = data.value(QStringLiteral("nr")).trimmed();
    bool ok = false;
    const int rows = data.value(QStringLiteral("rows")).toInt(&ok);
    if (ok && rows >= 0 && rows <= kMaxRows) {
        e.rows = rows;
        e.rowFields.resize(rows);
    }
    // In the order of the fields and rows, whatever the order of the text.
    QStringList names = data.keys();
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('h'))) {
            const int index = fieldIndex(QStringView(name).mid(1));
            if (index >= 0)
                e.head.append({index, data.value(name)});
        } else if (name.startsWith(QLatin1Char('r')) && name.contains(QLatin1Char('.'))) {
            const qsizetype dot = name.indexOf(QLatin1Char('.'));
            const int row = fieldIndex(QStringView(name).mid(1, dot - 1));
            const int index = fieldIndex(QStringView(name).mid(dot + 1));
            if (row >= 0 && index >= 0 && row < e.rowFields.size())
                e.rowFields[row].append({index, data.value(name)});
        }
    }
    std::sort(e.head.begin(), e.head.end());
    for (auto &fields : e.rowFields)
        std::sort(fields.begin(), fields.end());
    return e;
}

} // namespace keydata
