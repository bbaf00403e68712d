#pragma once
// The message text of one caught exception. Our own exceptions (Exception
// and those derived from it) give their message as it was raised; any other
// exception gives what() read as UTF-8, which is the same text for every
// exception of ours that keeps its message in what().
#include <QString>

#include <exception>

QString messageOf(const std::exception &e);
