#pragma once
// The silent exception: ends an operation without an error message. Handlers
// that report errors let it pass unreported.
#include "platform/win/exception.h"

class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};
