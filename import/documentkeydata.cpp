#include "import/documentkeydata.h"

#include <QStringList>
#include <QVarLengthArray>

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

// The bytes each form keeps as they are (the journal's, every byte of
// UTF-8 past ASCII too).
struct KeptTable {
    bool unreserved[256];
    bool allButSeparators[256];
};

constexpr KeptTable makeKept()
{
    KeptTable t{};
    for (int c = 0; c < 256; ++c) {
        t.unreserved[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        t.allButSeparators[c] = c != '%' && c != '\t' && c != '\n' && c != '\r';
    }
    return t;
}

constexpr KeptTable kKept = makeKept();

const bool *keptTable(Keep keep) { return keep == Keep::Unreserved ? kKept.unreserved : kKept.allButSeparators; }

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the units (bytes, or UTF-16 units below 0x80) escaped at p (room
// for three each); the end.
template <typename Unit, typename Out>
Out *escapedUnits(const Unit *from, const Unit *to, const bool *kept, Out *p)
{
    for (; from < to; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        if (kept[c]) {
            *p++ = Out(c);
        } else {
            p[0] = Out('%');
            p[1] = Out(kHex[c >> 4]);
            p[2] = Out(kHex[c & 0xF]);
            p += 3;
        }
    }
    return p;
}

// The length of the units escaped.
template <typename Unit>
qsizetype escapedLength(const Unit *from, const Unit *to, const bool *kept)
{
    qsizetype n = 0;
    for (; from < to; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        n += kept[c] ? 1 : 3;
    }
    return n;
}

// The units of text up to the first past ASCII.
qsizetype asciiPrefix(QStringView text)
{
    const char16_t *const units = text.utf16();
    qsizetype ascii = 0;
    while (ascii < text.size() && units[ascii] < 0x80)
        ++ascii;
    return ascii;
}

} // namespace

void appendEscaped(QByteArray &out, QStringView text, Keep keep)
{
    // ASCII (the common case) is written unit by unit, straight into out;
    // from the first unit past it on, the UTF-8 of the rest.
    const bool *const kept = keptTable(keep);
    const qsizetype at = out.size();
    out.resize(at + 3 * text.size());
    char *const start = out.data() + at;
    char *p = start;
    const char16_t *units = text.utf16();
    const char16_t *const end = units + text.size();
    for (; units < end && *units < 0x80; ++units) {
        const auto c = static_cast<unsigned char>(*units);
        if (kept[c]) {
            *p++ = char(c);
        } else {
            p[0] = '%';
            p[1] = kHex[c >> 4];
            p[2] = kHex[c & 0xF];
            p += 3;
        }
    }
    if (units == end) {
        out.truncate(at + (p - start));
        return;
    }
    const QByteArray rest = QStringView(units, end).toUtf8();
    const qsizetype done = p - start;
    out.resize(at + done + 3 * rest.size());
    char *const from = out.data() + at + done;
    p = escapedUnits(rest.constData(), rest.constData() + rest.size(), kept, from);
    out.truncate(at + done + (p - from));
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
    // Everything written is ASCII: the text is made in place, at its exact
    // length (it is kept, with an intent's dozens of fields, until the
    // store has it), without a byte array of its own per name and value.
    const bool *const kept = kKept.unreserved;
    struct Value {
        qsizetype ascii;
        QByteArray rest; // the UTF-8 from the first unit past ASCII on
    };
    QVarLengthArray<Value, 64> values;
    values.reserve(data.size());
    qsizetype length = 0;
    for (const auto &[name, value] : data) {
        Value v{asciiPrefix(value), {}};
        if (v.ascii < value.size())
            v.rest = QStringView(value).mid(v.ascii).toUtf8();
        const char16_t *const units = QStringView(value).utf16();
        length += (length > 0 ? 1 : 0) + name.size() + 1 + escapedLength(units, units + v.ascii, kept)
            + escapedLength(v.rest.constData(), v.rest.constData() + v.rest.size(), kept);
        values.push_back(std::move(v));
    }
    QString out(length, Qt::Uninitialized);
    char16_t *const start = reinterpret_cast<char16_t *>(out.data());
    char16_t *p = start;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const QString &name = data[i].first;
        const QString &value = data[i].second;
        if (p != start)
            *p++ = u'&';
        std::copy_n(QStringView(name).utf16(), name.size(), p);
        p += name.size();
        *p++ = u'=';
        const Value &v = values[i];
        p = escapedUnits(QStringView(value).utf16(), QStringView(value).utf16() + v.ascii, kept, p);
        p = escapedUnits(v.rest.constData(), v.rest.constData() + v.rest.size(), kept, p);
    }
    Q_ASSERT(p - start == length);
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
