/*
 * Converts between the typed cells of an in-memory table and the text, number, Boolean, date and
 * variant forms that callers use. Getters ask the dataset for the current record's cell, turn null
 * into an empty result of their type and otherwise choose by storage kind. Setters build a fresh
 * cell, convert it with a range check where the type is narrow, and hand it to assign(), which
 * normalises it and passes it to the dataset. The field object holds attributes but no value, so
 * reads and writes alike go through the dataset.
 */
#include "platform/dataset/field.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datastore.h"
#include "platform/win/convert.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QTime>
#include <cmath>
#include <limits>

using dsd::Cell;
using dsd::Kind;

namespace {

// Rounding of whole-number conversions: to the nearest, halves to even.
qint64 roundToInt(double v) { return qint64(std::nearbyint(v)); }

// Scales, rounds and scales back: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double roundCurrency(double v) { return std::nearbyint(v * 10000.0) / 10000.0; }

} // namespace

TField::TField(TClientDataSet *dataSet, const QString &name, TFieldType type, int size, bool required)
    : m_dataSet(dataSet),
      m_name(name),
      m_type(type),
      m_size(size),
      m_required(required)
{}

void TField::SetVisible(bool visible)
{
    // Setting the same value again must not raise a layout change, since links look up their field
    // anew on each one.
    if (m_visible == visible)
        return;
    m_visible = visible;
    m_dataSet->DataEvent(deLayoutChange);
}

bool TField::IsString() const { return dsd::kindOf(m_type) == Kind::Str; }

bool TField::IsBlob() const { return m_type == ftMemo || m_type == ftWideMemo; }

// Goes by the declared type and not by the storage kind: dates and Booleans also sit in number
// cells but do not count as numeric.
bool TField::IsNumeric() const
{
    switch (m_type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftFloat:
    case ftCurrency: return true;
    default: return false;
    }
}

bool TField::CanModify() const { return !m_readOnly && m_dataSet->CanModify(); }

[[noreturn]] void TField::conversionError(const QString &kind, const QString &text) const
{
    // The operator reads it in the settings dialog: Swedish, as the rest.
    static const QHash<QString, QString> kinds = {
        {QStringLiteral("integer"), QStringLiteral("heltal")},
        {QStringLiteral("boolean"), QStringLiteral("sanningsvärde")},
        {QStringLiteral("floating point"), QStringLiteral("decimaltal")},
        {QStringLiteral("date"), QStringLiteral("datum")},
        {QStringLiteral("time"), QStringLiteral("klockslag")},
        {QStringLiteral("date and time"), QStringLiteral("datum med klockslag")},
    };
    // Both values go into one arg() call, so a "%2" typed by the operator is not taken for a
    // placeholder. A kind without a translation is shown as it was passed in.
    throw EFieldConvertError(QStringLiteral("'%1' är inget giltigt %2 för fältet '").arg(text, kinds.value(kind, kind)),
                             DisplayName(), QStringLiteral("'"), m_name, text);
}

[[noreturn]] void TField::accessError(const QString &typeName) const
{
    throw EDatabaseError(QStringLiteral("Cannot access field '%1' as type %2").arg(DisplayName(), typeName));
}

// Guards the types narrower than their 64-bit cell; both bounds are allowed, so ftWord takes 0 and
// 65535 but throws on -1 and 65536. Other types return at once, as qint64 already covers
// ftLargeint.
void TField::checkRange(qint64 v) const
{
    qint64 lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
    switch (m_type) {
    case ftSmallint:
        lo = -32768;
        hi = 32767;
        break;
    case ftInteger:
        lo = std::numeric_limits<int>::min();
        hi = std::numeric_limits<int>::max();
        break;
    case ftWord:
        lo = 0;
        hi = 65535;
        break;
    default: return;
    }
    if (v < lo || v > hi) {
        const QString text = QString::number(v);
        throw EFieldConvertError(
            QStringLiteral("%1 är inget giltigt värde för fältet '").arg(text), DisplayName(),
            QStringLiteral("'. Det ska ligga mellan %1 och %2").arg(QString::number(lo), QString::number(hi)), m_name,
            text);
    }
}

// Works by field type, as dates, times and decimals share the double cell and differ only in how
// they are written out.
QString TField::textOf(const Cell &c) const
{
    if (c.null)
        return QString();
    switch (m_type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: return QString::number(c.n.i);
    case ftBoolean: return c.n.i ? QStringLiteral("True") : QStringLiteral("False");
    case ftFloat:
    case ftCurrency: return win::FloatToStr(c.n.d);
    case ftDate: return win::DateToStr(c.n.d);
    case ftTime: return win::TimeToStr(c.n.d);
    case ftDateTime:
    case ftTimeStamp: return win::DateTimeToStr(c.n.d);
    default: return c.s;
    }
}

// Chooses by storage kind, so a date leaves as its plain double, without a mark that it is a date.
QVariant TField::variantOf(const Cell &c) const
{
    if (c.null)
        return nullValue();
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: return c.s;
    case Kind::Int: return QVariant(qlonglong(c.n.i));
    case Kind::Bool: return QVariant(c.n.i != 0);
    case Kind::Float: return QVariant(c.n.d);
    }
    return nullValue();
}

// Fills the cell from text or throws. The null flag is lifted only at the end, after the
// conversion has succeeded; currency rounding and cutting to size are left to assign().
void TField::parseText(const QString &text, Cell &out) const
{
    out.clear();
    // Has to come before the Boolean case: there an empty text would match a prefix of length 0
    // and be read as False.
    if (text.isEmpty())
        return;
    switch (m_type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
        qint64 v = 0;
        if (!win::TryStrToInt64(text, v))
            conversionError(QStringLiteral("integer"), text);
        checkRange(v);
        out.n.i = v;
        break;
    }
    case ftBoolean: {
        // Any prefix is accepted, ignoring case: for "tr" the length is 2, "Fa" does not match and
        // "Tr" does, giving 1. "1" or "yes" match neither word and throw.
        const qsizetype l = text.size();
        if (text.compare(QStringLiteral("False").left(l), Qt::CaseInsensitive) == 0)
            out.n.i = 0;
        else if (text.compare(QStringLiteral("True").left(l), Qt::CaseInsensitive) == 0)
            out.n.i = 1;
        else
            conversionError(QStringLiteral("boolean"), text);
        break;
    }
    case ftFloat:
    case ftCurrency: {
        double v = 0;
        if (!win::TryStrToFloat(text, v))
            conversionError(QStringLiteral("floating point"), text);
        out.n.d = v;
        break;
    }
    case ftDate: {
        TDateTime v = 0;
        // A text with both date and time is accepted as a second try, and only its date part is
        // kept.
        if (!win::TryStrToDate(text, v)) {
            if (!win::TryStrToDateTime(text, v))
                conversionError(QStringLiteral("date"), text);
            v = win::DateOf(v);
        }
        out.n.d = v;
        break;
    }
    case ftTime: {
        TDateTime v = 0;
        // Mirrors the date case: the fallback reads a full date and time and drops the date.
        if (!win::TryStrToTime(text, v)) {
            if (!win::TryStrToDateTime(text, v))
                conversionError(QStringLiteral("time"), text);
            v = win::TimeOf(v);
        }
        out.n.d = v;
        break;
    }
    case ftDateTime:
    case ftTimeStamp: {
        TDateTime v = 0;
        if (!win::TryStrToDateTime(text, v))
            conversionError(QStringLiteral("date and time"), text);
        out.n.d = v;
        break;
    }
    default: out.s = text; break;
    }
    out.null = false;
}

// The single way into the dataset for all setters and Clear(), so the rules for stored values are
// applied here once. Takes over the cell's contents.
void TField::assign(Cell &&c)
{
    if (dsd::kindOf(m_type) == Kind::Str) {
        // Longer text is cut without an error: with size 3, "abcd" is stored as "abc". Size counts
        // UTF-16 units, 0 means no limit, and memos are never cut.
        if ((m_type == ftString || m_type == ftWideString) && m_size > 0 && c.s.size() > m_size)
            c.s.truncate(m_size);
        // Keeps the rule that an empty text is null, whatever flag the setter put on the cell.
        c.null = c.s.isEmpty();
        if (c.null)
            c.s = QString();
    } else if (!c.null) {
        // Drops the part the type does not hold, so that equal dates, times or amounts are also
        // equal as stored doubles.
        if (m_type == ftCurrency)
            c.n.d = roundCurrency(c.n.d);
        else if (m_type == ftDate)
            c.n.d = win::DateOf(c.n.d);
        else if (m_type == ftTime)
            c.n.d = win::TimeOf(c.n.d);
    }
    m_dataSet->setFieldCell(*this, std::move(c));
}

bool TField::IsNull() const
{
    Cell scratch;
    return m_dataSet->currentCell(m_col, scratch).null;
}

void TField::Clear() { assign(Cell{}); }

QString TField::AsString() const
{
    Cell scratch;
    return textOf(m_dataSet->currentCell(m_col, scratch));
}

void TField::SetAsString(const QString &text)
{
    Cell c;
    parseText(text, c);
    assign(std::move(c));
}

qint64 TField::AsLargeInt() const
{
    // The cell returned may be this scratch one, so it has to live as long as the reference c is
    // used.
    Cell scratch;
    const Cell &c = m_dataSet->currentCell(m_col, scratch);
    if (c.null)
        return 0;
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: {
        qint64 v = 0;
        if (!win::TryStrToInt64(c.s, v))
            conversionError(QStringLiteral("integer"), c.s);
        return v;
    }
    case Kind::Int:
    case Kind::Bool: return c.n.i;
    // Rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
    case Kind::Float: return roundToInt(c.n.d);
    }
    return 0;
}

int TField::AsInteger() const { return int(AsLargeInt()); }

void TField::SetAsLargeInt(qint64 value)
{
    Cell c;
    c.null = false;
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: c.s = QString::number(value); break;
    case Kind::Int:
        // Checked before assign(), so a value out of range throws while the record is still
        // untouched.
        checkRange(value);
        c.n.i = value;
        break;
    case Kind::Bool: c.n.i = value != 0; break;
    case Kind::Float: c.n.d = double(value); break;
    }
    assign(std::move(c));
}

void TField::SetAsInteger(int value) { SetAsLargeInt(value); }

double TField::AsFloat() const
{
    Cell scratch;
    const Cell &c = m_dataSet->currentCell(m_col, scratch);
    if (c.null)
        return 0;
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: {
        double v = 0;
        if (!win::TryStrToFloat(c.s, v))
            conversionError(QStringLiteral("floating point"), c.s);
        return v;
    }
    case Kind::Int:
    case Kind::Bool: return double(c.n.i);
    case Kind::Float: return c.n.d;
    }
    return 0;
}

void TField::SetAsFloat(double value)
{
    Cell c;
    c.null = false;
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: c.s = win::FloatToStr(value); break;
    case Kind::Int: {
        // The range applies to the rounded value: for ftWord 65535.4 becomes 65535 and passes,
        // while 65535.5 becomes 65536 and throws.
        const qint64 v = roundToInt(value);
        checkRange(v);
        c.n.i = v;
        break;
    }
    case Kind::Bool: c.n.i = value != 0; break;
    case Kind::Float: c.n.d = value; break;
    }
    assign(std::move(c));
}

bool TField::AsBoolean() const
{
    Cell scratch;
    const Cell &c = m_dataSet->currentCell(m_col, scratch);
    if (c.null)
        return false;
    switch (dsd::kindOf(m_type)) {
    // Only the first character counts, and other text reads as false without an error. This is
    // looser than parseText(), which takes only prefixes of "True" and "False".
    case Kind::Str: return !c.s.isEmpty() && QStringLiteral("TtYy1").contains(c.s.at(0));
    case Kind::Int:
    case Kind::Bool: return c.n.i != 0;
    case Kind::Float: return c.n.d != 0;
    }
    return false;
}

void TField::SetAsBoolean(bool value)
{
    Cell c;
    c.null = false;
    switch (dsd::kindOf(m_type)) {
    // One letter is enough, as AsBoolean() looks at the first character only.
    case Kind::Str: c.s = value ? QStringLiteral("T") : QStringLiteral("F"); break;
    case Kind::Int:
    case Kind::Bool: c.n.i = value ? 1 : 0; break;
    case Kind::Float: c.n.d = value ? 1 : 0; break;
    }
    assign(std::move(c));
}

TDateTime TField::AsDateTime() const
{
    Cell scratch;
    const Cell &c = m_dataSet->currentCell(m_col, scratch);
    if (c.null)
        return 0;
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: {
        TDateTime v = 0;
        if (!win::TryStrToDateTime(c.s, v))
            conversionError(QStringLiteral("date and time"), c.s);
        return v;
    }
    case Kind::Int: return double(c.n.i);
    // Needs no break: accessError() does not return.
    case Kind::Bool: accessError(QStringLiteral("DateTime"));
    case Kind::Float: return c.n.d;
    }
    return 0;
}

void TField::SetAsDateTime(TDateTime value)
{
    Cell c;
    c.null = false;
    switch (dsd::kindOf(m_type)) {
    case Kind::Str: c.s = win::DateTimeToStr(value); break;
    case Kind::Int:
        // Cuts off the time of day instead of rounding, so 2.75 stores 2, where SetAsFloat() would
        // store 3.
        c.n.i = qint64(std::trunc(value));
        checkRange(c.n.i);
        break;
    case Kind::Bool: accessError(QStringLiteral("DateTime"));
    case Kind::Float: c.n.d = value; break;
    }
    assign(std::move(c));
}

QVariant TField::Value() const
{
    Cell scratch;
    return variantOf(m_dataSet->currentCell(m_col, scratch));
}

// Picks the setter by the type inside the variant, so the conversion rules are those of the
// setters. A null QString also clears the field, as parseText() leaves the cell null for empty
// text.
void TField::SetValue(const QVariant &value)
{
    if (!value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>()) {
        Clear();
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: SetAsString(value.toString()); break;
    case QMetaType::Bool: SetAsBoolean(value.toBool()); break;
    // Integers of every width go through the 64-bit setter, so the range check sees the value
    // before any narrowing to the field's type.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: SetAsLargeInt(value.toLongLong()); break;
    case QMetaType::Double:
    case QMetaType::Float: SetAsFloat(value.toDouble()); break;
    case QMetaType::QDateTime: SetAsDateTime(win::FromQDateTime(value.toDateTime())); break;
    case QMetaType::QDate: SetAsDateTime(win::FromQDate(value.toDate())); break;
    case QMetaType::QTime: SetAsDateTime(win::FromQTime(value.toTime())); break;
    // A type that Qt cannot turn into text gives an empty string here, which makes the field null.
    default: SetAsString(value.toString()); break;
    }
}

QVariant TField::OldValue() const { return m_dataSet->oldValueOf(*this); }

QVariant TField::NewValue() const { return m_dataSet->newValueOf(*this); }

void TField::FocusControl() { m_dataSet->DataEvent(deFocusControl, this); }

void TField::SetRequired(bool required)
{
    if (required == m_required)
        return;
    // The dataset is flagged only on a real change; the early return above keeps repeated calls
    // from setting it.
    m_required = required;
    if (m_dataSet)
        m_dataSet->m_requiredChanged = true;
}

void TField::SetTag(int tag)
{
    if (tag == m_tag)
        return;
    m_tag = tag;
    // Moves the dataset's field version on, so that anything remembered under the old number can
    // be told apart.
    if (m_dataSet)
        ++m_dataSet->m_fieldsVersion;
}
