#pragma once
// The message text of a caught exception, for logs, dialogs and the message
// of an exception raised in its place.
#include <QString>

#include <exception>

// Our own exceptions (Exception and those derived from it) give their message
// as it was raised; any other exception gives what() read as UTF-8, which is
// the same text for every exception of ours that keeps its message in what().
QString messageOf(const std::exception &e);

// The message of any exception, as above; "Okänt fel" for one that is no
// std::exception (or none). In a handler: messageOf(std::current_exception()).
QString messageOf(const std::exception_ptr &e);
