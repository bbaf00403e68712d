#pragma once
// Readers of XML node values used by the price imports.
#include "platform/xml/xmlnode.h"

#include <QString>

// The node's text, or `defaultText` when the node is absent (null).
QString GetNodeText(const xml::XmlNode &node, const QString &defaultText);
// The same with the result in `text`, as the imports call it.
void GetNodeText(const xml::XmlNode &node, const QString &defaultText, QString &text);

// The node's whole text as a number in the locale's format (decimal comma
// under a Swedish locale), or `defaultValue` when the node is absent. A text
// that is not a number raises win::EConvertError.
double GetNodeFloat(const xml::XmlNode &node, double defaultValue);
