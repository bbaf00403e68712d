#include "platform/win/systemerror.h"

#include <cstring>

namespace win {

QString systemErrorText(int errnum)
{
    // The GNU strerror_r: the text is in buf or a static string, never
    // shared with another thread's call.
    char buf[256];
    return QString::fromLocal8Bit(::strerror_r(errnum, buf, sizeof buf));
}

} // namespace win
