#include "foundation/exceptiontext.h"

#include "platform/win/exception.h"

QString messageOf(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

QString messageOf(const std::exception_ptr &e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &x) {
        return messageOf(x);
    } catch (...) {
    }
    return QStringLiteral("Okänt fel");
}
