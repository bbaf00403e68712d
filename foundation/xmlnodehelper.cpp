/*
 * Reads XML node values; the default replaces only an absent node, so an empty one yields its
 * empty text or goes to the number conversion.
 */
#include "foundation/xmlnodehelper.h"
#include "platform/win/convert.h"

QString GetNodeText(const xml::XmlNode &node, const QString &defaultText)
{
    return node.isNull() ? defaultText : node.text();
}

void GetNodeText(const xml::XmlNode &node, const QString &defaultText, QString &text)
{
    text = GetNodeText(node, defaultText);
}

double GetNodeFloat(const xml::XmlNode &node, double defaultValue)
{
    return node.isNull() ? defaultValue : win::StrToFloat(node.text());
}
