#pragma once
// The error of the plug-in framework: a module that cannot be loaded, a
// factory name no loaded module offers, an interface an object lacks.
#include "platform/win/exception.h"

class EHYException : public Exception {
public:
    using Exception::Exception;
};
