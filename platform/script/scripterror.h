#pragma once
// The exception the script library and host operations throw for an error
// that the running script sees as an exception of the given class (for
// example EConvertError). Any other std::exception a host operation throws
// reaches the script as an Exception with the same message.
#include "platform/script/value.h"
#include "platform/win/exception.h"

#include <QString>

namespace script {

class EScriptError : public Exception {
public:
    explicit EScriptError(const QString &message, QString className = QStringLiteral("Exception"))
        : Exception(message),
          m_className(std::move(className))
    {}
    const QString &className() const { return m_className; }

private:
    QString m_className;
};

// Refuses a string of n characters past the length a script may build,
// before anything of it is allocated: "Out of memory" (EOutOfMemory).
inline void checkStringLength(qint64 n)
{
    if (n > kMaxStringLength) [[unlikely]]
        throw EScriptError(QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"));
}

} // namespace script
