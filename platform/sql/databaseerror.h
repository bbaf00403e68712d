#pragma once
// An error reported by the database or the database layer, with the
// database's own message.
#include <QString>
#include <stdexcept>

namespace sql {

class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace sql
