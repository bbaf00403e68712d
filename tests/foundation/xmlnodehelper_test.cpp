/*
 * Checks reading text and numbers from XML nodes, with a default for a missing element. Numbers
 * follow the process-wide format settings, so these tests expect a decimal comma to be current at
 * the start.
 */
#include "foundation/xmlnodehelper.h"
#include "platform/win/convert.h"
#include "platform/win/formatsettings.h"
#include "platform/xml/xmldocument.h"

#include <gtest/gtest.h>

namespace {
xml::XmlDocument prices()
{
    xml::XmlDocument d;
    d.loadXml(
        QStringLiteral("<row><PRICE_PRICE>12,5</PRICE_PRICE><PRICE_TEXT>  a b </PRICE_TEXT><BAD>12.5x</BAD></row>"));
    return d;
}
} // namespace

TEST(XmlNodeHelper, TextOrDefault)
{
    // The document is a temporary that ends with this statement, so the node itself has to keep
    // the tree alive.
    const xml::XmlNode row = prices().documentElement();
    EXPECT_EQ(GetNodeText(row.firstChildElement(QStringLiteral("PRICE_TEXT")), QStringLiteral("d")),
              QStringLiteral("  a b "));
    QString out;
    GetNodeText(row.firstChildElement(QStringLiteral("MISSING")), QStringLiteral("d"), out);
    EXPECT_EQ(out, QStringLiteral("d"));
}

TEST(XmlNodeHelper, FloatInTheLocaleFormat)
{
    const xml::XmlNode row = prices().documentElement();
    EXPECT_DOUBLE_EQ(GetNodeFloat(row.firstChildElement(QStringLiteral("PRICE_PRICE")), 0), 12.5);
    EXPECT_DOUBLE_EQ(GetNodeFloat(row.firstChildElement(QStringLiteral("MISSING")), 7.25), 7.25);
    // The default serves only a missing element; text that is present but no number raises.
    EXPECT_THROW(GetNodeFloat(row.firstChildElement(QStringLiteral("BAD")), 0), win::EConvertError);

    // Under a decimal point the same text is not a number.
    const win::FormatSettings saved = win::FormatSettings::current();
    win::FormatSettings point = saved;
    point.decimalSeparator = QLatin1Char('.');
    win::FormatSettings::setCurrent(point);
    EXPECT_THROW(GetNodeFloat(row.firstChildElement(QStringLiteral("PRICE_PRICE")), 0), win::EConvertError);
    // EXPECT_THROW carries on after a failure, so the shared settings are restored either way.
    win::FormatSettings::setCurrent(saved);
}
