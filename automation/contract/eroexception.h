#pragma once
// The error the contract's data types raise (an index outside an array).
#include "platform/win/exception.h"

class EROException : public Exception {
public:
    using Exception::Exception;
};
