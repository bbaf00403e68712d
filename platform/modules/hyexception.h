#pragma once
// The error of the plug-in framework: a module that cannot be loaded, a
// factory name no loaded module offers, an interface an object lacks.
#include <QString>
#include <stdexcept>

class EHYException : public std::runtime_error {
public:
    explicit EHYException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};
