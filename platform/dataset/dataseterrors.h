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
// field and the text.
class EFieldConvertError : public EDatabaseError {
public:
    EFieldConvertError(const QString &message, const QString &fieldName, const QString &value)
        : EDatabaseError(message),
          m_fieldName(fieldName),
          m_value(value)
    {}
    const QString &fieldName() const { return m_fieldName; }
    const QString &value() const { return m_value; }

private:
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
