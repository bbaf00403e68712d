#pragma once
// The silent exception: ends an operation without an error message. Handlers
// that report errors let it pass unreported.
#include <stdexcept>

class EAbort : public std::runtime_error
{
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};
