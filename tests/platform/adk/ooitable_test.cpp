// install/tables/ooi.table agrees with the simulated ERP's schema: every row
// names a record kind, a named field of its ERP table (const_string is the
// field's ERP name) and an element name unique within the kind.
#include "adkapi.h"

#include "platform/adkcatalog/adkcatalog.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <map>
#include <set>
#include <string>

using adktest::fieldName;

namespace {

// Record kinds (the XML element names the import and export use) whose name
// is not the ERP table's member name.
const std::map<std::string, adkcat::Table> kKindTables = {
    {"atOffert", adkcat::atOfferter},
    {"atOrderRader", adkcat::atOrderrader},
    {"atOffertRader", adkcat::atOffertrader},
    {"atFakturaRader", adkcat::atFakturarader},
    {"atLevFakturaRader", adkcat::atLevFakturarader},
    {"atInkFs", adkcat::atInkommandeFoljesedel},
    {"atInkFsRader", adkcat::atInkommandeFoljesedelrader},
    {"atAvtalRader", adkcat::atAvtalrader},
    {"atKundInbetalningar", adkcat::atKundinbetalningar},
    {"atManuellIn", adkcat::atManuellinleverans},
    {"atManuellUt", adkcat::atManuellutleverans},
    {"atPaketArtiklar", adkcat::atPaketartiklar},
    {"atKolliHuvud", adkcat::atKolli},
    {"atKolliRader", adkcat::atKollirader},
    {"atResEnh", adkcat::atResultatenheter},
};

// Looks in the exceptions first and then asks the catalog for a table of the same name:
// atOrderRader is mapped to atOrderrader, while atKunder goes straight to the catalog. The result
// is the catalog's own table number, not the one the ERP interface uses.
int tableOf(const std::string &kind)
{
    const auto it = kKindTables.find(kind);
    return it != kKindTables.end() ? it->second : adkcat::tableByName(kind.c_str());
}

} // namespace

// Works in two passes. The first checks each line of the table file against the schema and
// collects the element names by kind; the second checks that the names and kinds the program
// relies on are among those collected.
TEST(OoiTableTest, RowsAgreeWithTheSchema)
{
    ASSERT_TRUE(adktest::api().error.empty()) << adktest::api().error;
    const QByteArray file = kvltest::readFile(QStringLiteral(KVL_TEST_SOURCE_DIR "/install/tables/ooi.table"));
    ASSERT_FALSE(file.isEmpty());
    // With a line end required after the last row, splitting at the newline leaves one empty piece
    // at the end, which the loop skips.
    ASSERT_TRUE(file.endsWith("\r\n"));
    // Element names seen so far for each record kind, used both to find duplicates and for the
    // second pass.
    std::map<std::string, std::set<std::string>> titles;
    int lineNo = 0;
    for (const QByteArray &raw : file.split('\n')) {
        if (raw.isEmpty())
            continue;
        // Only pieces that are not empty are counted. A line with nothing but a carriage return is
        // not skipped; it fails on the number of columns.
        ++lineNo;
        ASSERT_TRUE(raw.endsWith('\r')) << "line " << lineNo;
        const QList<QByteArray> cols = raw.chopped(1).split(';');
        // The columns are record kind, ERP field name, field number and element name.
        ASSERT_EQ(cols.size(), 4) << "line " << lineNo;
        const std::string kind = cols[0].toStdString();
        const int table = tableOf(kind);
        // Stops at an unknown kind, since the table's catalog entry is read through a pointer
        // further down.
        ASSERT_GT(table, 0) << kind;
        bool isNumber = false;
        // toInt gives 0 for text that is no number, and 0 is also a field number, so only the flag
        // tells the two apart.
        const int field = cols[2].toInt(&isNumber);
        ASSERT_TRUE(isNumber) << "line " << lineNo;
        const adkcat::TableInfo *info = adkcat::tableInfo(table);
        ASSERT_LE(field, info->lastField) << kind << " " << field;
        AdkErrorRec e{};
        // The name is asked of the simulated ERP under the table's adkId, so the file is compared
        // with the ERP's own answer and not just with the catalog.
        const std::string name = fieldName(info->adkId, field, &e);
        EXPECT_EQ(e.lRc, 0) << kind << " field " << field << " has no name";
        EXPECT_EQ(cols[1].toStdString(), name) << kind << " field " << field;
        // insert reports false when the kind already has this element name. The same name under
        // two kinds is fine: OOI_HEAD_DOCUMENT_NUMBER is expected for both atOrder and atFakturor.
        EXPECT_TRUE(titles[kind].insert(cols[3].toStdString()).second) << kind << " " << cols[3].toStdString();
    }
    // The element names that the import and export code names itself.
    const std::map<std::string, std::set<std::string>> named = {
        {"atOrder",
         {"OOI_HEAD_DOCUMENT_NUMBER", "OOI_HEAD_CUSTOMER_NUMBER", "OOI_HEAD_CUSTOMER_ORDER_NUMBER",
          "OOI_HEAD_DOCUMENT_DATE1", "OOI_HEAD_DOCUMENT_DATE2", "OOI_HEAD_DOCUMENT_PRINTED"}},
        {"atFakturor", {"OOI_HEAD_DOCUMENT_NUMBER", "OOI_HEAD_DOCUMENT_DATE1", "OOI_HEAD_DOCUMENT_DATE2"}},
        {"atOrderRader",
         {"OOI_ROW_ARTICLE_NUMBER", "OOI_ROW_QUANTITY1", "OOI_ROW_TEXT", "OOI_ROW_TYPE_OF_ROW", "OOI_ROW_ROWNUMBER",
          "OOI_ROW_VAT_CODE", "OOI_ROW_PROJECT", "OOI_ROW_PROFIT_CENTRE", "OOI_ROW_AMOUNT_CURRENT_CURRENCY",
          "OOI_ROW_PRINT", "OOI_ROW_PRINT2"}},
        {"atFakturaRader", {"OOI_ROW_DATE3", "OOI_ROW_ACCOUNT_NUMBER", "OOI_ROW_DATE2"}},
        {"atLevFakturaRader", {"OOI_ROW_FROM_DOCUMENT", "OOI_ROW_FROM_DOCROW", "OOI_ROW_SUPPLIER_ARTICLE_NUMBER"}},
        {"atKunder", {"CUSTOMER_NUMBER"}},
        {"atArtiklar", {"ARTICLE_NUMBER", "ARTICLE_INACTIVE"}},
        {"atLeverantorer", {"SUPPLIER_NUMBER"}},
        {"atLevFakturor", {"SUP_INV_HEAD_GIVEN_NUMBER", "SUP_INV_HEAD_SUPPLIER_NUMBER"}},
        {"atBestallningar", {"BOOKING_DOCUMENT_NUMBER", "BOOKING_SUPPLIER_NUMBER"}},
        {"atInkFs", {"DELIVERY_NOTE_SUPPLIER_NUMBER"}},
        {"atAvtal", {"AGREEMENT_HEAD_DOCUMENT_NUMBER", "AGREEMENT_HEAD_CUSTOMER_NUMBER"}},
        {"atKundInbetalningar", {"CUSTOMERPAYMENT_INVOICE_NUMBER"}},
        {"atKontakter", {"CONTACTS_ID", "CONTACTS_CUSTOMER_NUMBER", "CONTACTS_SUPPLIER_NUMBER"}},
        {"atProjekt", {"PROJECT_CODE_OF_PROJECT", "PROJECT_CUSTOMER_NUMBER"}},
        {"atManuellIn", {"MANUAL_DELIVERY_IN_DOCUMENT_NUMBER", "MANUAL_DELIVERY_IN_ARTICLE_NUMBER"}},
        {"atManuellUt", {"MANUAL_DELIVERY_OUT_DOCUMENT_NUMBER", "MANUAL_DELIVERY_OUT_ARTICLE_NUMBER"}},
        {"atInventering", {"INVENTORY_ARTICLE_NUMBER"}},
        {"atPrislistor",
         {"CODE_OF_PRICE_LIST_CODE", "CODE_OF_PRICE_LIST_TEXT", "CODE_OF_PRICE_LIST_CURRENCY_CODE",
          "CODE_OF_PRICE_LIST_INCLUDING_VAT"}},
        {"atInkopspriser",
         {"ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER", "ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER",
          "ARTICLE_PURCHASE_PRICE_PRICE", "ARTICLE_PURCHASE_PRICE_QUANTITY",
          "ARTICLE_PURCHASE_PRICE_SUPPLIER_ARTICLE_NUMBER"}},
        {"atArtikelbenamningar",
         {"CODE_OF_ARTICLE_NAME_LANGUAGE_CODE", "CODE_OF_ARTICLE_NAME_NAME", "CODE_OF_ARTICLE_NAME_NAME2"}},
    };
    // The file may hold more names than these; only a missing one fails. A kind absent from the
    // file gets an empty set here, so each of its names is reported.
    for (const auto &[kind, names] : named) {
        for (const std::string &n : names)
            EXPECT_TRUE(titles[kind].count(n)) << kind << " lacks " << n;
    }
    // No particular element name is required for these kinds, but each must have at least one row
    // in the file.
    for (const char *kind :
         {"atOffert", "atOffertRader", "atBestallningrader", "atInkFsRader", "atAvtalRader", "atPaketArtiklar",
          "atKolliHuvud", "atKolliRader", "atKonto", "atResEnh", "atForsaljningspriser", "atArtikelgrupper"})
        EXPECT_FALSE(titles[kind].empty()) << kind;
}
