#pragma once
// The error the contract's data types raise (an index outside an array).
#include <QString>
#include <stdexcept>

class EROException : public std::runtime_error {
public:
    explicit EROException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};
