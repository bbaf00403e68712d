#pragma once
// The platform's file input/output error: a file that exists but cannot be
// read, or cannot be created or written.
#include "platform/win/exception.h"

class EInOutError : public Exception {
public:
    using Exception::Exception;
};
