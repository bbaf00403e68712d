/*
 * Returns an exception's text, testing its runtime type before falling back to what().
 */
#include "platform/win/exceptionmessage.h"

#include "platform/win/exception.h"

QString messageOf(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}
