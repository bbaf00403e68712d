#include "platform/script/stringlist.h"

#include "platform/script/library.h"
#include "platform/script/scripterror.h"
#include "platform/win/ansicodepage.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace script {

TStringList::TStringList() : ScriptObject(Library::instance().stringListClass()) {}

TStringList::~TStringList() = default;

void TStringList::checkIndex(int index) const
{
    if (index < 0 || index >= count())
        throw EScriptError(QStringLiteral("List index out of bounds (%1)").arg(index),
                           QStringLiteral("EStringListError"));
}

void TStringList::changed()
{
    if (updateCount_ == 0 && onChange)
        onChange();
}

void TStringList::endUpdate()
{
    if (updateCount_ > 0 && --updateCount_ == 0)
        changed();
}

QString TStringList::strings(int index) const
{
    checkIndex(index);
    return items_.at(index);
}

void TStringList::setStrings(int index, const QString &s)
{
    if (sorted_)
        throw EScriptError(QStringLiteral("Operation not allowed on sorted list"), QStringLiteral("EStringListError"));
    checkIndex(index);
    items_[index] = s;
    changed();
}

void TStringList::setItems(const QStringList &items)
{
    items_ = items;
    if (sorted_)
        sort();
    changed();
}

void TStringList::insertItem(int index, const QString &s)
{
    items_.insert(index, s);
    changed();
}

int TStringList::add(const QString &s)
{
    if (!sorted_) {
        insertItem(count(), s);
        return count() - 1;
    }
    int index = 0;
    if (find(s, index)) {
        if (duplicates_ == Duplicates::Ignore)
            return index;
        if (duplicates_ == Duplicates::Error)
            throw EScriptError(QStringLiteral("String list does not allow duplicates"),
                               QStringLiteral("EStringListError"));
    }
    insertItem(index, s);
    return index;
}

void TStringList::insert(int index, const QString &s)
{
    if (sorted_)
        throw EScriptError(QStringLiteral("Operation not allowed on sorted list"), QStringLiteral("EStringListError"));
    if (index < 0 || index > count())
        throw EScriptError(QStringLiteral("List index out of bounds (%1)").arg(index),
                           QStringLiteral("EStringListError"));
    insertItem(index, s);
}

void TStringList::remove(int index)
{
    checkIndex(index);
    items_.removeAt(index);
    changed();
}

void TStringList::clear()
{
    if (items_.isEmpty())
        return;
    items_.clear();
    changed();
}

void TStringList::exchange(int a, int b)
{
    checkIndex(a);
    checkIndex(b);
    items_.swapItemsAt(a, b);
    changed();
}

void TStringList::move(int from, int to)
{
    if (from == to)
        return;
    checkIndex(from);
    checkIndex(to);
    items_.move(from, to);
    changed();
}

int TStringList::compareStrings(const QString &a, const QString &b) const
{
    return a.compare(b, caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int TStringList::indexOf(const QString &s) const
{
    if (sorted_) {
        int index = 0;
        return find(s, index) ? index : -1;
    }
    for (int k = 0; k < count(); ++k)
        if (compareStrings(items_.at(k), s) == 0)
            return k;
    return -1;
}

bool TStringList::find(const QString &s, int &index) const
{
    int lo = 0;
    int hi = count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = compareStrings(items_.at(mid), s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (duplicates_ != Duplicates::Accept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::sort()
{
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const QString &a, const QString &b) { return compareStrings(a, b) < 0; });
    changed();
}

void TStringList::setSorted(bool on)
{
    if (on == sorted_)
        return;
    if (on)
        sort();
    sorted_ = on;
}

void TStringList::setCaseSensitive(bool on)
{
    if (on == caseSensitive_)
        return;
    caseSensitive_ = on;
    if (sorted_)
        sort();
}

QString TStringList::text() const
{
    QString out;
    qsizetype total = 0;
    for (const QString &s : items_)
        total += s.size() + lineBreak_.size();
    out.reserve(total);
    for (const QString &s : items_) {
        out += s;
        out += lineBreak_;
    }
    return out;
}

void TStringList::setText(const QString &text)
{
    beginUpdate();
    items_.clear();
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype p = 0;
    while (p < n) {
        const QChar c = text.at(p);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            items_.append(text.mid(start, p - start));
            if (c == QLatin1Char('\r') && p + 1 < n && text.at(p + 1) == QLatin1Char('\n'))
                ++p;
            ++p;
            start = p;
        } else {
            ++p;
        }
    }
    if (start < n)
        items_.append(text.mid(start));
    if (sorted_)
        sort();
    endUpdate();
}

QString TStringList::delimitedText() const
{
    if (count() == 1 && items_.at(0).isEmpty())
        return QString(quoteChar_) + quoteChar_;
    QString out;
    for (int k = 0; k < count(); ++k) {
        const QString &s = items_.at(k);
        bool quote = false;
        for (QChar c : s) {
            if (c == quoteChar_ || c == delimiter_ || (!strictDelimiter_ && c.unicode() <= ' ')) {
                quote = true;
                break;
            }
        }
        if (quote) {
            QString q = s;
            q.replace(quoteChar_, QString(quoteChar_) + quoteChar_);
            out += quoteChar_ + q + quoteChar_;
        } else {
            out += s;
        }
        if (k + 1 < count())
            out += delimiter_;
    }
    return out;
}

void TStringList::setDelimitedText(const QString &text)
{
    beginUpdate();
    items_.clear();
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto blank = [&](qsizetype k) { return k < n && text.at(k).unicode() >= 1 && text.at(k).unicode() <= ' '; };
    if (!strictDelimiter_)
        while (blank(p))
            ++p;
    while (p < n) {
        QString s;
        if (text.at(p) == quoteChar_) {
            ++p;
            while (p < n) {
                if (text.at(p) == quoteChar_) {
                    if (p + 1 < n && text.at(p + 1) == quoteChar_) {
                        s += quoteChar_;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += text.at(p++);
            }
        } else {
            const qsizetype start = p;
            if (strictDelimiter_) {
                while (p < n && text.at(p) != delimiter_)
                    ++p;
            } else {
                while (p < n && text.at(p).unicode() > ' ' && text.at(p) != delimiter_)
                    ++p;
            }
            s = text.mid(start, p - start);
        }
        items_.append(s);
        if (!strictDelimiter_)
            while (blank(p))
                ++p;
        if (p < n && text.at(p) == delimiter_) {
            if (p + 1 == n)
                items_.append(QString());
            ++p;
            if (!strictDelimiter_)
                while (blank(p))
                    ++p;
        }
    }
    if (sorted_)
        sort();
    endUpdate();
}

QString TStringList::commaText() const
{
    TStringList *self = const_cast<TStringList *>(this);
    const QChar d = delimiter_, q = quoteChar_;
    const bool strict = strictDelimiter_;
    self->delimiter_ = QLatin1Char(',');
    self->quoteChar_ = QLatin1Char('"');
    self->strictDelimiter_ = false;
    QString out = delimitedText();
    self->delimiter_ = d;
    self->quoteChar_ = q;
    self->strictDelimiter_ = strict;
    return out;
}

void TStringList::setCommaText(const QString &text)
{
    const QChar d = delimiter_, q = quoteChar_;
    const bool strict = strictDelimiter_;
    delimiter_ = QLatin1Char(',');
    quoteChar_ = QLatin1Char('"');
    strictDelimiter_ = false;
    setDelimitedText(text);
    delimiter_ = d;
    quoteChar_ = q;
    strictDelimiter_ = strict;
}

QString TStringList::names(int index) const
{
    const QString s = strings(index);
    const qsizetype eq = s.indexOf(nameValueSeparator_);
    return eq < 0 ? QString() : s.left(eq);
}

int TStringList::indexOfName(const QString &name) const
{
    for (int k = 0; k < count(); ++k) {
        const QString &s = items_.at(k);
        const qsizetype eq = s.indexOf(nameValueSeparator_);
        if (eq >= 0 && compareStrings(s.left(eq), name) == 0)
            return k;
    }
    return -1;
}

QString TStringList::value(const QString &name) const
{
    const int k = indexOfName(name);
    if (k < 0)
        return QString();
    const QString &s = items_.at(k);
    return s.mid(s.indexOf(nameValueSeparator_) + 1);
}

void TStringList::setValue(const QString &name, const QString &value)
{
    const int k = indexOfName(name);
    if (value.isEmpty()) {
        if (k >= 0)
            remove(k);
        return;
    }
    const QString line = name + nameValueSeparator_ + value;
    if (k < 0) {
        add(line);
    } else {
        items_[k] = line;
        changed();
    }
}

QString TStringList::valueFromIndex(int index) const
{
    const QString s = strings(index);
    const qsizetype eq = s.indexOf(nameValueSeparator_);
    return eq < 0 ? QString() : s.mid(eq + 1);
}

void TStringList::setValueFromIndex(int index, const QString &value)
{
    const QString name = names(index);
    items_[index] = name + nameValueSeparator_ + value;
    changed();
}

void TStringList::assign(const TStringList &other)
{
    if (&other == this)
        return;
    items_ = other.items_;
    if (sorted_)
        std::stable_sort(items_.begin(), items_.end(),
                         [this](const QString &a, const QString &b) { return compareStrings(a, b) < 0; });
    changed();
}

void TStringList::addStrings(const TStringList &other)
{
    const QStringList copy = other.items_;
    beginUpdate();
    for (const QString &s : copy)
        add(s);
    endUpdate();
}

bool TStringList::equals(const TStringList &other) const
{
    return items_ == other.items_;
}

QString TStringList::readTextFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EScriptError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EFOpenError"));
    const QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto dec = QStringDecoder(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom);
        QString out = dec.decode(bytes);
        if (out.startsWith(QChar(0xFEFF)))
            out.remove(0, 1);
        return out;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return win::fromAnsi(bytes);
}

void TStringList::loadFromFile(const QString &fileName)
{
    setText(readTextFile(fileName));
}

void TStringList::saveToFile(const QString &fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EScriptError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EFCreateError"));
    const QByteArray data = text().toUtf8();
    if (f.write(data) != data.size())
        throw EScriptError(QStringLiteral("Error writing file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EWriteError"));
}

} // namespace script
