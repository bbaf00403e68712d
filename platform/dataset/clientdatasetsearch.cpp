// TClientDataSet: Locate and Lookup.
#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datastore.h"
#include "platform/win/convert.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>

using dsd::Cell;
using dsd::Kind;
using dsd::RecRef;

// ----------------------------------------------------------------- search

bool TClientDataSet::keyCell(const TField &field, const QVariant &v, Cell &out)
{
    out.clear();
    // An invalid or null value is a usable key that finds null fields. A false result means
    // something else: the value can't be converted, and the search ends without a match.
    if (!v.isValid() || v.metaType() == QMetaType::fromType<std::nullptr_t>())
        return true;
    const int type = v.metaType().id();
    if (type == QMetaType::QString) {
        // A text key is read as the field reads a text.
        try {
            field.parseText(v.toString(), out);
            return true;
        } catch (const EFieldConvertError &) {
            return false;
        }
    }
    bool ok = true;
    switch (dsd::kindOf(field.DataType())) {
    case Kind::Str:
        if (type == QMetaType::Double || type == QMetaType::Float)
            out.s = win::FloatToStr(v.toDouble());
        else if (type == QMetaType::Bool)
            out.s = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else
            out.s = v.toString();
        // Empty text counts as null, so a key of that kind finds records whose field is null.
        out.null = out.s.isEmpty();
        return true;
    case Kind::Int:
        // Rounds to the nearest whole number, by default with halves going to the even one: 2.5
        // becomes 2 and 3.5 becomes 4.
        if (type == QMetaType::Double || type == QMetaType::Float)
            out.n.i = qint64(std::nearbyint(v.toDouble()));
        else
            out.n.i = v.toLongLong(&ok);
        break;
    case Kind::Bool: out.n.i = v.toBool() ? 1 : 0; break;
    case Kind::Float:
        // Dates and times are held as doubles, so the key is turned into the same form and
        // compared as a number.
        if (type == QMetaType::QDateTime)
            out.n.d = win::FromQDateTime(v.toDateTime());
        else if (type == QMetaType::QDate)
            out.n.d = win::FromQDate(v.toDate());
        else if (type == QMetaType::QTime)
            out.n.d = win::FromQTime(v.toTime());
        else
            out.n.d = v.toDouble(&ok);
        break;
    }
    out.null = !ok;
    return ok;
}

// Fills cols and keys in parallel: keys[i] is the value sought in column cols[i]. False tells the
// caller that some value can't be converted; a wrong number of values throws instead.
bool TClientDataSet::prepareKeys(const QString &keyFields, const QVariant &keyValues, KeyCols &cols,
                                 KeyCells &keys) const
{
    cols.clear();
    keys.clear();
    // One key field, the usual search: its value as given, or as the one
    // value of a list.
    const QString single = keyFields.contains(QLatin1Char(';')) ? QString() : keyFields.trimmed();
    if (!single.isEmpty()) {
        const TField *f = FieldByName(single);
        // For a single field, 7 and a list holding only 7 mean the same. A longer list isn't
        // unpacked.
        const bool list =
            keyValues.metaType().id() == QMetaType::QVariantList && keyValues.toList().size() == 1;
        cols.append(f->m_col);
        keys.resize(1);
        return keyCell(*f, list ? keyValues.toList().at(0) : keyValues, keys[0]);
    }
    const QStringList names = dsd::splitFieldNames(keyFields);
    QVariantList values;
    if (names.size() == 1) {
        if (keyValues.metaType().id() == QMetaType::QVariantList && keyValues.toList().size() == 1)
            values = keyValues.toList();
        else
            values.append(keyValues);
    } else {
        values = keyValues.toList();
        // Several fields need one value each, in the same order, so a mismatch is treated as a
        // mistake of the caller and not as a failed search.
        if (values.size() != names.size())
            throw EDatabaseError(
                QStringLiteral("%1: %2 key fields but %3 values").arg(m_name).arg(names.size()).arg(values.size()));
    }
    keys.resize(names.size());
    for (int i = 0; i < names.size(); ++i) {
        const TField *f = FieldByName(names.at(i));
        cols.append(f->m_col);
        if (!keyCell(*f, values.at(i), keys[i]))
            return false;
    }
    return true;
}

bool TClientDataSet::matchRow(quint32 row, const KeyCols &cols, const KeyCells &keys, TLocateOptions options) const
{
    const dsd::Store &s = *m_store;
    const RecRef r{nullptr, row};
    for (qsizetype i = 0; i < cols.size(); ++i) {
        const int col = cols[i];
        const Cell &k = keys[i];
        const bool isNull = s.isNull(r, col);
        // Null matches only null; unlike in SQL, a null key finds the records without a value.
        if (k.null) {
            if (!isNull)
                return false;
            continue;
        }
        if (isNull)
            return false;
        switch (s.cols[size_t(col)].kind) {
        case Kind::Str: {
            const QString &v = s.str(r, col);
            const Qt::CaseSensitivity cs =
                options.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
            // A partial key applies to text only: "Par" finds "Paris". Numeric columns in the same
            // search must still be equal.
            if (options.testFlag(loPartialKey) ? !v.startsWith(k.s, cs) : v.compare(k.s, cs) != 0)
                return false;
            break;
        }
        case Kind::Int:
        case Kind::Bool:
            if (s.num(r, col).i != k.n.i)
                return false;
            break;
        case Kind::Float:
            // Doubles are compared exactly, so a key computed as 0.1 + 0.2 doesn't find a stored
            // 0.3.
            if (s.num(r, col).d != k.n.d)
                return false;
            break;
        }
    }
    return true;
}

// Returns a position in the view, not a row number, or -1. It tries an index, then the folded text
// lookup, then a scan. Each way gives the first match in view order, so the choice affects speed
// and not the result.
qsizetype TClientDataSet::findRow(const KeyCols &cols, const KeyCells &keys, TLocateOptions options) const
{
    ensureView();
    dsd::Store &s = *m_store;
    // An index whose leading fields are the key fields narrows the search
    // to its equal range. An index that ignores case serves either kind of
    // search; a case-sensitive one only a case-sensitive search.
    if (!options.testFlag(loPartialKey)) {
        dsd::Index *best = nullptr;
        for (auto &p : s.indexes) {
            dsd::Index &ix = *p;
            // The order of the fields counts: a search on A;B can use an index on A;B;C, but not
            // one on B;A.
            if (ix.deleted || ix.fields.size() < size_t(cols.size())
                || !std::equal(cols.begin(), cols.end(), ix.fields.begin()))
                continue;
            if (options.testFlag(loCaseInsensitive) && !ix.options.testFlag(ixCaseInsensitive))
                continue;
            // An index not built yet is passed over, unless it is the one in use.
            if (!ix.built && &ix != m_index)
                continue;
            // The first usable index is taken, but the current one replaces it, since its order
            // can lead straight to a view position.
            if (!best || &ix == m_index)
                best = &ix;
        }
        if (best) {
            // The key by column; only the key's columns are looked at.
            std::vector<Cell> &key = m_keyBuffer;
            // m_keyBuffer is kept between searches to save allocations. Only the key columns are
            // set, and they are emptied again right after the range is found, so no value reaches
            // the next search.
            key.resize(s.cols.size());
            for (qsizetype i = 0; i < cols.size(); ++i)
                key[size_t(cols[i])] = keys[i];
            const auto [lo, hi] = s.equalRange(*best, key, int(cols.size()));
            for (qsizetype i = 0; i < cols.size(); ++i)
                key[size_t(cols[i])].clear();
            qsizetype bestPos = -1;
            for (qsizetype i = lo; i < hi; ++i) {
                const quint32 row = best->order[size_t(i)];
                // Still needed within the range: an index that ignores case puts "ABC" and "abc"
                // together, while a case-sensitive search wants only one of them.
                if (!matchRow(row, cols, keys, options))
                    continue;
                qsizetype pos = -1;
                if (best == m_index && m_viewIsRange) {
                    // The view is a window on the index: with offset 10 and size 5, index position
                    // 12 is view position 2, and 15 gives 5, which is outside.
                    pos = i - m_viewOffset;
                    if (pos < 0 || pos >= m_viewSize)
                        continue;
                    return pos; // the view runs in this index's order
                }
                // Rows from another index don't come in view order, so all matches are tried and
                // the smallest position wins. A negative position means the row isn't in the view.
                pos = positionInView(row);
                if (pos < 0)
                    continue;
                if (bestPos < 0 || pos < bestPos)
                    bestPos = pos;
            }
            return bestPos;
        }
    }
    // A text key ignoring case, in a column with a folded lookup: only the
    // rows it names are compared.
    if (cols.size() == 1 && !keys[0].null && m_viewIsRange && options.testFlag(loCaseInsensitive)
        && !options.testFlag(loPartialKey) && s.cols[size_t(cols[0])].kind == Kind::Str) {
        // A null pointer means that the column has no such lookup, and the scan below takes over.
        // An empty list is a definite answer: no match.
        if (const std::vector<quint32> *rows = s.foldedRows(cols[0], keys[0].s)) {
            qsizetype bestPos = -1;
            for (const quint32 row : *rows) {
                if (!matchRow(row, cols, keys, options))
                    continue;
                const qsizetype pos = positionInView(row);
                if (pos >= 0 && (bestPos < 0 || pos < bestPos))
                    bestPos = pos;
            }
            return bestPos;
        }
    }
    // The scan follows the view, so the first hit is already the smallest position.
    for (qsizetype p = 0; p < m_viewSize; ++p) {
        if (matchRow(m_viewData[p], cols, keys, options))
            return p;
    }
    return -1;
}

bool TClientDataSet::Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options)
{
    checkActive();
    // Done before the search, because posting can change values and move rows in the view.
    CheckBrowseMode();
    KeyCols cols;
    KeyCells keys;
    if (!prepareKeys(keyFields, keyValues, cols, keys))
        return false;
    const qsizetype pos = findRow(cols, keys, options);
    // A failed search leaves the current record alone and sends no scroll events, although a
    // pending record has already been settled by then.
    if (pos < 0)
        return false;
    DoBeforeScroll();
    ensureView();
    setPosition(pos);
    m_bof = m_eof = false;
    DataEvent(deDataSetScroll);
    DoAfterScroll();
    return true;
}

QVariant TClientDataSet::Lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields)
{
    // Unlike Locate, this neither moves nor calls CheckBrowseMode: an edit in progress stays open,
    // and the search compares stored values.
    checkActive();
    KeyCols cols;
    KeyCells keys;
    if (!prepareKeys(keyFields, keyValues, cols, keys))
        return QVariant();
    const qsizetype pos = findRow(cols, keys, {});
    if (pos < 0)
        return QVariant();
    const QStringList names = dsd::splitFieldNames(resultFields);
    // One result field gives the bare value, several give a list in the order named. An invalid
    // QVariant stands for no match.
    if (names.size() == 1)
        return ValueAtRow(int(pos), FieldByName(names.at(0))->m_index);
    QVariantList out;
    for (const QString &name : names)
        out.append(ValueAtRow(int(pos), FieldByName(name)->m_index));
    return out;
}
