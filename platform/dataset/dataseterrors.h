#pragma once
// Errors of the in-memory table.
#include "platform/win/exception.h"

#include <QString>

// Any failure of a dataset operation: wrong state, unknown field, invalid
// bookmark, read-only field, required field without a value.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A value that a field cannot take or give in the asked type; names the
// field and the text. The message is `before`, the field's label, `after`,
// so that a control that shows the field under a caption of its own can
// name it by that caption.
class EFieldConvertError : public EDatabaseError {
public:
    EFieldConvertError(const QString &before, const QString &label, const QString &after, const QString &fieldName,
                       const QString &value)
        : EDatabaseError(before + label + after),
          m_before(before),
          m_after(after),
          m_fieldName(fieldName),
          m_value(value)
    {}
    const QString &fieldName() const { return m_fieldName; }
    const QString &value() const { return m_value; }
    // The message with `label` naming the field.
    QString messageFor(const QString &label) const { return m_before + label + m_after; }

private:
    QString m_before;
    QString m_after;
    QString m_fieldName;
    QString m_value;
};

// A post that a unique index refuses.
class EKeyViolation : public EDatabaseError {
public:
    explicit EKeyViolation(const QString &indexName)
        : EDatabaseError(QStringLiteral("Värdet finns redan: det måste vara unikt.")),
          m_indexName(indexName)
    {}
    const QString &indexName() const { return m_indexName; }

private:
    QString m_indexName;
};
