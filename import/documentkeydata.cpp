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

} // namespace

QString encode(const EntryData &data)
{
    // name=value pairs joined by '&', each value's UTF-8 percent-encoded
    // but for the unreserved characters (as QUrl::toPercentEncoding).
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    qsizetype room = 0;
    for (const auto &[name, value] : data)
        room += name.size() + 2 + 3 * value.size();
    out.reserve(room);
    for (const auto &[name, value] : data) {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += name;
        out += QLatin1Char('=');
        for (const char ch : value.toUtf8()) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                || c == '_' || c == '~') {
                out += QLatin1Char(char(c));
            } else {
                out += QLatin1Char('%');
                out += QLatin1Char(hex[c >> 4]);
                out += QLatin1Char(hex[c & 0xF]);
            }
        }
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
        const QString value = part.mid(eq + 1);
        // Only what encode() writes: unreserved characters and %XX.
        if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() > 0x7e || c.unicode() < 0x21; }))
            continue;
        const QByteArray bytes = QByteArray::fromPercentEncoding(value.toLatin1());
        const QString decoded = QString::fromUtf8(bytes);
        if (decoded.toUtf8() != bytes)
            continue;
        out.insert(part.left(eq), decoded);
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
