#pragma once
// The message text of a caught exception, for logs, dialogs and the message
// of an exception raised in its place.
#include "platform/win/exceptionmessage.h"

#include <QString>

#include <exception>

// The message of any exception, as messageOf(const std::exception &); "Okänt
// fel" for one that is no std::exception (or none). In a handler:
// messageOf(std::current_exception()).
QString messageOf(const std::exception_ptr &e);
