#pragma once
// Errors of the XML document model and the XSLT processor.
#include "platform/win/exception.h"

#include <QString>

namespace xml {

// A refused operation: an invalid name, text with characters XML does not
// allow, a node used in a tree it does not belong to, a failed save or
// transformation.
class XmlError : public Exception {
public:
    using Exception::Exception;
};

// A document that could not be loaded: not well-formed, empty or unreadable.
// message() is the parser's text followed by the position.
class XmlParseError : public XmlError {
public:
    XmlParseError(const QString &reason, int line, int column);
    QString reason() const { return m_reason; }
    int line() const { return m_line; }
    int column() const { return m_column; }

private:
    QString m_reason;
    int m_line;
    int m_column;
};

} // namespace xml
