// Inventory counts imported into a simulated company: the articles' count
// rows found by key or article number, the counts written, and the records
// that name no count row.
#include "import/keytable.h"
#include "importfixture.h"

namespace {

class Inventory : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        if (HasFatalFailure())
            return;
        addConstants({
            QStringLiteral("atInventering;;0;INVENTORY_ARTICLE_NUMBER"),
            QStringLiteral("atInventering;;5;INVENTORY_COUNTED"),
        });
        // The count rows of two articles, as a count list in the ERP holds them.
        TAdkDataSet &ds = *dm->AdkInventering;
        ASSERT_TRUE(ds.Active() || ds.MakeOpen());
        for (const char *article : {"A100", "A200"}) {
            ds.Append();
            ds.FieldByAdkIndex(0)->SetAsString(QString::fromLatin1(article));
            ds.FieldByAdkIndex(5)->SetAsFloat(0);
            ds.Post();
        }
    }
    void loadWithKeys(const QByteArray &xml)
    {
        ASSERT_TRUE(load(xml));
        keytable::Register(*imp->ValidArticleKeys, QStringLiteral("art1"), QString());
        keytable::StoreVismaKeyValue(*imp->ValidArticleKeys, QStringLiteral("art1"), QStringLiteral("A100"), QString());
        rec.clear();
    }
    double counted(const char *article)
    {
        return erpText(*dm->AdkInventering, asInventeringArtikelnr, QString::fromLatin1(article), 5).toDouble();
    }
};

TEST_F(Inventory, CountsWrittenForTheArticlesFound)
{
    loadWithKeys(
        "<r><inventory>"
        "<i key=' ART1 '><INVENTORY_ARTICLE_NUMBER>A200</INVENTORY_ARTICLE_NUMBER>"
        "<INVENTORY_COUNTED>12</INVENTORY_COUNTED></i>"
        "<!-- counted twice -->"
        "<i><INVENTORY_ARTICLE_NUMBER> a200 </INVENTORY_ARTICLE_NUMBER><INVENTORY_COUNTED>3</INVENTORY_COUNTED></i>"
        "</inventory></r>");
    ASSERT_TRUE(imp->ImportInventory()) << rec.dump().toStdString();
    // The key wins over the number element, which never moves the row.
    EXPECT_EQ(counted("A100"), 12);
    EXPECT_EQ(counted("A200"), 3);
    EXPECT_TRUE(rec.has(QStringLiteral("Inventerat: A100"), level::Record));
    EXPECT_EQ(rec.headers, QStringList{QStringLiteral("Importerar inventeringsunderlag")});
    EXPECT_EQ(rec.open, 0);
}

TEST_F(Inventory, RecordsWithoutACountRowEndTheRun)
{
    struct Case {
        const char *record;
        const char *error;
    } cases[] = {
        {"<i key='art9'/>", "Kunde inte hitta artikel med nyckel [art9]bland registrerade nycklar"},
        {"<i><INVENTORY_COUNTED>1</INVENTORY_COUNTED></i>", "Neither articleKey or INVENTORY_ARTICLE_NUMBER"},
        {"<i><INVENTORY_ARTICLE_NUMBER> </INVENTORY_ARTICLE_NUMBER></i>",
         "Neither articleKey or INVENTORY_ARTICLE_NUMBER or empty"},
        // A300 is an article, but not on the count list; A1 lies before A100.
        {"<i><INVENTORY_ARTICLE_NUMBER>A300</INVENTORY_ARTICLE_NUMBER></i>",
         "Artikel fanns inte i inventeringsunderlaget:A300"},
        {"<i><INVENTORY_ARTICLE_NUMBER>A1</INVENTORY_ARTICLE_NUMBER></i>",
         "Artikel fanns inte i inventeringsunderlaget:A1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        loadWithKeys(
            QByteArray("<r><inventory><i key='art1'><INVENTORY_COUNTED>4</INVENTORY_COUNTED></i>") + c.record
            + "<i><INVENTORY_ARTICLE_NUMBER>A200</INVENTORY_ARTICLE_NUMBER><INVENTORY_COUNTED>9</INVENTORY_COUNTED></i>"
              "</inventory></r>");
        EXPECT_FALSE(imp->ImportInventory());
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), level::Error)) << rec.dump().toStdString();
        EXPECT_EQ(rec.count(level::Error), 1);
        // The record before stays written; the one after is not handled.
        EXPECT_EQ(counted("A100"), 4);
        EXPECT_EQ(counted("A200"), 0);
    }
    loadWithKeys("<r><customers/></r>");
    EXPECT_TRUE(imp->ImportInventory());
    EXPECT_TRUE(rec.has(QStringLiteral("Ingen artikel i denna fil"), level::Info));
    loadWithKeys("<r><inventory/></r>");
    EXPECT_TRUE(imp->ImportInventory());
    EXPECT_TRUE(rec.has(QStringLiteral("Inget inventeringsunderlag att importera"), level::Info));
}

} // namespace
