// libadk.so through its C functions: records, finds, walks, rows, numbering,
// refusals, test hooks and the company database's views.
#include "adkapi.h"

#include "platform/adk/adkschema.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/win/fileversion.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <vector>

using adktest::api;
using adktest::errorPart;
using adktest::fieldName;
using adktest::getStr;

namespace {

// Table ids as the C functions take them and as lDbTable gives them back in a refusal. kKunder is
// 0, so a zeroed error record also reads as the customer table; look at lRc before lDbTable.
constexpr int kKunder = 0, kArtiklar = 1, kOrder = 2, kOrderrader = 3, kFakturor = 6, kLeverantorer = 12,
              kInstallningar = 27, kForsaljningspriser = 37, kAvtal = 74;
// Field indexes in an order head. Field 103 takes the rows buffer through AdkSetData and field 104
// holds the row count as a double; AdkDeleteRow lowers that count, and AdkUpdate cuts the stored
// rows to it.
constexpr int kOrderRows = 103, kOrderRowCount = 104;

int sortId(adkcat::SortOrder s) { return adkcat::adkSortId(s); }

// Gives each test a company folder, opened before the body and closed after it. The library itself
// remembers the open company, so its calls take no company handle. Structures made through data()
// are collected in m_structs and freed in TearDown.
class AdkLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops with the loader's message or the names of the unbound exports, before AdkOpen is
        // called through a pointer that may be null.
        ASSERT_TRUE(api().error.empty()) << api().error;
        m_company = kvltest::makeTempDir(QStringLiteral("ftg"));
        writeFtgIni("");
        // Ftg.ini has to be in the folder by now, since an empty folder is refused with 116. The
        // database is not put there by the test; the library makes company.db itself.
        ASSERT_EQ(api().AdkOpen("", m_company.toLocal8Bit().constData()).lRc, 0);
    }
    void TearDown() override
    {
        // Structures are freed before the company is closed. The results are not looked at,
        // because a test may have closed and reopened the company in between, and a handle the
        // library does not know is merely answered with 101.
        for (void *d : m_structs)
            api().AdkDeleteStruct(d);
        api().AdkClose();
    }

    // Replaces the whole settings file, with the given lines ending the [Simulator] section, so
    // what an earlier call set is gone. Each line must bring its own \r\n. Tests call this while
    // the company is open and expect the next library call to follow the new settings.
    void writeFtgIni(const QByteArray &simulator)
    {
        kvltest::writeFile(m_company + QStringLiteral("/Ftg.ini"),
                           "[Company]\r\nName=Test AB\r\n[Simulator]\r\n" + simulator);
    }

    // Creates a structure whose freeing is left to TearDown. The result is null when the edition
    // lacks the table or no company is open; several tests check for exactly that, so null is
    // handed on and not recorded.
    void *data(int tableId)
    {
        void *d = api().AdkCreateData(tableId);
        if (d)
            m_structs.push_back(d);
        return d;
    }

    // Returns what AdkAdd answers; a refusal from the two AdkSetStr calls is not looked at. Field
    // 0 is the customer number, which is the key, and field 1 the name.
    AdkErrorRec addCustomer(const char *number, const char *name)
    {
        void *d = data(kKunder);
        api().AdkSetStr(d, 0, number);
        api().AdkSetStr(d, 1, name);
        return api().AdkAdd(d);
    }

    AdkErrorRec addArticle(const char *number, const char *name)
    {
        void *d = data(kArtiklar);
        api().AdkSetStr(d, 0, number);
        api().AdkSetStr(d, 1, name);
        return api().AdkAdd(d);
    }

    // An order for the customer with one row per article (quantity i + 1).
    AdkErrorRec addOrder(void *head, const char *customer, const std::vector<const char *> &articles)
    {
        // Field 14 is the customer number. AdkAdd refuses an order whose customer or article is
        // not stored, so both must have been added before this is called.
        api().AdkSetStr(head, 14, customer);
        // The rows come as one buffer, which is recorded for freeing as a whole. The row handles
        // fetched from it below are not recorded.
        void *rows = api().AdkCreateDataRow(kOrderrader, static_cast<int>(articles.size()));
        m_structs.push_back(rows);
        // Quantity and text tell the rows apart once some are deleted: of three rows the last has
        // quantity 3 and the text "rad 2".
        for (std::size_t i = 0; i < articles.size(); ++i) {
            void *row = api().AdkGetDataRow(rows, static_cast<int>(i));
            api().AdkSetStr(row, 0, articles[i]);
            api().AdkSetDouble(row, 2, static_cast<double>(i + 1));
            api().AdkSetStr(row, 14, (std::string("rad ") + std::to_string(i)).c_str());
        }
        EXPECT_EQ(api().AdkSetData(head, kOrderRows, rows).lRc, 0);
        api().AdkSetDouble(head, kOrderRowCount, static_cast<double>(articles.size()));
        return api().AdkAdd(head);
    }

    double number(void *d, int field)
    {
        // The start value marks a read that wrote nothing. No test expects -1, and the loop that
        // deletes rows while the count is above 0 would end on it.
        double v = -1;
        api().AdkGetDouble(d, field, &v);
        return v;
    }

    // Walks a table in a sort order and collects field 0 texts.
    std::vector<std::string> walk(int tableId, int sort, int field = 0)
    {
        // The walk uses a structure of its own, so the caller's structures keep their place. It
        // ends on any code but 0, which means that an empty table gives an empty list and that an
        // error on the way looks like a shorter table.
        void *d = data(tableId);
        api().AdkSetSortOrder(d, sort);
        std::vector<std::string> out;
        for (AdkErrorRec e = api().AdkFirst(d); e.lRc == 0; e = api().AdkNext(d))
            out.push_back(getStr(d, field));
        return out;
    }

    QString m_company;
    // Handles for TearDown to free. data() adds its own; a buffer from AdkCreateDataRow has to be
    // added by hand.
    std::vector<void *> m_structs;
};

} // namespace

// Field indexes start at 0, so a table whose last index is 9 must have 10 fields in the schema. A
// field added on one side alone fails here with the table's name.
TEST(AdkSchemaTest, AgreesWithTheCatalogue)
{
    const auto &schema = adksim::AdkSchema::instance();
    // The streamed front() is evaluated only when the check fails, and then the list has at least
    // one entry.
    EXPECT_TRUE(schema.problems().empty()) << schema.problems().front();
    for (int t = 1; t < adkcat::kTableCount; ++t) {
        const adksim::TableSchema *s = schema.byTable(t);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(static_cast<int>(s->fields.size()), adkcat::tableInfo(t)->lastField + 1) << s->member;
    }
}

TEST(AdkVersionTest, FileVersionAgreesWithWhatTheLibraryReports)
{
    const auto version = win::readFileVersion(kvltest::binDir() + QStringLiteral("/libadk.so"));
    ASSERT_TRUE(version.has_value());
    int32_t major = 0, minor = 0;
    api().AdkGetVersion(&major, &minor);
    EXPECT_EQ(version->major, major);
    // The library packs two parts of the file version into one number: minor 3 and release 0 give
    // 3 * 10 + 0 = 30.
    EXPECT_EQ(version->minor * 10 + version->release, minor); // product version 19.30
    EXPECT_GT(version->build, 0);
}

TEST_F(AdkLibraryTest, FieldNamesTypesAndFlags)
{
    EXPECT_EQ(fieldName(kOrderrader, 0), "artnr");
    EXPECT_EQ(fieldName(kOrderrader, 19), "radtyp");
    EXPECT_EQ(fieldName(kOrderrader, 31), "radnr");
    EXPECT_EQ(fieldName(kAvtal, 82), "RADER");
    EXPECT_EQ(fieldName(kAvtal, 83), "ANTALRADER");
    EXPECT_EQ(fieldName(35, 0), "PAKETARTNR");
    EXPECT_EQ(fieldName(11, 0), "aar_id");
    AdkErrorRec e{};
    // A field without a name gives an empty text and a code of its own. For an index beyond the
    // last field the test asks for no particular code, just one that is not 0.
    EXPECT_EQ(fieldName(kOrder, 4, &e), "");
    EXPECT_EQ(e.lRc, ADK_ERR_FIELD_WITHOUT_NAME);
    fieldName(kOrder, 150, &e);
    EXPECT_NE(e.lRc, 0); // beyond the last field

    void *order = data(kOrder);
    // Neither start value is a valid answer, so a call that writes nothing cannot pass the checks
    // below.
    int32_t type = -1, length = -1;
    api().AdkGetType(order, 4, &type);
    api().AdkGetLength(order, 4, &length);
    EXPECT_EQ(type, 2); // unnamed: text of 50
    EXPECT_EQ(length, 50);
    // The rows field answers type 6, and field 8, which takes the order's date, answers type 5.
    api().AdkGetType(order, kOrderRows, &type);
    EXPECT_EQ(type, 6);
    api().AdkGetType(order, 8, &type);
    EXPECT_EQ(type, 5);
    // Field 137 is the change time, which the library writes itself. It is therefore not writable,
    // while the customer number in field 14 is.
    int32_t ts = -1;
    EXPECT_EQ(api().AdkGetTimestampField(order, &ts).lRc, 0);
    EXPECT_EQ(ts, 137);
    EXPECT_EQ(api().AdkIsReadWrite(order, 137), 0);
    EXPECT_EQ(api().AdkIsReadWrite(order, 14), 1);
    EXPECT_EQ(api().AdkGetTimestampField(data(35 /* atPaketartiklar has one */), &ts).lRc, 0);
    EXPECT_EQ(api().AdkGetTimestampField(data(53 /* atKolli has none */), &ts).lRc, ADK_ERR_NO_TIMESTAMP_FIELD);
}

// AdkFind looks for the first record at or after the key in the chosen sort order, so a key that
// is not stored can still succeed. A caller who needs an exact match has to compare the key field
// afterwards.
TEST_F(AdkLibraryTest, FindExactAtLeastAndNotFound)
{
    ASSERT_EQ(addCustomer("K100", "Alfa").lRc, 0);
    ASSERT_EQ(addCustomer("K200", "Beta").lRc, 0);
    ASSERT_EQ(addCustomer("K300", "Gamma").lRc, 0);
    void *d = data(kKunder);
    api().AdkSetSortOrder(d, sortId(adkcat::asKundnr));
    struct Case {
        const char *key;
        int rc;
        const char *found;
    } cases[] = {{"K200", 0, "K200"}, {"k200", 0, "K200"}, {"K150", 0, "K200"}, {"", 0, "K100"}, {"K301", 115, ""}};
    // K150 lies between K100 and K200 and finds K200. The empty key sorts before all three and
    // finds K100. K301 lies after K300, so nothing is left to find and the answer is 115.
    for (const Case &c : cases) {
        api().AdkSetStr(d, 0, c.key);
        const AdkErrorRec e = api().AdkFind(d);
        EXPECT_EQ(e.lRc, c.rc) << c.key;
        if (e.lRc == 0) {
            EXPECT_EQ(getStr(d, 0), c.found) << c.key;
        }
    }
    // After a find the walk goes on from the record found.
    api().AdkSetStr(d, 0, "K200");
    ASSERT_EQ(api().AdkFind(d).lRc, 0);
    ASSERT_EQ(api().AdkNext(d).lRc, 0);
    EXPECT_EQ(getStr(d, 0), "K300");
}

TEST_F(AdkLibraryTest, TextKeysSortSwedishIgnoringCaseAndTiesKeepInsertionOrder)
{
    // Windows-1252: \xC5 Å, \xC4 Ä, \xD6 Ö, \xE9 é.
    const char *names[] = {"\xD6sterberg", "zeta", "\305berg", "\xE4rla", "Zeta", "Ebbe", "\xE9mile"};
    // The numbers K1 to K7 follow the order of adding, so the names alone decide the order of the
    // walk by name.
    int n = 0;
    for (const char *name : names)
        ASSERT_EQ(addCustomer(("K" + std::to_string(++n)).c_str(), name).lRc, 0);
    const auto order = walk(kKunder, sortId(adkcat::asKundNamn), 1);
    // é counts as an e, so it follows "Ebbe" by its second letter, while Å, Ä and Ö come after z
    // in that order. "zeta" and "Zeta" are equal keys and stay as they were added. The Å literal
    // is split because the hex escape would otherwise take the following b and e as digits.
    const std::vector<std::string> expected = {"Ebbe",
                                               "\xE9mile",
                                               "zeta",
                                               "Zeta",
                                               "\xC5"
                                               "berg",
                                               "\xE4rla",
                                               "\xD6sterberg"};
    EXPECT_EQ(order, expected);
    // Backwards from the end: the same order reversed, ties included.
    void *d = data(kKunder);
    api().AdkSetSortOrder(d, sortId(adkcat::asKundNamn));
    std::vector<std::string> back;
    for (AdkErrorRec e = api().AdkLast(d); e.lRc == 0; e = api().AdkPrevious(d))
        back.push_back(getStr(d, 1));
    EXPECT_EQ(back, std::vector<std::string>(expected.rbegin(), expected.rend()));
}

// A step that cannot be taken answers with the end it met and leaves the structure's record and
// place as they were. On an empty table AdkFirst reports the start and AdkLast the end, so a
// caller has to expect both codes.
TEST_F(AdkLibraryTest, WalkingAnswersStartAndEndOfTable)
{
    void *d = data(kKunder);
    EXPECT_EQ(api().AdkFirst(d).lRc, ADK_ERR_START_OF_TABLE); // empty table
    EXPECT_EQ(api().AdkLast(d).lRc, ADK_ERR_END_OF_TABLE);
    ASSERT_EQ(addCustomer("K1", "Ett").lRc, 0);
    ASSERT_EQ(addCustomer("K2", "Tv\xE5").lRc, 0);
    api().AdkSetSortOrder(d, sortId(adkcat::asKundnr));
    ASSERT_EQ(api().AdkFirst(d).lRc, 0);
    EXPECT_EQ(api().AdkPrevious(d).lRc, ADK_ERR_START_OF_TABLE);
    EXPECT_EQ(getStr(d, 0), "K1"); // the structure keeps its record
    ASSERT_EQ(api().AdkNext(d).lRc, 0);
    EXPECT_EQ(api().AdkNext(d).lRc, ADK_ERR_END_OF_TABLE);
    EXPECT_EQ(getStr(d, 0), "K2");
    // The failed AdkNext left the place on K2, so one step back reaches K1. Had the place moved
    // past the end, this step would give K2 again.
    EXPECT_EQ(api().AdkPrevious(d).lRc, 0);
    EXPECT_EQ(getStr(d, 0), "K1");
}

TEST_F(AdkLibraryTest, UpdateAndDeleteAddressTheRecordByItsKeyWithoutFind)
{
    void *c = data(kKunder);
    api().AdkSetStr(c, 0, "K1");
    api().AdkSetStr(c, 1, "Namn");
    api().AdkSetStr(c, 7, "Stockholm");
    ASSERT_EQ(api().AdkAdd(c).lRc, 0);

    void *u = data(kKunder);
    api().AdkSetStr(u, 0, "k1"); // the key ignores letter case
    api().AdkSetStr(u, 1, "Nytt namn");
    // No AdkFind goes before this: the stored record is found by the key in field 0. Just the
    // fields set in this structure replace stored values, so the town in field 7 survives although
    // this structure does not hold it.
    ASSERT_EQ(api().AdkUpdate(u).lRc, 0);
    void *f = data(kKunder);
    api().AdkSetStr(f, 0, "K1");
    ASSERT_EQ(api().AdkFind(f).lRc, 0);
    EXPECT_EQ(getStr(f, 1), "Nytt namn");
    EXPECT_EQ(getStr(f, 7), "Stockholm"); // fields the update did not set are kept

    void *missing = data(kKunder);
    api().AdkSetStr(missing, 0, "K9");
    api().AdkSetStr(missing, 1, "X");
    AdkErrorRec e = api().AdkUpdate(missing);
    // Unlike AdkFind, an update does not settle for the next record after the key.
    EXPECT_EQ(e.lRc, ADK_ERR_NOT_FOUND);
    EXPECT_EQ(e.lDbTable, kKunder);

    void *del = data(kKunder);
    api().AdkSetStr(del, 0, "K1");
    ASSERT_EQ(api().AdkDelete(del).lRc, 0);
    // The structure still holds the key K1 from its earlier find. The table is empty now, so there
    // is no later record to find either.
    EXPECT_EQ(api().AdkFind(f).lRc, ADK_ERR_NOT_FOUND);
    EXPECT_EQ(api().AdkDelete(del).lRc, ADK_ERR_NOT_FOUND);
}

TEST_F(AdkLibraryTest, CompositeKeysAddressPriceRows)
{
    ASSERT_EQ(addArticle("A1", "Skruv").lRc, 0);
    // Builds one price row. Fields 0 to 2, which are list, article and quantity, form the key
    // together; field 3 is the price and no part of it.
    auto price = [&](const char *list, double qty, double value) {
        void *p = data(kForsaljningspriser);
        api().AdkSetStr(p, 0, list);
        api().AdkSetStr(p, 1, "A1");
        api().AdkSetDouble(p, 2, qty);
        api().AdkSetDouble(p, 3, value);
        return p;
    };
    ASSERT_EQ(api().AdkAdd(price("A", 0, 10)).lRc, 0);
    ASSERT_EQ(api().AdkAdd(price("A", 10, 8)).lRc, 0);
    ASSERT_EQ(api().AdkAdd(price("B", 0, 9)).lRc, 0);
    EXPECT_EQ(api().AdkAdd(price("a", 0, 11)).lRc, 108); // same list, article and quantity
    // Update and delete pick their row by the same three fields. List B at quantity 0 goes from 9
    // to 7, and list A at quantity 10 is deleted although the structure carries the price 0 and
    // not the stored 8.
    ASSERT_EQ(api().AdkUpdate(price("B", 0, 7)).lRc, 0);
    ASSERT_EQ(api().AdkDelete(price("A", 10, 0)).lRc, 0);
    // By article: the price list and quantity follow as the rest of the key.
    void *d = data(kForsaljningspriser);
    api().AdkSetSortOrder(d, sortId(adkcat::asForsaljningspriserArtNr));
    // Just the article is set. The find lands on the first row of that article, and the walk then
    // goes by list and quantity.
    api().AdkSetStr(d, 1, "a1");
    ASSERT_EQ(api().AdkFind(d).lRc, 0);
    std::vector<std::string> seen;
    // AdkFind has already placed the structure on the first row, so that row is read before the
    // first AdkNext. Whole numbers come out as text without decimals, which makes the first entry
    // "A:0:10".
    do {
        seen.push_back(getStr(d, 0) + ":" + getStr(d, 2) + ":" + getStr(d, 3));
    } while (api().AdkNext(d).lRc == 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"A:0:10", "B:0:7"}));
}

TEST_F(AdkLibraryTest, OrderRowsAreWrittenReadAndDeletedWithTheirHead)
{
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    for (const char *a : {"A1", "A2", "A3"})
        ASSERT_EQ(addArticle(a, a).lRc, 0);
    void *head = data(kOrder);
    ASSERT_EQ(addOrder(head, "K1", {"A1", "A2", "A3"}).lRc, 0);
    // The order was added without a number; AdkAdd chose one and wrote it back into this
    // structure.
    const double orderNo = number(head, 0);

    void *found = data(kOrder);
    api().AdkSetSortOrder(found, sortId(adkcat::asOrderNr));
    api().AdkSetDouble(found, 0, orderNo);
    ASSERT_EQ(api().AdkFindEx(found, 1).lRc, 0);
    EXPECT_EQ(number(found, kOrderRowCount), 3);
    for (int i = 0; i < 3; ++i) {
        void *row = nullptr;
        // The row handle belongs to the order structure, so it is not recorded for freeing.
        ASSERT_EQ(api().AdkGetData(found, kOrderRows, i, &row).lRc, 0);
        EXPECT_EQ(getStr(row, 0), "A" + std::to_string(i + 1));
        EXPECT_EQ(number(row, 2), i + 1);
        // The row number counts from 1 while the index counts from 0. The library sets it;
        // addOrder leaves field 31 alone, and a value put there is refused.
        EXPECT_EQ(number(row, 31), i + 1); // radnr
    }
    void *none = nullptr;
    // Three rows have the indexes 0 to 2, so index 3 is refused and the pointer stays null.
    EXPECT_EQ(api().AdkGetData(found, kOrderRows, 3, &none).lRc, 112);
    EXPECT_EQ(none, nullptr);

    // Delete the middle row (0-based index 1) and write the head back.
    ASSERT_EQ(api().AdkDeleteRow(found, 1).lRc, 0);
    // The count in the structure falls from 3 to 2 at once, and AdkUpdate then writes the head
    // with the rows that are left.
    EXPECT_EQ(number(found, kOrderRowCount), 2);
    ASSERT_EQ(api().AdkUpdate(found).lRc, 0);

    // A new rows buffer carrying only a changed quantity on row 1 keeps the
    // rest of the stored rows.
    void *again = data(kOrder);
    api().AdkSetDouble(again, 0, orderNo);
    ASSERT_EQ(api().AdkFind(again).lRc, 0);
    void *rows = api().AdkCreateDataRow(kOrderrader, 2);
    m_structs.push_back(rows);
    // Index 1 is now the former third row, A3 with quantity 3. Its quantity becomes 7; article and
    // text are not set in the buffer and must come from the stored row.
    api().AdkSetDouble(api().AdkGetDataRow(rows, 1), 2, 7);
    ASSERT_EQ(api().AdkSetData(again, kOrderRows, rows).lRc, 0);
    ASSERT_EQ(api().AdkUpdate(again).lRc, 0);

    void *check = data(kOrder);
    api().AdkSetDouble(check, 0, orderNo);
    ASSERT_EQ(api().AdkFindEx(check, 1).lRc, 0);
    ASSERT_EQ(number(check, kOrderRowCount), 2);
    void *r0 = nullptr, *r1 = nullptr;
    api().AdkGetData(check, kOrderRows, 0, &r0);
    api().AdkGetData(check, kOrderRows, 1, &r1);
    EXPECT_EQ(getStr(r0, 0), "A1");
    EXPECT_EQ(getStr(r1, 0), "A3");
    // The text "rad 2" shows that this row was the third when the order was added. Its row number
    // has moved up from 3 to 2, so numbers stay without gaps after a delete.
    EXPECT_EQ(getStr(r1, 14), "rad 2");
    EXPECT_EQ(number(r1, 2), 7);
    EXPECT_EQ(number(r1, 31), 2);

    // Deleting every row by the first index, as the order import does.
    while (number(check, kOrderRowCount) > 0)
        ASSERT_EQ(api().AdkDeleteRow(check, 0).lRc, 0);
    EXPECT_EQ(api().AdkDeleteRow(check, 0).lRc, 112);
    ASSERT_EQ(api().AdkUpdate(check).lRc, 0);
    // This structure still carries the order number and a count of 2 from before. Reading again
    // has to replace that count with the stored 0.
    ASSERT_EQ(api().AdkFindEx(found, 1).lRc, 0);
    EXPECT_EQ(number(found, kOrderRowCount), 0);
}

TEST_F(AdkLibraryTest, AHeadWrittenWithALowerRowCountLosesItsLastRows)
{
    // The ERP access layer deletes rows on one structure and posts the head
    // through a fresh one that only carries the new row count.
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    for (const char *a : {"A1", "A2", "A3"})
        ASSERT_EQ(addArticle(a, a).lRc, 0);
    void *head = data(kOrder);
    ASSERT_EQ(addOrder(head, "K1", {"A1", "A2", "A3"}).lRc, 0);
    const double orderNo = number(head, 0);
    void *post = data(kOrder);
    api().AdkSetDouble(post, 0, orderNo);
    ASSERT_EQ(api().AdkFindEx(post, 1).lRc, 0);
    // Three rows are stored and the head says 1, so the update drops the second and third and
    // keeps A1. No row was deleted through AdkDeleteRow here; the count alone does it.
    api().AdkSetDouble(post, kOrderRowCount, 1);
    ASSERT_EQ(api().AdkUpdate(post).lRc, 0);
    void *check = data(kOrder);
    api().AdkSetDouble(check, 0, orderNo);
    ASSERT_EQ(api().AdkFind(check).lRc, 0);
    EXPECT_EQ(number(check, kOrderRowCount), 1);
    void *row = nullptr;
    ASSERT_EQ(api().AdkGetData(check, kOrderRows, 0, &row).lRc, 0);
    EXPECT_EQ(getStr(row, 0), "A1");
    // A higher count invents no rows.
    api().AdkSetDouble(check, kOrderRowCount, 5);
    ASSERT_EQ(api().AdkUpdate(check).lRc, 0);
    // The update corrects the count in the caller's structure from 5 to the one row that is
    // stored.
    EXPECT_EQ(number(check, kOrderRowCount), 1);
}

TEST_F(AdkLibraryTest, AddNumbersDocumentsWithoutANumber)
{
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    void *a = data(kOrder);
    api().AdkSetStr(a, 14, "K1");
    ASSERT_EQ(api().AdkAdd(a).lRc, 0);
    EXPECT_EQ(number(a, 0), 1); // written back into the structure
    void *b = data(kOrder);
    api().AdkSetStr(b, 14, "K1");
    // A number given by the caller is kept and moves the series on: the next order without a
    // number gets 1000 + 1 = 1001, not 2.
    api().AdkSetDouble(b, 0, 1000);
    ASSERT_EQ(api().AdkAdd(b).lRc, 0);
    void *c = data(kOrder);
    api().AdkSetStr(c, 14, "K1");
    // An empty text in a number field counts as no number, so this order is numbered like one
    // where the field was not set.
    api().AdkSetStr(c, 0, "");
    ASSERT_EQ(api().AdkAdd(c).lRc, 0);
    EXPECT_EQ(number(c, 0), 1001);
    void *dup = data(kOrder);
    api().AdkSetDouble(dup, 0, 1000);
    EXPECT_EQ(api().AdkAdd(dup).lRc, 108);
    // Invoices count on their own.
    void *inv = data(kFakturor);
    // No customer is set, and that is accepted. An order with an unknown customer number is
    // refused, but a missing one is not. The series starts at 1 although orders have reached 1001.
    ASSERT_EQ(api().AdkAdd(inv).lRc, 0);
    EXPECT_EQ(number(inv, 0), 1);
    // A customer without a number gets the one after the highest number of
    // digits only; "K1" is none.
    for (const char *expected : {"1", "2"}) {
        void *c = data(kKunder);
        api().AdkSetStr(c, 1, "Ny kund");
        ASSERT_EQ(api().AdkAdd(c).lRc, 0);
        EXPECT_EQ(getStr(c, 0), expected);
    }
    // 1005 is now the highest number made of digits, so the next customer gets 1006 and not 3.
    ASSERT_EQ(addCustomer("1005", "Given").lRc, 0);
    void *next = data(kKunder);
    ASSERT_EQ(api().AdkAdd(next).lRc, 0);
    EXPECT_EQ(getStr(next, 0), "1006");
}

TEST_F(AdkLibraryTest, AddFillsADocumentFromItsCustomerAndArticles)
{
    // Where these fields end up in the order head: the name in 1 goes to 15 and to the delivery
    // name in 21, the address in 3 to 16, and the payment terms in 19 to 32. The town in 7 is not
    // used, because the head brings its own.
    void *customer = data(kKunder);
    api().AdkSetStr(customer, 0, "K1");
    api().AdkSetStr(customer, 1, "Kaffekompaniet AB");
    api().AdkSetStr(customer, 3, "Rostargatan 1");
    api().AdkSetStr(customer, 7, "Malmö");
    api().AdkSetStr(customer, 19, "30");
    ASSERT_EQ(api().AdkAdd(customer).lRc, 0);
    // Where these fields end up on an order row: the name in 1 goes to the text in 14, the unit in
    // 7 to 5, and the VAT code in 11 to 16.
    void *coffee = data(kArtiklar);
    api().AdkSetStr(coffee, 0, "A300");
    api().AdkSetStr(coffee, 1, "Kaffe 500 g");
    api().AdkSetStr(coffee, 7, "st");
    api().AdkSetStr(coffee, 11, "2"); // 12 %
    ASSERT_EQ(api().AdkAdd(coffee).lRc, 0);
    ASSERT_EQ(addArticle("A1", "Skruv").lRc, 0);

    void *head = data(kOrder);
    api().AdkSetStr(head, 14, "K1");
    api().AdkSetStr(head, 19, "Lund"); // given: the file wins
    // One row leaves text, unit and VAT code to be filled in, one brings its own text and VAT
    // code, and one is a text row without an article.
    void *rows = api().AdkCreateDataRow(kOrderrader, 3);
    m_structs.push_back(rows);
    void *r0 = api().AdkGetDataRow(rows, 0);
    api().AdkSetStr(r0, 0, "A300");
    api().AdkSetDouble(r0, 2, 4);
    api().AdkSetDouble(r0, 6, 59);
    void *r1 = api().AdkGetDataRow(rows, 1);
    api().AdkSetStr(r1, 0, "A1");
    api().AdkSetStr(r1, 14, "Egen text");
    api().AdkSetStr(r1, 16, "3");
    void *r2 = api().AdkGetDataRow(rows, 2);
    api().AdkSetStr(r2, 14, "Bara text");
    api().AdkSetStr(r2, 19, "T");
    // The row count in the head is not set here; AdkAdd stores the three rows of the buffer all
    // the same.
    ASSERT_EQ(api().AdkSetData(head, kOrderRows, rows).lRc, 0);
    ASSERT_EQ(api().AdkAdd(head).lRc, 0);

    void *found = data(kOrder);
    api().AdkSetDouble(found, 0, number(head, 0));
    ASSERT_EQ(api().AdkFindEx(found, 1).lRc, 0);
    EXPECT_EQ(getStr(found, 15), "Kaffekompaniet AB");
    EXPECT_EQ(getStr(found, 16), "Rostargatan 1");
    EXPECT_EQ(getStr(found, 19), "Lund");
    EXPECT_EQ(getStr(found, 21), "Kaffekompaniet AB"); // delivery name
    EXPECT_EQ(getStr(found, 32), "30");                // payment terms
    std::int32_t date = 0;
    api().AdkGetDate(found, 8, &date);
    EXPECT_NE(date, 0) << "a document without a date is dated today";
    void *row = nullptr;
    ASSERT_EQ(api().AdkGetData(found, kOrderRows, 0, &row).lRc, 0);
    EXPECT_EQ(getStr(row, 14), "Kaffe 500 g");
    EXPECT_EQ(getStr(row, 5), "st");
    EXPECT_EQ(getStr(row, 16), "2");
    ASSERT_EQ(api().AdkGetData(found, kOrderRows, 1, &row).lRc, 0);
    // Filling in touches empty fields only, so the row's own text and code 3 stay although the
    // article has a name of its own.
    EXPECT_EQ(getStr(row, 14), "Egen text");
    EXPECT_EQ(getStr(row, 16), "3");
    ASSERT_EQ(api().AdkGetData(found, kOrderRows, 2, &row).lRc, 0);
    EXPECT_EQ(getStr(row, 14), "Bara text");
    // A row without an article has nothing to take a VAT code from, so the field stays empty.
    EXPECT_EQ(getStr(row, 16), "");
    // The VAT follows the article's code: 4 x 59 at 12 %.
    EXPECT_DOUBLE_EQ(number(found, 99), 28.32);

    // A row added later takes its article's text as well.
    void *more = api().AdkCreateDataRow(kOrderrader, 4);
    m_structs.push_back(more);
    for (int i = 0; i < 3; ++i) {
        void *old = nullptr;
        api().AdkGetData(found, kOrderRows, i, &old);
        void *copy = api().AdkGetDataRow(more, i);
        for (int f : {0, 14, 16, 19})
            api().AdkSetStr(copy, f, getStr(old, f).c_str());
    }
    api().AdkSetStr(api().AdkGetDataRow(more, 3), 0, "A300");
    ASSERT_EQ(api().AdkSetData(found, kOrderRows, more).lRc, 0);
    ASSERT_EQ(api().AdkUpdate(found).lRc, 0);
    ASSERT_EQ(api().AdkFindEx(found, 1).lRc, 0);
    ASSERT_EQ(api().AdkGetData(found, kOrderRows, 3, &row).lRc, 0);
    // AdkUpdate fills in a new row from its article just as AdkAdd does.
    EXPECT_EQ(getStr(row, 14), "Kaffe 500 g");
}

TEST_F(AdkLibraryTest, RefusalsNameTableAndField)
{
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    ASSERT_EQ(addArticle("A1", "Artikel").lRc, 0);
    // One refused call with the code, table and field its error record must carry. The record is
    // kept by value, so it can be checked after later calls have been made.
    struct Case {
        const char *what;
        AdkErrorRec rec;
        int rc, table, field;
    };
    void *dupCustomer = data(kKunder);
    api().AdkSetStr(dupCustomer, 0, "k1");
    void *noKey = data(kArtiklar);
    api().AdkSetStr(noKey, 1, "Utan nummer");
    void *unknownCustomer = data(kOrder);
    api().AdkSetStr(unknownCustomer, 14, "K9");
    void *unknownArticle = data(kOrder);
    api().AdkSetStr(unknownArticle, 14, "K1");
    // The first row is valid, so the refusal has to come from the second, whose article A9 is not
    // stored.
    void *rows = api().AdkCreateDataRow(kOrderrader, 2);
    m_structs.push_back(rows);
    api().AdkSetStr(api().AdkGetDataRow(rows, 0), 0, "A1");
    api().AdkSetStr(api().AdkGetDataRow(rows, 1), 0, "A9");
    api().AdkSetData(unknownArticle, kOrderRows, rows);
    void *unknownSupplier = data(kArtiklar);
    api().AdkSetStr(unknownSupplier, 0, "A2");
    api().AdkSetStr(unknownSupplier, 19, "L9");
    void *order = data(kOrder);
    void *readOnly = data(kOrder);
    api().AdkSetStr(readOnly, 14, "K1");
    // Setting the read-only change time succeeds here; the refusal with 105 comes when AdkAdd
    // tries to write the structure.
    EXPECT_EQ(api().AdkSetDate(readOnly, 137, 100000).lRc, 0); // a search key may be set
    void *readOnlyRow = data(kOrder);
    void *rrows = api().AdkCreateDataRow(kOrderrader, 1);
    m_structs.push_back(rrows);
    api().AdkSetDouble(api().AdkGetDataRow(rrows, 0), 31, 5);
    api().AdkSetData(readOnlyRow, kOrderRows, rrows);
    // The calls run while the array is built, from top to bottom, as a braced list is evaluated in
    // order. A fault on a row names the rows table and the field within the row, not the head's
    // rows field: the unknown article gives kOrderrader and 0. The text that is too long has 17
    // characters.
    const Case cases[] = {
        {"duplicate key", api().AdkAdd(dupCustomer), 108, kKunder, 0},
        {"empty key", api().AdkAdd(noKey), 114, kArtiklar, 0},
        {"unknown customer", api().AdkAdd(unknownCustomer), 109, kOrder, 14},
        {"unknown article on a row", api().AdkAdd(unknownArticle), 111, kOrderrader, 0},
        {"unknown supplier", api().AdkAdd(unknownSupplier), 110, kArtiklar, 19},
        {"read-only field", api().AdkAdd(readOnly), 105, kOrder, 137},
        {"read-only row field", api().AdkAdd(readOnlyRow), 105, kOrderrader, 31},
        {"too long", api().AdkSetStr(order, 14, "12345678901234567"), 106, kOrder, 14},
        {"number text", api().AdkSetStr(order, 0, "tolv"), 119, kOrder, 0},
        {"rows into a text field", api().AdkSetData(order, 14, rows), 104, kOrder, 14},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rec.lRc, c.rc) << c.what;
        EXPECT_EQ(c.rec.lDbTable, c.table) << c.what;
        EXPECT_EQ(c.rec.lField, c.field) << c.what;
    }
    // Nothing refused was stored.
    EXPECT_EQ(walk(kOrder, sortId(adkcat::asOrderNr)).size(), 0u);
    EXPECT_EQ(walk(kKunder, sortId(adkcat::asKundnr)), std::vector<std::string>{"K1"});

    // The texts of an error record: message, table file, field index.
    const AdkErrorRec dup = cases[0].rec;
    EXPECT_EQ(errorPart(dup, 0), "Posten finns redan");
    EXPECT_EQ(errorPart(dup, 1), "atKunder.dbf");
    EXPECT_EQ(errorPart(dup, 2), "0");
    // A record without table and field gives empty texts. Field 0 in the record above is a real
    // field and gives "0", so a caller must not treat 0 as none.
    AdkErrorRec none{115, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0};
    EXPECT_EQ(errorPart(none, 1), "");
    EXPECT_EQ(errorPart(none, 2), "");
    // Texts are cut to the buffer size the caller gives.
    std::vector<char> buf(6, 'x');
    char *p = buf.data();
    // Size 5 keeps the first five characters of "Posten finns redan"; the sixth byte of the buffer
    // takes the terminator.
    api().AdkGetErrorText(&dup, 0, &p, 5);
    EXPECT_STREQ(buf.data(), "Poste");
}

TEST_F(AdkLibraryTest, FailureInjectionFailsTheNextWriteOnce)
{
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    // The line names table, operation and the code to answer. It is armed while the company is
    // open and stays armed until a call matches both table and operation.
    writeFtgIni("FailNext=atKunder,update,4711\r\n");
    void *c = data(kKunder);
    api().AdkSetStr(c, 0, "K2");
    ASSERT_EQ(api().AdkAdd(c).lRc, 0); // another operation is not hit
    api().AdkSetStr(c, 1, "Nytt");
    const AdkErrorRec e = api().AdkUpdate(c);
    EXPECT_EQ(e.lRc, 4711);
    EXPECT_EQ(e.lDbTable, kKunder);
    // The failure was used up by the call before, so the same update now succeeds. The library has
    // also removed the line from Ftg.ini, which the check below reads from disk.
    EXPECT_EQ(api().AdkUpdate(c).lRc, 0);
    QFile ini(m_company + QStringLiteral("/Ftg.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains("FailNext"));

    // The star stands for any table. The adds that follow are other operations than deleterow, so
    // they pass and leave the failure waiting for AdkDeleteRow.
    writeFtgIni("FailNext=*,deleterow,77\r\n");
    ASSERT_EQ(addArticle("A1", "A").lRc, 0);
    void *head = data(kOrder);
    ASSERT_EQ(addOrder(head, "K1", {"A1", "A1"}).lRc, 0);
    EXPECT_EQ(api().AdkDeleteRow(head, 0).lRc, 77);
    // A refused delete leaves the count at 2, and the second attempt below removes the row.
    EXPECT_EQ(number(head, kOrderRowCount), 2);
    EXPECT_EQ(api().AdkDeleteRow(head, 0).lRc, 0);
}

TEST_F(AdkLibraryTest, TablesUnavailableForTheEdition)
{
    EXPECT_NE(data(4 /* atOfferter */), nullptr);
    // Tables can be listed by name or by id, with blanks around the comma: atOfferter is table 4,
    // and 12 is kLeverantorer. The company stays open, so the list takes effect without a new
    // AdkOpen.
    writeFtgIni("UnavailableTables=atOfferter, 12\r\n");
    EXPECT_EQ(data(4), nullptr);
    EXPECT_EQ(data(kLeverantorer), nullptr);
    EXPECT_NE(data(kOrder), nullptr);
    int32_t code = 0;
    std::vector<char> buf(51);
    char *p = buf.data();
    // The settings name no edition at this point, so this is the size the library reports by
    // default.
    ASSERT_EQ(api().AdkGetAdmSize(&code, &p, 50).lRc, 0);
    EXPECT_EQ(code, adkcat::apAdmin2000);
    // The new file no longer lists any unavailable tables. That table 4 is still refused below is
    // therefore due to the edition alone.
    writeFtgIni("Edition=3\r\n"); // Admin 500 has no orders
    EXPECT_EQ(data(kOrder), nullptr);
    EXPECT_EQ(data(4), nullptr); // nor offers
    EXPECT_NE(data(kKunder), nullptr);
    ASSERT_EQ(api().AdkGetAdmSizeEx(&code, &p, 50).lRc, 0);
    EXPECT_EQ(code, adkcat::apAdmin500);
    EXPECT_STREQ(buf.data(), "Visma Administration 500");
}

// A settings file put in the place of the company's own, of the same size
// and change time, is another file: the library reads it again.
TEST_F(AdkLibraryTest, SettingsFileReplacedUnderTheSameTimeAndSizeIsReadAgain)
{
    // "Edition=1" and "Edition=3" have the same length, which is what makes the two files equal in
    // size. The data() call below has the library read the first one.
    writeFtgIni("Edition=1\r\n");
    EXPECT_NE(data(kOrder), nullptr);
    const QString ftg = m_company + QStringLiteral("/Ftg.ini");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(ftg).constData(), &before), 0);
    const QString next = m_company + QStringLiteral("/Ftg.ini.ny");
    kvltest::writeFile(next, "[Company]\r\nName=Test AB\r\n[Simulator]\r\nEdition=3\r\n");
    // Access time first, then modification time, as utimensat expects them, with the nanoseconds
    // carried over. This goes before the rename, so the file already has the old times when it
    // appears under the library's path.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(next).constData(), times, 0), 0);
    // A rename puts another file under the same name, where writing into the old file would have
    // kept its identity.
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(ftg).constData()), 0);
    EXPECT_EQ(data(kOrder), nullptr); // Admin 500 has no orders
}

TEST_F(AdkLibraryTest, SettingsTableHasOneRecordWithModuleSwitches)
{
    void *prm = data(kInstallningar);
    // Nothing was added by the test: a new company already has its settings record. A second one
    // is refused below as a duplicate with 108.
    ASSERT_EQ(api().AdkFirst(prm).lRc, 0);
    EXPECT_EQ(api().AdkNext(prm).lRc, ADK_ERR_END_OF_TABLE);
    EXPECT_EQ(api().AdkAdd(data(kInstallningar)).lRc, 108);
    for (int module = 0; module < adkcat::kActiveModuleCount; ++module) {
        // Starts at -1, so neither on nor off can be read from a call that wrote nothing.
        int32_t on = -1;
        EXPECT_EQ(api().AdkGetBool(prm, adkcat::moduleSettingsField(module), &on).lRc, 0);
        EXPECT_EQ(on, 1) << adkcat::moduleName(module); // a new company has every module on
    }
    api().AdkSetBool(prm, 42, 0);
    ASSERT_EQ(api().AdkUpdate(prm).lRc, 0);
    void *again = data(kInstallningar);
    // No key is set; with a single record in the table the find reaches it anyway.
    ASSERT_EQ(api().AdkFind(again).lRc, 0);
    // Starts at 1, so the expected 0 has to come from the library.
    int32_t on = 1;
    api().AdkGetBool(again, 42, &on);
    EXPECT_EQ(on, 0);
}

TEST_F(AdkLibraryTest, DatesCrossAsDateNumbers)
{
    int32_t n = 0;
    ASSERT_EQ(api().AdkDateToLong("2019-03-07", &n).lRc, 0);
    std::vector<char> buf(201);
    char *p = buf.data();
    ASSERT_EQ(api().AdkLongToDate(n, &p, 200).lRc, 0);
    EXPECT_STREQ(buf.data(), "2019-03-07");
    // A day that does not exist is refused and not moved on into March.
    EXPECT_EQ(api().AdkDateToLong("2019-02-30", &n).lRc, ADK_ERR_DATE_CONVERSION);
    EXPECT_EQ(api().AdkDateToLong("1899-12-30", &n).lRc, 0);
    EXPECT_EQ(n, 0); // the client's empty date

    int32_t dt = 0;
    // Date-times count seconds from the start of 1970, so one minute past midnight is 60.
    ASSERT_EQ(api().AdkDateTimeToLong("1970-01-01 00:01:00", &dt).lRc, 0);
    EXPECT_EQ(dt, 60); // seconds, as a file-based company's SQL reads them
    ASSERT_EQ(api().AdkDateTimeToLong("2024-01-01 12:00:00", &dt).lRc, 0);
    ASSERT_EQ(api().AdkLongToDateTime(dt, &p, 200).lRc, 0);
    EXPECT_STREQ(buf.data(), "2024-01-01 12:00:00");

    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    void *order = data(kOrder);
    api().AdkSetStr(order, 14, "K1");
    int32_t date = -1;
    // A date that is not set gives a code and also writes 0, so the caller's old value of -1 does
    // not survive.
    EXPECT_EQ(api().AdkGetDate(order, 8, &date).lRc, ADK_ERR_NO_DATE);
    EXPECT_EQ(date, 0);
    api().AdkDateToLong("2019-03-07", &n);
    ASSERT_EQ(api().AdkSetDate(order, 8, n).lRc, 0);
    // The value is refused when it is set, so the valid date from the call before stays and is
    // what AdkAdd stores.
    EXPECT_EQ(api().AdkSetDate(order, 8, 20191340).lRc, ADK_ERR_DATE_CONVERSION);
    ASSERT_EQ(api().AdkAdd(order).lRc, 0);
    EXPECT_EQ(api().AdkGetDate(order, 8, &date).lRc, 0);
    EXPECT_EQ(date, n);
    // The change time is set by the write, as a date-time number.
    int32_t stamp = 0;
    ASSERT_EQ(api().AdkGetDate(order, 137, &stamp).lRc, 0);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The stamp counts local clock time as if it were UTC. In a zone one hour ahead it is 3600
    // higher than time(), which is why the offset is added. The margin of 5 seconds allows for the
    // time between the write and this check.
    EXPECT_NEAR(stamp, static_cast<double>(now + local.tm_gmtoff), 5);
    // Searching by change time: the read-only field is the search key.
    void *byTime = data(kOrder);
    api().AdkSetSortOrder(byTime, sortId(adkcat::asTidstampel));
    // The find takes the first record at or after the key. A key one minute before the stamp
    // reaches the order; a key one hour after it, set further down, has nothing behind it.
    ASSERT_EQ(api().AdkSetDate(byTime, 137, stamp - 60).lRc, 0);
    ASSERT_EQ(api().AdkFind(byTime).lRc, 0);
    EXPECT_EQ(number(byTime, 0), number(order, 0));
    api().AdkSetDate(byTime, 137, stamp + 3600);
    EXPECT_EQ(api().AdkFind(byTime).lRc, ADK_ERR_NOT_FOUND);
    api().AdkSetDate(order, 8, 0); // no date
    ASSERT_EQ(api().AdkUpdate(order).lRc, 0);
    // Writing 0 clears the date, so reading answers as it did before a date was set.
    EXPECT_EQ(api().AdkGetDate(order, 8, &date).lRc, ADK_ERR_NO_DATE);
}

TEST_F(AdkLibraryTest, ViewsSeeWhatTheLibraryWrote)
{
    ASSERT_EQ(addCustomer("K1", "Kund \xC5").lRc, 0);
    ASSERT_EQ(addArticle("A1", "Artikel").lRc, 0);
    void *head = data(kOrder);
    ASSERT_EQ(addOrder(head, "K1", {"A1"}).lRc, 0);
    int32_t stamp = 0;
    api().AdkGetDate(head, 137, &stamp);

    // A second connection beside the library's own, opened read-only, while the company is still
    // open. It sees what AdkAdd has written without an AdkClose in between.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((m_company + QStringLiteral("/company.db")).toUtf8().constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "select doknr, doktyp, kundnr, timestamp from oof where doktyp = 'O'", -1, &st, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_double(st, 0), number(head, 0));
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), "O");
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 2)), "K1");
    EXPECT_EQ(sqlite3_column_int64(st, 3), stamp);
    // One order was added, so there is no second row of type 'O'.
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "select kundnr, namn from kund", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Texts cross the C functions as Windows-1252 and are stored as UTF-8: Å goes in as the byte
    // C5 and is stored as the two bytes C3 85.
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), "Kund \xC3\x85"); // UTF-8 in the store
    sqlite3_finalize(st);
    // Preparing is enough here: SQLite looks up the view and its columns at that point, so a
    // missing one fails without any rows being needed.
    for (const char *sql : {"select artnr, timestamp from art", "select levnr, timestamp from lev",
                            "select kontaktid, kontaktnr from kontakt", "select doknr from avtal",
                            "select artnr, levartnr, levnr from inkpris"}) {
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
        // A failed prepare leaves a null statement, which sqlite3_finalize accepts, so the loop
        // can go on to the next query.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

TEST_F(AdkLibraryTest, PriceAndVatLookUps)
{
    ASSERT_EQ(addArticle("A1", "Kaffe").lRc, 0);
    void *art = data(kArtiklar);
    api().AdkSetStr(art, 0, "A1");
    ASSERT_EQ(api().AdkFind(art).lRc, 0);
    // Code 2 is the 12 % rate. Field 9 gets 50, a value none of the expected prices is built on,
    // because the customer's price list decides below.
    api().AdkSetStr(art, 11, "2");
    api().AdkSetDouble(art, 9, 50);
    ASSERT_EQ(api().AdkUpdate(art).lRc, 0);
    void *c = data(kKunder);
    api().AdkSetStr(c, 0, "K1");
    // Field 43 ties the customer to price list B, and field 21 is a discount of 10 %.
    api().AdkSetStr(c, 43, "B");
    api().AdkSetDouble(c, 21, 10);
    ASSERT_EQ(api().AdkAdd(c).lRc, 0);
    // List B has two steps for the article: 40 from quantity 0 and 30 from quantity 10.
    for (double qty : {0.0, 10.0}) {
        void *p = data(kForsaljningspriser);
        api().AdkSetStr(p, 0, "B");
        api().AdkSetStr(p, 1, "A1");
        api().AdkSetDouble(p, 2, qty);
        api().AdkSetDouble(p, 3, qty == 0 ? 40 : 30);
        ASSERT_EQ(api().AdkAdd(p).lRc, 0);
    }
    double vat = 0, price = 0;
    ASSERT_EQ(api().AdkGetVatpercentOnArticle("A1", &vat).lRc, 0);
    EXPECT_EQ(vat, 12);
    EXPECT_EQ(api().AdkGetVatpercentOnArticle("A9", &vat).lRc, ADK_ERR_NOT_FOUND);
    // Quantity 5 has not reached the step at 10, so the price is 40. With the switches at 0
    // neither discount nor VAT is counted in.
    ASSERT_EQ(api().AdkGetCustomerPrice("K1", "A1", 5, 0, 0, 0, 0, &price).lRc, 0);
    EXPECT_EQ(price, 40);
    ASSERT_EQ(api().AdkGetCustomerPrice("K1", "A1", 12, 1, 0, 1, 0, &price).lRc, 0);
    // Quantity 12 is past the step, so the price starts at 30. Less 10 % it is 27, and with 12 %
    // VAT 30.24. The product is not exact in binary, hence the tolerance.
    EXPECT_NEAR(price, 30 * 0.9 * 1.12, 1e-9);
    EXPECT_EQ(api().AdkGetCustomerPrice("K9", "A1", 1, 0, 0, 0, 0, &price).lRc, ADK_ERR_NOT_FOUND);
}

TEST_F(AdkLibraryTest, HandlesAreCheckedAndTheCompanyMustExist)
{
    int bogus = 0;
    // The address of a local variable is no handle the library has given out, and null is none
    // either; both are answered with 101.
    EXPECT_EQ(api().AdkFirst(&bogus).lRc, 101);
    EXPECT_EQ(api().AdkSetStr(nullptr, 0, "x").lRc, 101);
    // Made directly and not through data(), because the test frees it itself.
    void *d = api().AdkCreateData(kKunder);
    ASSERT_EQ(api().AdkDeleteStruct(d).lRc, 0);
    EXPECT_EQ(api().AdkDeleteStruct(d).lRc, 101); // freed twice
    EXPECT_EQ(api().AdkCreateData(9999), nullptr);

    api().AdkClose();
    EXPECT_EQ(api().AdkCreateData(kKunder), nullptr);
    const QString empty = kvltest::makeTempDir(QStringLiteral("empty"));
    EXPECT_EQ(api().AdkOpen("", empty.toLocal8Bit().constData()).lRc, 116); // no company there
    // A refused open must leave the folder as it was, or the next attempt would find a database
    // there.
    EXPECT_FALSE(QFile::exists(empty + QStringLiteral("/company.db")));
    EXPECT_EQ(api().AdkOpen("/no/such/folder", m_company.toLocal8Bit().constData()).lRc, 77);
    EXPECT_EQ(api().AdkOpen2("", m_company.toLocal8Bit().constData(), "anna", "hemligt").lRc, 0);
    api().AdkClose();
    // A company database made for another layout is not opened.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((m_company + QStringLiteral("/company.db")).toUtf8().constData(), &db), SQLITE_OK);
    // The layout mark is a row in the database's own sim_meta table. It is changed while the
    // company is closed, and the next AdkOpen compares it and answers 76.
    ASSERT_EQ(sqlite3_exec(db, "update sim_meta set value = '0:0' where key = 'schema'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(api().AdkOpen("", m_company.toLocal8Bit().constData()).lRc, 76);
    int32_t major = 0, minor = 0;
    // The version can be asked for without an open company; the last AdkOpen was refused.
    api().AdkGetVersion(&major, &minor);
    EXPECT_EQ(major, 19);
    EXPECT_EQ(minor, 30);
}

TEST_F(AdkLibraryTest, EveryWalkAfterADeleteIsDefined)
{
    // Customers 1, 2, 3 with names C, A, B: by number 1 2 3, by name 2 3 1.
    struct Case {
        // The first three letters also serve as the prefix of the customer numbers in the case.
        const char *what;
        int sortBefore; // -1: insertion order
        int start;      // how many AdkNext after AdkFirst
        int sortAfter;  // set after the delete; -2: none
        bool forwards;
        const char *expected; // the customer reached, "" for the end code
    };
    const int byNumber = sortId(adkcat::asKundnr), byName = sortId(adkcat::asKundNamn);
    // After a delete the structure keeps its place by the keys of the deleted record, also in a
    // sort order chosen later. The first case deletes 2 and goes on by number to 3. The second
    // deletes 1, whose name C is the last by name, so nothing follows; backwards from there comes
    // B, customer 3. The last deletes 2, first by name, and the next in insertion order is 3.
    const Case cases[] = {
        {"insertion order, then by number", -1, 1, byNumber, true, "3"},
        {"insertion order, then by name, past the end", -1, 0, byName, true, ""},
        {"insertion order, then by name, backwards", -1, 0, byName, false, "3"},
        {"by number, the last one", byNumber, 2, -2, true, ""},
        {"by number, the last one, backwards", byNumber, 2, -2, false, "2"},
        {"by number, the first one, backwards", byNumber, 0, -2, false, ""},
        {"by name, then insertion order", byName, 0, -1, true, "3"},
    };
    for (const Case &c : cases) {
        // Gives numbers such as "ins1" to "ins3". The three numbers of a case share the prefix, so
        // their order is that of the last digit.
        const std::string p = std::string(c.what).substr(0, 3);
        ASSERT_EQ(addCustomer((p + "1").c_str(), "C").lRc, 0);
        ASSERT_EQ(addCustomer((p + "2").c_str(), "A").lRc, 0);
        ASSERT_EQ(addCustomer((p + "3").c_str(), "B").lRc, 0);
        void *d = data(kKunder);
        api().AdkSetSortOrder(d, c.sortBefore);
        ASSERT_EQ(api().AdkFirst(d).lRc, 0) << c.what;
        for (int i = 0; i < c.start; ++i)
            ASSERT_EQ(api().AdkNext(d).lRc, 0) << c.what;
        ASSERT_EQ(api().AdkDelete(d).lRc, 0) << c.what;
        if (c.sortAfter != -2) {
            // The sort order changes after the record is gone, so the new place cannot be taken
            // from the table and has to come from what the structure still holds.
            ASSERT_EQ(api().AdkSetSortOrder(d, c.sortAfter).lRc, 0) << c.what;
        }
        const AdkErrorRec e = c.forwards ? api().AdkNext(d) : api().AdkPrevious(d);
        if (*c.expected) {
            EXPECT_EQ(e.lRc, 0) << c.what;
            EXPECT_EQ(getStr(d, 0), p + c.expected) << c.what;
        } else {
            EXPECT_EQ(e.lRc, c.forwards ? ADK_ERR_END_OF_TABLE : ADK_ERR_START_OF_TABLE) << c.what;
        }
        // The next case starts on an empty table.
        void *all = data(kKunder);
        // Starts from AdkFirst each time, as the record it found is then deleted. The loop ends
        // when the table is empty and AdkFirst answers with a code.
        while (api().AdkFirst(all).lRc == 0)
            ASSERT_EQ(api().AdkDelete(all).lRc, 0);
    }
}

TEST_F(AdkLibraryTest, FreeCategoryCodesAndMembersHaveNamedFields)
{
    constexpr int kFriKategori1 = 40, kFriKategori10 = 49, kMedlemmar = 50;
    writeFtgIni("Edition=4\r\n"); // the tables of the association edition
    // The first and the last of the ten category tables, 40 to 49, stand for those between.
    for (int table : {kFriKategori1, kFriKategori10}) {
        EXPECT_EQ(fieldName(table, 0), "kod");
        EXPECT_EQ(fieldName(table, 1), "benamning");
        void *d = data(table);
        ASSERT_NE(d, nullptr);
        int32_t type = 0, length = 0;
        api().AdkGetType(d, 0, &type);
        api().AdkGetLength(d, 0, &length);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(length, adkcat::kFreeCategoryCodeLength);
    }
    EXPECT_EQ(fieldName(kMedlemmar, 0), "medlemsnr");
    EXPECT_EQ(fieldName(kMedlemmar, 18), "frikategori1");
    EXPECT_EQ(fieldName(kMedlemmar, 27), "frikategori10");

    // Added out of order, so the walk below shows real sorting. The codes sort as text: R10 comes
    // before R2.
    for (const char *code : {"R10", "R1", "R2"}) {
        void *c = data(kFriKategori1);
        api().AdkSetStr(c, 0, code);
        api().AdkSetStr(c, 1, (std::string("R\xF6") + code).c_str());
        ASSERT_EQ(api().AdkAdd(c).lRc, 0) << code;
    }
    void *tooLong = data(kFriKategori1);
    // Eleven characters, more than the code field takes; the text is refused when it is set.
    EXPECT_EQ(api().AdkSetStr(tooLong, 0, "R123456789X").lRc, 106);
    void *found = data(kFriKategori1);
    api().AdkSetSortOrder(found, sortId(adkcat::asMedlemmarFrikategori1));
    api().AdkSetStr(found, 0, "r1");
    ASSERT_EQ(api().AdkFind(found).lRc, 0);
    EXPECT_EQ(getStr(found, 0), "R1");
    EXPECT_EQ(getStr(found, 1), "R\xF6R1");
    EXPECT_EQ(walk(kFriKategori1, sortId(adkcat::asMedlemmarFrikategori1)),
              (std::vector<std::string>{"R1", "R10", "R2"}));

    // A member carries the code in its free-category field and is found by it.
    void *m = data(kMedlemmar);
    // The code R10 was stored in the category table above, and field 18 is the member's first
    // category field.
    api().AdkSetStr(m, 0, "M1");
    api().AdkSetStr(m, 18, "R10");
    ASSERT_EQ(api().AdkAdd(m).lRc, 0);
    void *byCategory = data(kMedlemmar);
    // The same sort order that ran over the codes in the category table runs here over field 18 of
    // the members.
    api().AdkSetSortOrder(byCategory, sortId(adkcat::asMedlemmarFrikategori1));
    api().AdkSetStr(byCategory, 18, "R10");
    ASSERT_EQ(api().AdkFind(byCategory).lRc, 0);
    EXPECT_EQ(getStr(byCategory, 0), "M1");
    EXPECT_EQ(getStr(byCategory, 18), "R10");
}

TEST_F(AdkLibraryTest, TotalsThatAreNotFiniteAreRefused)
{
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    ASSERT_EQ(addArticle("A1", "Artikel").lRc, 0);
    struct Row {
        double quantity, price, amount;
    };
    struct Case {
        const char *what;
        std::vector<Row> rows;
        int table, field;
    };
    // 1e200 x 1e200 is 1e400, beyond what a double holds, so the row's amount in field 9 is
    // refused. In the second case each amount fits but the sum of 3.4e308 does not, and a field of
    // the head is named. In the third the amounts would cancel out to 0, but adding them in order
    // overflows on the way, and infinity does not come back.
    const Case cases[] = {
        {"a row of 1e200 x 1e200", {{1e200, 1e200, 0}}, kOrderrader, 9},
        {"rows whose sum overflows", {{1, 0, 1.7e308}, {1, 0, 1.7e308}}, kOrder, 99},
        {"opposite overflows", {{1, 0, 1.7e308}, {1, 0, 1.7e308}, {1, 0, -1.7e308}, {1, 0, -1.7e308}}, kOrder, 99},
    };
    // Builds a rows buffer and records it for TearDown, so the handle can go straight into
    // AdkSetData.
    auto rowsOf = [&](const std::vector<Row> &rows) {
        void *buf = api().AdkCreateDataRow(kOrderrader, static_cast<int>(rows.size()));
        m_structs.push_back(buf);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            void *row = api().AdkGetDataRow(buf, static_cast<int>(i));
            api().AdkSetStr(row, 0, "A1");
            api().AdkSetDouble(row, 2, rows[i].quantity);
            api().AdkSetDouble(row, 6, rows[i].price);
            api().AdkSetDouble(row, 9, rows[i].amount);
        }
        return buf;
    };
    void *stored = data(kOrder);
    ASSERT_EQ(addOrder(stored, "K1", {"A1"}).lRc, 0);
    // Remembered to show at the end that the refused updates left the stored order alone.
    const double total = number(stored, 100);
    for (const Case &c : cases) {
        void *head = data(kOrder);
        api().AdkSetStr(head, 14, "K1");
        api().AdkSetData(head, kOrderRows, rowsOf(c.rows));
        const AdkErrorRec added = api().AdkAdd(head);
        EXPECT_EQ(added.lRc, 119) << c.what;
        EXPECT_EQ(added.lDbTable, c.table) << c.what;
        EXPECT_EQ(added.lField, c.field) << c.what;
        // The same rows on the stored order: refused, and the order keeps its own.
        api().AdkSetData(stored, kOrderRows, rowsOf(c.rows));
        EXPECT_EQ(api().AdkUpdate(stored).lRc, 119) << c.what;
    }
    // One order is left, the one stored before the loop; no refused add has left a head behind.
    EXPECT_EQ(walk(kOrder, sortId(adkcat::asOrderNr)).size(), 1u);
    // Read through a new structure, since the one used in the loop was last given the refused
    // rows.
    void *again = data(kOrder);
    api().AdkSetSortOrder(again, sortId(adkcat::asOrderNr));
    ASSERT_EQ(api().AdkFirstEx(again, 1).lRc, 0);
    EXPECT_EQ(number(again, 100), total);
    EXPECT_EQ(number(again, kOrderRowCount), 1);
}

TEST_F(AdkLibraryTest, ABusyCompanyOpensAndReadsAndAWriteSaysWhy)
{
    ASSERT_EQ(addCustomer("K1", "Kund").lRc, 0);
    // The company is closed so that the timeout is in the settings file when AdkOpen runs again.
    api().AdkClose();
    writeFtgIni("BusyTimeout=100\r\n");
    // Another process holds the company's write lock.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((m_company + QStringLiteral("/company.db")).toUtf8().constData(), &other), SQLITE_OK);
    // Takes SQLite's write lock at once without changing anything. Other connections can still
    // read but not write until the ROLLBACK below, so opening and walking must get by without a
    // write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    ASSERT_EQ(api().AdkOpen("", m_company.toLocal8Bit().constData()).lRc, 0);
    EXPECT_EQ(walk(kKunder, sortId(adkcat::asKundnr)), std::vector<std::string>{"K1"});
    const AdkErrorRec busy = addCustomer("K2", "Kund 2");
    EXPECT_EQ(busy.lRc, 120);
    const std::string text = errorPart(busy, 0);
    // rfind with position 0 tests whether the text starts this way. The cause in SQLite's own
    // words follows in parentheses, and the next check looks for it.
    EXPECT_EQ(text.rfind("Fel i f\xF6retagets databas (", 0), 0u) << text;
    EXPECT_NE(text.find("database is locked"), std::string::npos) << text;

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(addCustomer("K2", "Kund 2").lRc, 0);
    // The write above went through, so there is no cause left to tell, and code 120 gives the
    // plain message without parentheses.
    EXPECT_EQ(errorPart(AdkErrorRec{120, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0}, 0), "Fel i f\xF6retagets databas");
}
