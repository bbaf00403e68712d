#pragma once
// The one exception class of the ERP library binding: any failure inside a
// call into the ERP library ends as EAdkException, whose message names the
// wrapper that failed.
#include <QString>

#include <stdexcept>

class EAdkException : public std::runtime_error {
public:
    explicit EAdkException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};
