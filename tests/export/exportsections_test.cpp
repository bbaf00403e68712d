// The export document's skeleton and the custom document, saved.
#include "export/dmexport.h"
#include "testenv.h"

#include <gtest/gtest.h>

namespace {

// Builds the export document in a TDMExport, saves it to a new temporary directory and compares
// the bytes with golden files. Each test opens the document through a TActiveExportDocument, then
// has createDefaultNodes fill it before touching the Node members. Saving happens while that guard
// is still in scope.
QString save(TDMExport &dm)
{
    const QString out = kvltest::makeTempDir() + QStringLiteral("/out.xml");
    dm.XMLDocument1.SaveToFile(out);
    return out;
}

TEST(ExportSkeleton, EmptyDocumentMatchesGoldenFile)
{
    TDMExport dm;
    TActiveExportDocument active(dm.XMLDocument1);
    dm.createDefaultNodes(dm.XMLDocument1.Document());
    EXPECT_EQ(kvltest::readFile(save(dm)),
              kvltest::readFile(kvltest::fixture(QStringLiteral("export/empty_skeleton.xml"))));
    EXPECT_EQ(dm.NodeOffers.parentNode().childCount(), 16);
    EXPECT_EQ(dm.NodeOffers.previousSibling(), dm.NodePurchasePrices);
    EXPECT_EQ(dm.NodeOffers.nextSibling(), dm.NodeAccounting);
}

TEST(ExportSkeleton, CustomDocumentMatchesGoldenFile)
{
    TDMExport dm;
    TActiveExportDocument active(dm.XMLDocument1);
    xml::XmlDocument &doc = dm.XMLDocument1.Document();
    dm.createDefaultNodes(doc);
    dm.createCustomXmlDocument(doc);
    // The custom layout replaces the default one, so the section nodes made a line earlier become
    // null and only NodeCustom can be filled.
    EXPECT_TRUE(dm.NodeOrders.isNull());
    xml::XmlNode row = dm.NodeCustom.addChild(QStringLiteral("row"));
    row.addChild(QStringLiteral("namn")).setText(QStringLiteral("Åkessons Livs & Co"));
    row.addChild(QStringLiteral("pris")).setText(QStringLiteral("12,50 € – ≈"));
    row.setAttribute(QStringLiteral("ort"), QStringLiteral("Malmö \"C\" €"));
    // Another alphabet and a character beyond the 16-bit range.
    row.addChild(QStringLiteral("text")).setText(QString::fromUtf8("Ωμέγα 😀"));
    EXPECT_EQ(kvltest::readFile(save(dm)),
              kvltest::readFile(kvltest::fixture(QStringLiteral("export/custom_document.xml"))));
    // A name ISO-8859-1 cannot hold (an SQL column, a constants-table title)
    // makes the save fail rather than write a file no parser reads.
    row.addChild(QStringLiteral("Ωμέγα"));
    EXPECT_THROW(save(dm), xml::XmlError);
}

TEST(ExportSkeleton, RebuildDropsTheEarlierDocumentAndInactiveRaises)
{
    TDMExport dm;
    // No guard exists yet, so asking for the document has to raise instead of returning an empty
    // one.
    EXPECT_THROW(dm.XMLDocument1.Document(), std::exception);
    {
        TActiveExportDocument active(dm.XMLDocument1);
        xml::XmlDocument &doc = dm.XMLDocument1.Document();
        dm.createDefaultNodes(doc);
        dm.NodeOrders.addChild(QStringLiteral("order")).setText(QStringLiteral("1"));
        // The second build on the same document must discard order 1 and leave 16 sections, not
        // 32.
        dm.createDefaultNodes(doc);
        dm.NodeOrders.addChild(QStringLiteral("order")).setText(QStringLiteral("2"));
        // Looked up from the root instead of through NodeOrders, which shows that the member
        // points into the tree that would be saved.
        const xml::XmlNode orders = doc.documentElement().firstChildElement(QStringLiteral("orders"));
        EXPECT_EQ(orders.xml(), QStringLiteral("<orders><order>2</order></orders>"));
        EXPECT_EQ(doc.documentElement().childCount(), 16);
    }
    // The guard went out of scope with the block, and that alone has to close the document.
    EXPECT_FALSE(dm.XMLDocument1.Active());
}

} // namespace
