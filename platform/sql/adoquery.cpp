/*
 * Runs SQL text with named parameters and gives access to the resulting rows. ParseSQL turns each
 * :name into a ? and notes which parameter it stands for, and execute binds the values in that
 * order. TADOQuery::run then either copies all rows into m_rows or, when Unidirectional, keeps the
 * statement in m_stream and one row at a time in m_rows. Fields reads the row at m_pos in both
 * modes, and the As methods of TADOField convert its value. TADOCommand uses the same execute but
 * returns only the number of rows affected.
 */
#include "platform/sql/adoquery.h"

#include "platform/sql/adoconnection.h"
#include "platform/sql/sqlerror.h"
#include "platform/win/convert.h"

#include <QMetaType>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlField>
#include <QSqlRecord>

namespace sql {

namespace {
// Serves both a column's declared type and a single value, so the two give comparable results.
TFieldType typeOf(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QChar: return TFieldType::String;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort: return TFieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: return TFieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float: return TFieldType::Float;
    case QMetaType::Bool: return TFieldType::Boolean;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::QTime: return TFieldType::DateTime;
    case QMetaType::QByteArray: return TFieldType::Blob;
    default: return TFieldType::Unknown;
    }
}

QVariant bindable(const TParameter &p)
{
    // An empty variant is bound as NULL whatever type the parameter's null value had.
    if (p.Value.isNull())
        return QVariant();
    // A date-time may be held as a floating-point day number; the driver must get a real
    // date-time, not the bare number.
    if (p.DataType == TFieldType::DateTime && p.Value.metaType().id() == QMetaType::Double)
        return win::ToQDateTime(p.Value.toDouble());
    return p.Value;
}

// Prepares the statement with its parameters bound by occurrence and runs it.
QSqlQuery execute(TADOConnection *connection, TParameters &params, const QString &text, bool paramCheck,
                  const char *what)
{
    if (!connection)
        throw ESqlError(QString::fromUtf8(what) + QStringLiteral(" saknar databasanslutning"));
    // Holds one parameter index for each ? in the statement. For "a = :x OR b = :x OR c = :y" it
    // is 0, 0, 1, so the value of x is bound twice. Without paramCheck the text is sent unchanged
    // and nothing is bound.
    QVector<int> order;
    const QString statement = paramCheck ? params.ParseSQL(text, false, &order) : text;
    QSqlQuery q(connection->database());
    // Must be set before the statement runs. Rows are read once from first to last, so the driver
    // need not keep earlier ones.
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        throw ESqlError(errorText(q.lastError()));
    for (int index : order)
        q.addBindValue(bindable(params[index]));
    if (!q.exec())
        throw ESqlError(errorText(q.lastError()));
    return q;
}

// Letters outside ASCII count too, so :år is one whole name.
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
} // namespace

TParameter *TParameters::FindParam(const QString &name)
{
    // The pointer refers into m_items and holds only until the list changes, as when ParseSQL
    // rebuilds it.
    for (auto &p : m_items) {
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

TParameter &TParameters::ParamByName(const QString &name)
{
    TParameter *p = FindParam(name);
    if (!p)
        throw ESqlError(QStringLiteral("Parameter '%1' not found").arg(name));
    return *p;
}

QString TParameters::ParseSQL(const QString &text, bool createParams, QVector<int> *order)
{
    // With createParams the list is rebuilt from the text, and this copy lets a parameter whose
    // name occurs again keep its value and type. Without it the list is only searched, and an
    // unknown name throws.
    QList<TParameter> kept = m_items;
    if (createParams)
        m_items.clear();
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // A colon inside quotes is no parameter: '12:30' passes unchanged.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Copy a quoted literal unchanged (a doubled quote stays inside).
            const qsizetype start = i;
            ++i;
            while (i < n) {
                if (text.at(i) == c) {
                    // Both quotes of a doubled pair are skipped, so 'it''s' is read as one
                    // literal.
                    if (i + 1 < n && text.at(i + 1) == c) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            // Includes the closing quote, on which i stands. When the quote is never closed, i
            // equals n and mid() takes the rest of the text.
            out += text.mid(start, i - start + 1);
            continue;
        }
        if (c == QLatin1Char(':')) {
            // A doubled colon is the way to write a plain one: "::x" becomes ":x" and makes no
            // parameter.
            if (i + 1 < n && text.at(i + 1) == QLatin1Char(':')) {
                out += QLatin1Char(':');
                ++i;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && isIdentChar(text.at(j)))
                ++j;
            // A colon with no name after it falls through and is copied as it is.
            if (j > i + 1) {
                const QString name = text.mid(i + 1, j - i - 1);
                int index = -1;
                // A name used again, in any case, maps to the parameter already listed, so the
                // list has one entry per name.
                for (int k = 0; k < m_items.size(); ++k) {
                    if (m_items[k].Name.compare(name, Qt::CaseInsensitive) == 0) {
                        index = k;
                        break;
                    }
                }
                if (index < 0 && createParams) {
                    TParameter p;
                    p.Name = name;
                    for (const auto &old : kept) {
                        if (old.Name.compare(name, Qt::CaseInsensitive) == 0)
                            p = old;
                    }
                    m_items.append(p);
                    index = int(m_items.size()) - 1;
                }
                if (index < 0)
                    throw ESqlError(QStringLiteral("Parameter '%1' not found").arg(name));
                if (order)
                    order->append(index);
                out += QLatin1Char('?');
                // The loop's own step then lands on the first character after the name: for ":ab,"
                // at 0, j is 3, i becomes 2 and the comma at 3 is next.
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString TADOField::AsString() const
{
    if (Value.isNull())
        return {};
    switch (Value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: return win::FloatToStr(Value.toDouble());
    case QMetaType::QDate: return win::DateToStr(win::FromQDate(Value.toDate()));
    case QMetaType::QDateTime: return win::DateTimeToStr(win::FromQDateTime(Value.toDateTime()));
    case QMetaType::QTime: return win::TimeToStr(win::FromQTime(Value.toTime()));
    case QMetaType::Bool: return Value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return Value.toString();
    }
}

qint64 TADOField::AsLargeInt() const
{
    if (Value.isNull())
        return 0;
    switch (Value.metaType().id()) {
    case QMetaType::Double:
    // Rounds to the nearest whole number instead of cutting off: 2.6 gives 3.
    case QMetaType::Float: return qRound64(Value.toDouble());
    case QMetaType::QString: return win::StrToInt64(Value.toString());
    default: return Value.toLongLong();
    }
}

double TADOField::AsFloat() const
{
    if (Value.isNull())
        return 0;
    if (Value.metaType().id() == QMetaType::QString)
        return win::StrToFloat(Value.toString());
    return Value.toDouble();
}

bool TADOField::AsBoolean() const
{
    if (Value.isNull())
        return false;
    if (Value.metaType().id() == QMetaType::QString) {
        // Text is true only as "true", "1" or ".T.", with blanks around it ignored; other text,
        // "yes" included, is false.
        const QString s = Value.toString().trimmed();
        return s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1")
            || s.compare(QLatin1String(".T."), Qt::CaseInsensitive) == 0;
    }
    return Value.toBool();
}

double TADOField::AsDateTime() const
{
    if (Value.isNull())
        return 0;
    switch (Value.metaType().id()) {
    case QMetaType::QDate: return win::FromQDate(Value.toDate());
    case QMetaType::QDateTime: return win::FromQDateTime(Value.toDateTime());
    case QMetaType::QString: return win::StrToDateTime(Value.toString());
    // A numeric value is taken as the day number itself.
    default: return Value.toDouble();
    }
}

void TADOQuery::SetSQL(const QString &text)
{
    Close();
    m_sql = text;
    // Values already set survive for names that the new text still uses. With ParamCheck off the
    // parameters are left alone.
    if (ParamCheck)
        Parameters.ParseSQL(text, true);
}

void TADOQuery::run(bool expectRows, int *affected)
{
    // Runs before the fields are touched, so a failure leaves no half-filled result.
    QSqlQuery q = execute(Connection, Parameters, m_sql, ParamCheck, "Frågan");
    if (affected)
        *affected = q.numRowsAffected();
    m_fieldNames.clear();
    m_fieldTypes.clear();
    m_rows.clear();
    if (!expectRows)
        return;
    // Read while q still owns the statement, as it is moved away below when streaming.
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) {
        m_fieldNames << rec.fieldName(i);
        // Taken from the column, not from a row, so the type is known for an empty result and for
        // NULL values.
        m_fieldTypes << typeOf(QVariant(rec.field(i).metaType()));
    }
    // The statement stays open between calls to Next. m_pos remains 0 because the current row is
    // the only one in m_rows.
    if (Unidirectional) {
        m_stream = std::make_shared<QSqlQuery>(std::move(q));
        m_active = true;
        m_pos = 0;
        readStreamRow();
        return;
    }
    // The whole result is copied here, so the statement can end when run returns.
    while (q.next()) {
        QVector<QVariant> row(rec.count());
        for (int i = 0; i < rec.count(); ++i)
            row[i] = q.value(i);
        m_rows.append(std::move(row));
    }
    m_active = true;
    m_pos = 0;
}

void TADOQuery::Open()
{
    Close();
    run(true, nullptr);
}

void TADOQuery::Close()
{
    // Releasing the statement ends a result that was still being streamed.
    m_stream.reset();
    m_streamCount = 0;
    m_active = false;
    m_pos = 0;
    m_rows.clear();
    m_fieldNames.clear();
    m_fieldTypes.clear();
}

int TADOQuery::ExecSQL()
{
    Close();
    int affected = 0;
    // Without rows run returns before it sets m_active, so the query stays closed afterwards.
    run(false, &affected);
    return affected;
}

void TADOQuery::Next()
{
    if (m_stream) {
        // An empty m_rows marks the end of the stream, and further calls then do nothing.
        if (!m_rows.isEmpty())
            readStreamRow();
        return;
    }
    // May go one past the last row but no further: with 3 rows m_pos stops at 3.
    if (m_pos < m_rows.size())
        ++m_pos;
}

void TADOQuery::readStreamRow()
{
    // next() is false both at the end and on an error, so lastError() tells them apart. The row is
    // cleared first, which leaves the query at its end in both cases.
    if (!m_stream->next()) {
        m_rows.clear();
        if (m_stream->lastError().isValid())
            throw ESqlError(errorText(m_stream->lastError()));
        return;
    }
    const int columns = int(m_fieldNames.size());
    // The row is created once and then overwritten, so memory use does not grow with the number of
    // rows.
    if (m_rows.isEmpty())
        m_rows.append(QVector<QVariant>(columns));
    QVector<QVariant> &row = m_rows.first();
    for (int i = 0; i < columns; ++i)
        row[i] = m_stream->value(i);
    ++m_streamCount;
}

int TADOQuery::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fieldNames.size(); ++i) {
        if (m_fieldNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const TADOField *TADOQuery::FindField(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        return nullptr;
    // The result lives in m_found, which the next FindField overwrites; a caller that needs two
    // fields at once should copy the first or use FieldByName, which returns a copy.
    m_found = Fields(i);
    return &m_found;
}

TADOField TADOQuery::FieldByName(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw ESqlError(QStringLiteral("Fältet '%1' hittades inte").arg(name));
    return Fields(i);
}

TADOField TADOQuery::Fields(int index) const
{
    if (index < 0 || index >= m_fieldNames.size())
        throw ESqlError(QStringLiteral("Fältindex %1 utanför gränserna").arg(index));
    TADOField f;
    f.FieldName = m_fieldNames.at(index);
    // Past the last row the field keeps its name and type but has a null value.
    if (!Eof())
        f.Value = m_rows.at(m_pos).at(index);
    // The value's own type comes first, since an SQLite column may hold different types from row
    // to row; the column's type serves for NULL.
    f.DataType = f.Value.isNull() ? m_fieldTypes.at(index) : typeOf(f.Value);
    return f;
}

void TADOCommand::SetCommandText(const QString &text)
{
    m_text = text;
    // Fills the parameter list that Execute later looks names up in, so the text must be set
    // before the values are.
    Parameters.ParseSQL(text, true);
}

// Parses the text again for the binding order, without changing the list.
int TADOCommand::Execute() { return execute(Connection, Parameters, m_text, true, "Kommandot").numRowsAffected(); }

} // namespace sql
