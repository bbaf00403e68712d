/*
 * Keeps a script's list of strings, with optional sorting, change notices, name and value lines,
 * and conversion to and from text. While the list is sorted, lookup and add rely on a binary
 * search, so m_items must stay in the order compareStrings gives; a change of the case setting
 * therefore sorts again. Text is split into a separate list first and then swapped in by
 * replaceItems. Changes are reported through changed(), which stays quiet while an update is open,
 * so that a bulk change ends in one notice.
 */
#include "platform/script/stringlist.h"

#include "platform/script/library.h"
#include "platform/script/pollingtext.h"
#include "platform/script/scripterror.h"
#include "platform/script/stoppoll.h"
#include "platform/win/ansicodepage.h"

#include <QFile>
#include <QScopeGuard>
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
    if (m_updateCount == 0 && onChange)
        onChange();
}

// Only the step from 1 to 0 sends the notice: with the count at 2, the first call is silent and
// the second reports. It is sent even if nothing was changed in between, and a call with the count
// at 0 is ignored.
void TStringList::endUpdate()
{
    if (m_updateCount > 0 && --m_updateCount == 0)
        changed();
}

QString TStringList::strings(int index) const
{
    checkIndex(index);
    return m_items.at(index);
}

void TStringList::setStrings(int index, const QString &s)
{
    // A string put at a chosen place could break the order the binary search needs; add() finds
    // the right place itself.
    if (m_sorted)
        throw EScriptError(QStringLiteral("Operation not allowed on sorted list"), QStringLiteral("EStringListError"));
    checkIndex(index);
    m_items[index] = s;
    changed();
}

void TStringList::setItems(const QStringList &items)
{
    m_items = items;
    if (m_sorted)
        sort();
    changed();
}

void TStringList::insertItem(int index, const QString &s)
{
    m_items.insert(index, s);
    changed();
}

// Returns where the string now stands. The duplicate setting counts only in a sorted list; an
// unsorted one appends whatever comes. With Ignore, the index is that of the equal string already
// there, and no notice is sent.
int TStringList::add(const QString &s)
{
    if (!m_sorted) {
        insertItem(count(), s);
        return count() - 1;
    }
    int index = 0;
    if (find(s, index)) {
        if (m_duplicates == Duplicates::Ignore)
            return index;
        if (m_duplicates == Duplicates::Error)
            throw EScriptError(QStringLiteral("String list does not allow duplicates"),
                               QStringLiteral("EStringListError"));
    }
    // find() has left the insertion point in index also when nothing matched: b added to a, c goes
    // to 1. An accepted duplicate goes in front of its equals.
    insertItem(index, s);
    return index;
}

void TStringList::insert(int index, const QString &s)
{
    if (m_sorted)
        throw EScriptError(QStringLiteral("Operation not allowed on sorted list"), QStringLiteral("EStringListError"));
    // An index equal to count() is allowed and appends.
    if (index < 0 || index > count())
        throw EScriptError(QStringLiteral("List index out of bounds (%1)").arg(index),
                           QStringLiteral("EStringListError"));
    insertItem(index, s);
}

void TStringList::remove(int index)
{
    checkIndex(index);
    m_items.removeAt(index);
    changed();
}

void TStringList::clear()
{
    // An empty list has nothing to report, so onChange is not called.
    if (m_items.isEmpty())
        return;
    m_items.clear();
    changed();
}

void TStringList::exchange(int a, int b)
{
    checkIndex(a);
    checkIndex(b);
    m_items.swapItemsAt(a, b);
    changed();
}

void TStringList::move(int from, int to)
{
    if (from == to)
        return;
    checkIndex(from);
    checkIndex(to);
    // The target is the place after the move: in a, b, c, d a move from 0 to 2 gives b, c, a, d.
    m_items.move(from, to);
    changed();
}

// The one comparison behind sorting, searching and name lookup; they must agree, or find() would
// miss strings that are there. It compares character codes, not by the rules of a language.
int TStringList::compareStrings(const QString &a, const QString &b) const
{
    return a.compare(b, m_caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int TStringList::indexOf(const QString &s) const
{
    if (m_sorted) {
        int index = 0;
        return find(s, index) ? index : -1;
    }
    for (int k = 0; k < count(); ++k) {
        pollStop();
        if (compareStrings(m_items.at(k), s) == 0)
            return k;
    }
    return -1;
}

// Binary search, valid only while the list is in compareStrings order. The index is the match, or
// else the place where s belongs; for an empty list it is 0.
bool TStringList::find(const QString &s, int &index) const
{
    int lo = 0;
    int hi = count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = compareStrings(m_items.at(mid), s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Where duplicates are not accepted, any match will do: lo now lies above hi and
                // the loop ends with index at mid. Otherwise the search goes on to the left for
                // the first equal: in a, b, b, b it passes mid 1, then 0, and ends at 1.
                if (m_duplicates != Duplicates::Accept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

// Sends no notice, which leaves it to the caller to report once.
void TStringList::sortItems()
{
    // Sorted in a copy (its strings are shared, not copied): a stop in the
    // middle of a long sort leaves the list as it was.
    QStringList items = m_items;
    // Stable, so strings that differ only in case keep their order when case is ignored: b, A, a
    // becomes A, a, b.
    std::stable_sort(items.begin(), items.end(), [this](const QString &a, const QString &b) {
        pollStop();
        return compareStrings(a, b) < 0;
    });
    m_items = std::move(items);
}

void TStringList::sort()
{
    sortItems();
    changed();
}

void TStringList::setSorted(bool on)
{
    if (on == m_sorted)
        return;
    // Sorts before the flag is set, so a sort ended by a stop does not leave an unordered list
    // marked as sorted. Switching off keeps the present order.
    if (on)
        sort();
    m_sorted = on;
}

void TStringList::setCaseSensitive(bool on)
{
    if (on == m_caseSensitive)
        return;
    // Set before the sort, whose comparison reads it. The order really differs: a, B without
    // regard to case, but B, a with it.
    m_caseSensitive = on;
    if (m_sorted)
        sort();
}

// Counts a line break after each string, the last included: ab and c with a two-character break
// give 7. text() reserves this much at once.
qint64 TStringList::textLength() const
{
    qint64 total = 0;
    for (const QString &s : m_items)
        total += s.size() + m_lineBreak.size();
    return total;
}

QString TStringList::text() const
{
    QString out;
    out.reserve(qsizetype(textLength()));
    for (const QString &s : m_items) {
        pollStop();
        appendPolling(out, s);
        out += m_lineBreak;
    }
    return out;
}

// A lone CR, a lone LF and the pair CR LF each end one line, and two breaks in a row make an empty
// string between them.
void TStringList::setText(const QString &text)
{
    // Split into a list of its own: a stop in the middle of a long text
    // leaves the list as it was.
    QStringList items;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype p = 0;
    while (p < n) {
        const QChar c = text.at(p);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            pollStop();
            items.append(text.mid(start, p - start));
            // The pair is taken as one break; otherwise each CR LF would add an empty line.
            if (c == QLatin1Char('\r') && p + 1 < n && text.at(p + 1) == QLatin1Char('\n'))
                ++p;
            ++p;
            start = p;
        } else {
            ++p;
        }
    }
    // Text that ends in a break has nothing left here and gets no extra empty string, which
    // matches text(), where the last line has its break too.
    if (start < n)
        items.append(text.mid(start));
    replaceItems(std::move(items));
}

void TStringList::replaceItems(QStringList items)
{
    // The open update holds back the notice of sort(), so that endUpdate() sends the only one.
    beginUpdate();
    m_items = std::move(items);
    if (m_sorted)
        sort();
    endUpdate();
}

QString TStringList::delimitedText() const
{
    // A single empty string is written as two quote characters, because empty text reads back as a
    // list with no strings.
    if (count() == 1 && m_items.at(0).isEmpty())
        return QString(m_quoteChar) + m_quoteChar;
    QString out;
    for (int k = 0; k < count(); ++k) {
        pollStop();
        const QString &s = m_items.at(k);
        bool quote = false;
        for (QChar c : s) {
            // Quotes an item that setDelimitedText would otherwise split or misread. Blanks and
            // control characters matter only without the strict setting, where they separate items
            // as well.
            if (c == m_quoteChar || c == m_delimiter || (!m_strictDelimiter && c.unicode() <= ' ')) {
                quote = true;
                break;
            }
        }
        // A script's string never passes its length bound: the text is
        // refused before it grows past it.
        checkStringLength(qint64(out.size()) + s.size() + (quote ? s.count(m_quoteChar) + 2 : 0) + 1);
        // Quote characters inside are doubled: a"b becomes "a""b", 6 characters, and the length
        // check above counts 3 + 1 + 2 and one for a delimiter.
        if (quote) {
            out += m_quoteChar;
            appendDoubled(out, s, m_quoteChar);
            out += m_quoteChar;
        } else {
            appendPolling(out, s);
        }
        if (k + 1 < count())
            out += m_delimiter;
    }
    return out;
}

// Without the strict setting, blanks around items are skipped and also separate them: a b gives
// two strings, while in strict mode it is one. The text a, "b c",d, gives a, b c, d and an empty
// string.
void TStringList::setDelimitedText(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    auto blank = [&](qsizetype k) { return k < n && text.at(k).unicode() >= 1 && text.at(k).unicode() <= ' '; };
    if (!m_strictDelimiter)
        while (blank(p))
            ++p;
    while (p < n) {
        pollStop();
        QString s;
        if (text.at(p) == m_quoteChar) {
            ++p;
            while (p < n) {
                if (text.at(p) == m_quoteChar) {
                    // Two quote characters in a row stand for one in the string; a single one ends
                    // it. If none follows, the string runs to the end of the text.
                    if (p + 1 < n && text.at(p + 1) == m_quoteChar) {
                        s += m_quoteChar;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                pollStop();
                s += text.at(p++);
            }
        } else {
            const qsizetype start = p;
            if (m_strictDelimiter) {
                while (p < n && text.at(p) != m_delimiter)
                    ++p;
            } else {
                while (p < n && text.at(p).unicode() > ' ' && text.at(p) != m_delimiter)
                    ++p;
            }
            s = text.mid(start, p - start);
        }
        items.append(s);
        if (!m_strictDelimiter)
            while (blank(p))
                ++p;
        if (p < n && text.at(p) == m_delimiter) {
            // A delimiter as the last character promises one more item, which the loop would not
            // reach, since p is then at the end.
            if (p + 1 == n)
                items.append(QString());
            ++p;
            if (!m_strictDelimiter)
                while (blank(p))
                    ++p;
        }
    }
    replaceItems(std::move(items));
}

QString TStringList::commaText() const
{
    // The list's own delimiter settings come back also when the text is
    // refused.
    auto *self = const_cast<TStringList *>(this);
    // Holds the settings by value; they are put back after delimitedText() has built its result.
    const auto restore = qScopeGuard([self, d = m_delimiter, q = m_quoteChar, strict = m_strictDelimiter] {
        self->m_delimiter = d;
        self->m_quoteChar = q;
        self->m_strictDelimiter = strict;
    });
    self->m_delimiter = QLatin1Char(',');
    self->m_quoteChar = QLatin1Char('"');
    self->m_strictDelimiter = false;
    return delimitedText();
}

void TStringList::setCommaText(const QString &text)
{
    const QChar d = m_delimiter, q = m_quoteChar;
    const bool strict = m_strictDelimiter;
    m_delimiter = QLatin1Char(',');
    m_quoteChar = QLatin1Char('"');
    m_strictDelimiter = false;
    setDelimitedText(text);
    m_delimiter = d;
    m_quoteChar = q;
    m_strictDelimiter = strict;
}

// The first separator divides the line: a=b=c has the name a and the value b=c. A line without one
// has an empty name.
QString TStringList::names(int index) const
{
    const QString s = strings(index);
    const qsizetype eq = s.indexOf(m_nameValueSeparator);
    return eq < 0 ? QString() : s.left(eq);
}

int TStringList::indexOfName(const QString &name) const
{
    for (int k = 0; k < count(); ++k) {
        pollStop();
        const QString &s = m_items.at(k);
        const qsizetype eq = s.indexOf(m_nameValueSeparator);
        // Lines without a separator never match, not even an empty name. The first match wins,
        // under the list's case setting.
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
    const QString &s = m_items.at(k);
    // The separator is surely there, since indexOfName() matches only lines that have one.
    return s.mid(s.indexOf(m_nameValueSeparator) + 1);
}

void TStringList::setValue(const QString &name, const QString &value)
{
    const int k = indexOfName(name);
    // An empty value deletes the line with that name; if there is none, nothing changes and no
    // notice is sent.
    if (value.isEmpty()) {
        if (k >= 0)
            remove(k);
        return;
    }
    const QString line = name + m_nameValueSeparator + value;
    if (k < 0) {
        // A new name goes through add(), so a sorted list places it and applies its duplicate
        // setting.
        add(line);
    } else {
        m_items[k] = line;
        changed();
    }
}

QString TStringList::valueFromIndex(int index) const
{
    const QString s = strings(index);
    const qsizetype eq = s.indexOf(m_nameValueSeparator);
    return eq < 0 ? QString() : s.mid(eq + 1);
}

void TStringList::setValueFromIndex(int index, const QString &value)
{
    // names() also checks the index, which the direct access below depends on.
    const QString name = names(index);
    m_items[index] = name + m_nameValueSeparator + value;
    changed();
}

void TStringList::assign(const TStringList &other)
{
    if (&other == this)
        return;
    m_items = other.m_items;
    // The other list may be unsorted or ordered with a different case setting. sortItems() is used
    // because sort() would send a second notice. Only the strings are taken over, not the
    // settings.
    if (m_sorted)
        sortItems();
    changed();
}

void TStringList::addStrings(const TStringList &other)
{
    // The other list may be this one; looping over m_items while add() extends it would go wrong.
    const QStringList copy = other.m_items;
    beginUpdate();
    for (const QString &s : copy) {
        pollStop();
        add(s);
    }
    endUpdate();
}

// Compares strings exactly and in order, whatever the case setting of either list.
bool TStringList::equals(const TStringList &other) const { return m_items == other.m_items; }

// Finds the encoding from the bytes: a byte order mark decides first, then a trial as UTF-8, and
// bytes that are not valid UTF-8 are taken as ANSI. Plain ASCII passes the trial and reads the
// same.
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
        // The decoder is told to convert the mark rather than skip it, so it can stand as the
        // first character and must not end up in the first line.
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

// The file is read in full before the list is touched, so one that cannot be opened leaves the
// strings as they were.
void TStringList::loadFromFile(const QString &fileName) { setText(readTextFile(fileName)); }

void TStringList::saveToFile(const QString &fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EScriptError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EFCreateError"));
    // Written without a byte order mark; readTextFile() recognises it by the UTF-8 trial. A write
    // that takes fewer bytes than given counts as an error.
    const QByteArray data = text().toUtf8();
    if (f.write(data) != data.size())
        throw EScriptError(QStringLiteral("Error writing file \"%1\". %2").arg(fileName, f.errorString()),
                           QStringLiteral("EWriteError"));
}

} // namespace script
