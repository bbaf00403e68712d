#pragma once
// The exception the script library and host operations throw for an error
// that the running script sees as an exception of the given class (for
// example EConvertError). Any other std::exception a host operation throws
// reaches the script as an Exception with the same message.
#include <QString>
#include <exception>
#include <string>

namespace script {

class EScriptError : public std::exception {
public:
    explicit EScriptError(QString message, QString className = QStringLiteral("Exception"))
        : message_(std::move(message)), className_(std::move(className)), what_(message_.toStdString()) {}
    const QString &message() const { return message_; }
    const QString &className() const { return className_; }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    QString className_;
    std::string what_;
};

} // namespace script
