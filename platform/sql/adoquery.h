#pragma once
// ADO-like query and command. ":name" parameters are derived from the SQL
// text (outside quotes; "::" is a literal colon), one parameter per distinct
// name in order of first appearance; each is bound by position
// (Parameters[i]) or by name (ParamByName). An opened query holds its rows:
// eof, first, next, record count, fields by name (ignoring case) and position.
// A unidirectional query holds only its current row and reads the next one
// as Next() moves on, for results larger than memory: it cannot go back,
// and its record count is the number of rows read so far.
// Values read as text take the ERP's text forms: whole numbers as digits,
// decimals in general format with 15 significant digits and the captured
// decimal separator, dates in the short date format.
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <memory>

class QSqlQuery;

namespace sql {

class TADOConnection;

enum class TFieldType { Unknown, String, Integer, LargeInt, Float, Boolean, DateTime, Blob };

class TParameter {
public:
    QString Name;
    TFieldType DataType = TFieldType::Unknown;
    QVariant Value; // null until assigned
};

class TParameters {
public:
    int Count() const { return int(m_items.size()); }
    TParameter &operator[](int i) { return m_items[i]; }
    const TParameter &operator[](int i) const { return m_items[i]; }
    TParameter *FindParam(const QString &name);
    // Raises ESqlError when there is no such parameter.
    TParameter &ParamByName(const QString &name);
    void Clear() { m_items.clear(); }
    // Derives the parameters of the text, keeping the values of names that
    // stay; returns the text with every parameter replaced by '?' and the
    // parameter index of each '?', in order.
    QString ParseSQL(const QString &text, bool createParams, QVector<int> *order = nullptr);

private:
    QList<TParameter> m_items;
};

class TADOField {
public:
    QString FieldName;
    TFieldType DataType = TFieldType::Unknown;
    QVariant Value;
    bool IsNull() const { return Value.isNull(); }
    QString AsString() const;
    qint64 AsLargeInt() const;
    int AsInteger() const { return int(AsLargeInt()); }
    double AsFloat() const;
    bool AsBoolean() const;
    double AsDateTime() const; // TDateTime
};

class TADOQuery {
public:
    TADOQuery() = default;
    explicit TADOQuery(TADOConnection *connection) : Connection(connection) {}

    TADOConnection *Connection = nullptr;
    bool ParamCheck = true;
    bool Unidirectional = false;
    TParameters Parameters;

    // Setting the text derives its parameters when ParamCheck is on.
    void SetSQL(const QString &text);
    const QString &SQL() const { return m_sql; }

    void Open();
    void Close();
    bool Active() const { return m_active; }
    // Runs a statement that returns no rows; the rows affected.
    int ExecSQL();

    bool Eof() const { return !m_active || m_pos >= m_rows.size(); }
    bool Bof() const { return m_pos == 0; }
    void First() { m_pos = 0; }
    void Next();
    int RecordCount() const { return m_stream ? m_streamCount : int(m_rows.size()); }
    int RecNo() const { return m_pos + 1; }

    int FieldCount() const { return int(m_fieldNames.size()); }
    // Current row's field; raises ESqlError for an unknown name.
    TADOField FieldByName(const QString &name) const;
    const TADOField *FindField(const QString &name) const;
    TADOField Fields(int index) const;

private:
    void run(bool expectRows, int *affected);
    int fieldIndex(const QString &name) const;

    QString m_sql;
    bool m_active = false;
    int m_pos = 0;
    QStringList m_fieldNames;
    QVector<TFieldType> m_fieldTypes;
    QVector<QVector<QVariant>> m_rows;
    mutable TADOField m_found;
    // Unidirectional: the open result; m_rows holds its current row.
    std::shared_ptr<QSqlQuery> m_stream;
    int m_streamCount = 0;
    void readStreamRow();
};

class TADOCommand {
public:
    TADOConnection *Connection = nullptr;
    TParameters Parameters;
    void SetCommandText(const QString &text);
    const QString &CommandText() const { return m_text; }
    // Runs the command; the rows affected.
    int Execute();

private:
    QString m_text;
};

} // namespace sql
