#pragma once
// The one exception class of the ERP library binding: any failure inside a
// call into the ERP library ends as EAdkException, whose message names the
// wrapper that failed.
#include "platform/win/exception.h"

class EAdkException : public Exception {
public:
    using Exception::Exception;
};
