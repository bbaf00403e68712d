#pragma once
// One field of an in-memory table: its attributes and the value of the
// current record (the pending value while the record is being edited).
//
// Null is distinct from every value; for text fields the empty text is null.
// Reading a null gives "", 0, false or 0.0. Text conversions go through the
// captured locale formats (win::FormatSettings): decimals with the locale's
// separator and 15 significant digits, Booleans "True"/"False", dates in the
// short date format, times in the long time format. A text the field cannot
// take raises EFieldConvertError naming the field.
#include "platform/dataset/dbtypes.h"
#include "platform/win/datetime.h"

#include <QString>
#include <QVariant>
#include <functional>

class TClientDataSet;
namespace dsd {
struct Cell;
}

class TField {
public:
    using TFieldNotifyEvent = std::function<void(TField &)>;

    TClientDataSet *DataSet() const { return m_dataSet; }
    const QString &FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    int Index() const { return m_index; } // position among the fields, from 0
    int FieldNo() const { return m_index + 1; }

    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void SetDisplayLabel(const QString &label) { m_displayLabel = label; }
    QString DisplayName() const { return DisplayLabel(); }
    int Tag() const { return m_tag; }
    void SetTag(int tag);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool Required() const { return m_required; }
    void SetRequired(bool required);

    bool IsString() const;  // string or memo
    bool IsBlob() const;    // memo
    bool IsNumeric() const; // whole numbers and decimals
    bool CanModify() const; // neither the field nor its dataset is read-only

    bool IsNull() const;
    void Clear(); // makes the value null

    QString AsString() const;
    void SetAsString(const QString &text);
    int AsInteger() const;
    void SetAsInteger(int value);
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 value);
    double AsFloat() const;
    void SetAsFloat(double value);
    double AsCurrency() const { return AsFloat(); }
    void SetAsCurrency(double value) { SetAsFloat(value); }
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);
    QString Text() const { return AsString(); }
    QString DisplayText() const { return AsString(); }

    // Values as variants: a null value is QVariant::fromValue(nullptr)
    // (valid, isNull()); texts are QString, whole numbers qlonglong,
    // Booleans bool, decimals and dates double (dates as TDateTime).
    QVariant Value() const;
    void SetValue(const QVariant &value); // an invalid or null variant clears
    // The stored value before the pending edit (null for a new record).
    QVariant OldValue() const;
    // The value assigned during the pending edit or insert; an invalid
    // QVariant (unassigned) when the field was not assigned since the edit
    // began, or when the dataset is not being edited.
    QVariant NewValue() const;

    void FocusControl();

    TFieldNotifyEvent OnChange;   // after a value was assigned
    TFieldNotifyEvent OnValidate; // before; throwing keeps the old value

    static QVariant nullValue() { return QVariant::fromValue(nullptr); }

private:
    friend class TClientDataSet;
    TField(TClientDataSet *dataSet, const QString &name, TFieldType type, int size, bool required);

    QVariant variantOf(const dsd::Cell &c) const;
    QString textOf(const dsd::Cell &c) const;
    void assign(dsd::Cell &&c);
    [[noreturn]] void conversionError(const QString &kind, const QString &text) const;
    [[noreturn]] void accessError(const QString &typeName) const;
    void parseText(const QString &text, dsd::Cell &out) const;
    void checkRange(qint64 v) const;

    TClientDataSet *m_dataSet;
    QString m_name;
    QString m_displayLabel;
    TFieldType m_type;
    int m_size;
    int m_index = 0;
    int m_col = 0; // column of the shared rows
    int m_tag = 0;
    bool m_visible = true;
    bool m_readOnly = false;
    bool m_required = false;
    bool m_default = false; // made at open from the field definitions
};
