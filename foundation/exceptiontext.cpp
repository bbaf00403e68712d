#include "foundation/exceptiontext.h"

QString messageOf(const std::exception_ptr &e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception &x) {
        return messageOf(x);
    } catch (...) {
        // Not one of ours and no std::exception: no text to give but this one.
    }
    return QStringLiteral("Okänt fel");
}
