// The ERP table datasets against companies of the simulated ERP: fields,
// navigation and reading, writing heads with their rows, and the error rules.
#include "erp/adkdatabase.h"
#include "erp/adkdataset.h"
#include "erpcompany.h"
#include "logcapture.h"
#include "platform/win/datetime.h"
#include "platform/win/formatsettings.h"
#include "platform/win/inifile.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QStringList>

using erptest::ErpTest;

namespace {

std::string str(const QString &s) { return s.toStdString(); }

// A head dataset with its rows dataset on one database.
struct OrderSets {
    TAdkDataSet head;
    TAdkDataSet rows;
    explicit OrderSets(TAdkDatabase &db, TAdkTable table = atOrder)
    {
        head.SetName(QStringLiteral("Order"));
        rows.SetName(QStringLiteral("Orderrader"));
        head.SetDatabase(&db);
        rows.SetDatabase(&db);
        head.SetChildTable(&rows);
        head.SetAdkTable(table);
    }
    TField *h(int index) { return head.FieldByAdkIndex(index); }
    TField *r(int index) { return rows.FieldByAdkIndex(index); }
};

TAdkDataSet *openTable(TAdkDatabase &db, TAdkTable table, const QString &name, TAdkDataSet &ds,
                       TAdkSortOrder sortOrder = asIngen)
{
    ds.SetName(name);
    ds.SetDatabase(&db);
    ds.SetAdkTable(table);
    if (sortOrder != asIngen)
        ds.SetAdkSortOrder(sortOrder);
    return ds.MakeOpen() ? &ds : nullptr;
}

QStringList rowArticles(TAdkDataSet &rows)
{
    QStringList out;
    for (rows.First(); !rows.Eof(); rows.Next())
        out << rows.FieldByAdkIndex(0)->AsString();
    return out;
}

// Appends a new order for K1001 with three rows and returns its number.
int addOrderWithThreeRows(OrderSets &o)
{
    o.head.Append();
    o.h(14)->SetAsString(QStringLiteral("K1001"));
    o.h(27)->SetAsString(QStringLiteral("Anna Lind"));
    const struct {
        const char *article;
        double quantity;
        const char *text;
    } lines[] = {{"A100", 10, "Skruv"}, {"A200", 1, "Borrmaskin"}, {"A500", 2.3456, "Kabel till hallen"}};
    for (const auto &l : lines) {
        o.rows.Append();
        o.r(0)->SetAsString(QString::fromLatin1(l.article));
        o.r(2)->SetAsFloat(l.quantity);
        o.r(14)->SetAsString(QString::fromUtf8(l.text));
        o.rows.Post();
    }
    o.head.Post();
    // The ERP numbered the order on add; the row takes it back.
    o.head.RefreshAdkRow();
    return o.h(0)->AsInteger();
}

} // namespace

TEST_F(ErpTest, FieldsComeFromTheErp)
{
    auto db = makeDatabase();
    TAdkDataSet customers;
    customers.SetName(QStringLiteral("Kunder"));
    // Without a database no table can be set.
    EXPECT_THROW(customers.SetAdkTable(atKunder), EAdkVCLDatabaseNotAssigned);
    customers.SetDatabase(db.get());
    try {
        customers.FieldByAdkIndex(0);
        FAIL() << "a closed dataset gave a field";
    } catch (const Exception &e) {
        EXPECT_EQ(str(e.message()), "Kunder: TAdkDataSet är inte öppet");
    }
    customers.SetAdkTable(atKunder);
    ASSERT_TRUE(customers.MakeOpen());
    const TField *number = customers.FieldByAdkIndex(0);
    EXPECT_EQ(str(number->FieldName()), "kundnr");
    EXPECT_EQ(number->DataType(), ftString);
    // A key has room beyond the ERP's 16 characters, so that an over-long
    // key reaches the ERP and is refused; other texts have the ERP's length.
    EXPECT_GT(number->Size(), 16);
    EXPECT_EQ(customers.FieldByAdkIndex(3)->Size(), 50);
    EXPECT_EQ(str(number->DisplayLabel()), "Kundnr");
    // A field the ERP names not: one character, empty after every read.
    const TField *unnamed = customers.FieldByAdkIndex(12);
    EXPECT_EQ(str(unnamed->FieldName()), "unnamed12");
    EXPECT_EQ(unnamed->Size(), 1);
    EXPECT_EQ(customers.FieldByAdkIndex(21)->DataType(), ftFloat);
    ASSERT_NE(customers.TimeStampField(), nullptr);
    EXPECT_EQ(customers.TimeStampField()->Tag(), 94);
    EXPECT_EQ(customers.TimeStampField()->DataType(), ftDateTime);
    EXPECT_THROW(customers.FieldByAdkIndex(199), Exception);
    EXPECT_THROW(customers.SetAdkTable(atArtiklar), EAdkVCLTableOpen);
    EXPECT_EQ(customers.AdkTable(), atKunder);
    ASSERT_TRUE(customers.AdkNavFirst(false));
    EXPECT_TRUE(customers.FieldByAdkIndex(12)->IsNull());
    EXPECT_TRUE(customers.IsFieldReadOnly(94));
    EXPECT_FALSE(customers.IsFieldReadOnly(1));

    // A head's rows field has no field; the row count has.
    TAdkDataSet agreements;
    ASSERT_TRUE(openTable(*db, atAvtal, QStringLiteral("Avtal"), agreements));
    EXPECT_EQ(agreements.FindFieldByAdkIndex(82), nullptr);
    EXPECT_EQ(str(agreements.FieldByAdkIndex(83)->FieldName()), "ANTALRADER");
    // Rows datasets carry the change marks and the row number.
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    ASSERT_TRUE(o.rows.Active());
    EXPECT_NE(o.rows.FindField(QStringLiteral("ModifiedFields")), nullptr);
    EXPECT_EQ(o.rows.FindField(QStringLiteral("RowNumber"))->Tag(), -2);
    EXPECT_TRUE(o.rows.IsFieldReadOnly(31)); // the row number the ERP keeps
    EXPECT_FALSE(o.rows.IsFieldReadOnly(2));
}

TEST_F(ErpTest, TablesTheEditionLacksAreNotOpened)
{
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("Edition"), QStringLiteral("3"));
    auto db = makeDatabase();
    db->SetConnected(true);
    EXPECT_EQ(db->AdkProgram(), apAdmin500);
    TAdkDataSet orders;
    EXPECT_EQ(openTable(*db, atOrder, QStringLiteral("Order"), orders), nullptr);
    EXPECT_FALSE(orders.Active());
    EXPECT_EQ(orders.FieldCount(), 0);
    TAdkDataSet customers;
    EXPECT_NE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers), nullptr);

    // A table the library itself refuses: no structure, and the dataset says
    // which table it could not open.
    db->SetConnected(false);
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("Edition"), QStringLiteral("1"));
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("UnavailableTables"),
                         QStringLiteral("atProjekt"));
    TAdkDataSet projects;
    try {
        openTable(*db, atProjekt, QStringLiteral("Projekt"), projects);
        FAIL() << "the table opened";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral(
            "AdkVCL.CreateAdkStruct: Det gick inte att öppna tabellen \"Projekt\" (10). Det kan bero på att")))
            << str(e.message());
    }
    EXPECT_FALSE(projects.Active());
}

TEST_F(ErpTest, FetchAllReadsTheTableInSortOrder)
{
    auto db = makeDatabase();
    TAdkDataSet customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers));
    EXPECT_TRUE(customers.IsEmpty());
    customers.FetchAllNow(false);
    ASSERT_EQ(customers.RecordCount(), 4);
    customers.First();
    EXPECT_EQ(str(customers.FieldByAdkIndex(0)->AsString()), "K1001");
    customers.Next();
    EXPECT_EQ(str(customers.FieldByAdkIndex(1)->AsString()), "Åkessons Livs");
    EXPECT_FALSE(customers.FetchingAll());

    // Sorted by name.
    TAdkDataSet byName;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("KunderNamn"), byName, asKundNamn));
    EXPECT_EQ(byName.AdkSortOrder(), asKundNamn);
    byName.FetchAllNow(false);
    QStringList names;
    for (byName.First(); !byName.Eof(); byName.Next())
        names << byName.FieldByAdkIndex(1)->AsString();
    EXPECT_EQ(str(names.join(QLatin1Char('|'))),
              "Bergström Bygg AB|Nordic Office Supply AB|Åkessons Livs|Öhrlings Trädgård HB");

    // The settings table holds one row and is read on open; an empty table adds none.
    TAdkDataSet settings;
    ASSERT_TRUE(openTable(*db, atInstallningar, QStringLiteral("Installningar"), settings));
    EXPECT_EQ(settings.RecordCount(), 1);
    TAdkDataSet titles;
    ASSERT_TRUE(openTable(*db, atKontakttitlar, QStringLiteral("Titlar"), titles));
    titles.FetchAllNow(true);
    EXPECT_TRUE(titles.IsEmpty());
}

TEST_F(ErpTest, NavigationAppendsTheRecordsItReaches)
{
    auto db = makeDatabase();
    TAdkDataSet customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers));
    ASSERT_TRUE(customers.AdkNavFirst(false));
    ASSERT_TRUE(customers.AdkNavNext(false));
    ASSERT_TRUE(customers.AdkNavLast(false));
    EXPECT_FALSE(customers.AdkNavNext(false)); // the end is no error
    ASSERT_TRUE(customers.AdkNavPrior(false)); // inserted before the current row
    QStringList numbers;
    for (customers.First(); !customers.Eof(); customers.Next())
        numbers << customers.FieldByAdkIndex(0)->AsString();
    EXPECT_EQ(str(numbers.join(QLatin1Char(' '))), "K1001 K1002 K1003 K1004");
    try {
        customers.AdkNavigate(6, false);
        FAIL() << "operation 6 ran";
    } catch (const Exception &e) {
        EXPECT_EQ(str(e.message()), "Error 452: Okänd navigationsparameter: 6.");
    }
}

TEST_F(ErpTest, FindSearchesTheSortOrdersKey)
{
    auto db = makeDatabase();
    TAdkDataSet customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers));
    EXPECT_TRUE(customers.AdkNavFind(QStringLiteral("k1002"), true, false));
    EXPECT_EQ(str(customers.FieldByAdkIndex(1)->AsString()), "Åkessons Livs");
    // The search lands on the next key; only an exact search says so.
    EXPECT_TRUE(customers.AdkNavFind(QStringLiteral("K1002X"), false, false));
    EXPECT_EQ(str(customers.FieldByAdkIndex(0)->AsString()), "K1003");
    EXPECT_FALSE(customers.AdkNavFind(QStringLiteral("K1002X"), true, false));
    const int rows = customers.RecordCount();
    EXPECT_FALSE(customers.AdkNavFind(QStringLiteral("K9999"), false, false));
    EXPECT_EQ(customers.RecordCount(), rows); // a failed search adds nothing

    // A number key is read in the locale's format.
    TAdkDataSet orders;
    ASSERT_TRUE(openTable(*db, atOrder, QStringLiteral("Order"), orders));
    EXPECT_TRUE(orders.AdkNavFind(QStringLiteral("2"), true, false));
    EXPECT_EQ(str(orders.FieldByAdkIndex(14)->AsString()), "K1002");
    try {
        orders.AdkNavFind(QStringLiteral("två"), true, false);
        FAIL() << "a text was searched as a number";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral(
            "Ett fel uppstod när strukturen skulle fyllas med information inför sökningen:\r\n\r\nEtt fel uppstod "
            "när en text skulle konverteras till ett flyttal:\r\n\r\n")))
            << str(e.message());
    }

    // A Boolean key takes a yes-word.
    TAdkDataSet articles;
    ASSERT_TRUE(openTable(*db, atArtiklar, QStringLiteral("Artiklar"), articles));
    ASSERT_TRUE(articles.AdkNavFind(QStringLiteral("A200"), true, false));
    articles.Edit();
    articles.FieldByAdkIndex(71)->SetAsBoolean(true);
    articles.Post();
    articles.SetAdkSortOrder(asArtikelWebShop);
    EXPECT_TRUE(articles.AdkNavFind(QStringLiteral("Ja"), true, false));
    EXPECT_EQ(str(articles.FieldByAdkIndex(0)->AsString()), "A200");
}

TEST_F(ErpTest, FieldTextsFollowTheLocale)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
    ASSERT_EQ(o.rows.RecordCount(), 3);
    ASSERT_TRUE(o.rows.Locate(QStringLiteral("artnr"), QStringLiteral("A500")));
    EXPECT_EQ(str(o.r(6)->AsString()), "12,5"); // price under a decimal comma
    EXPECT_EQ(str(o.r(2)->AsString()), "150");  // quantity
    EXPECT_EQ(o.h(8)->DataType(), ftDate);
    EXPECT_EQ(o.h(8)->AsString().size(), 10); // yyyy-MM-dd
    EXPECT_EQ(o.h(8)->AsString().at(4), QLatin1Char('-'));
    EXPECT_TRUE(o.h(118)->IsNull()); // an empty date is no date
    EXPECT_EQ(str(o.h(6)->AsString()), "False");
    win::FormatSettings point = win::FormatSettings::current();
    const win::FormatSettings saved = point;
    point.decimalSeparator = QLatin1Char('.');
    win::FormatSettings::setCurrent(point);
    EXPECT_EQ(str(o.r(6)->AsString()), "12.5");
    win::FormatSettings::setCurrent(saved);
}

// A record just written read back in part: the fields asked take the ERP's
// values, the others keep what the row held; a later change writes only
// what it changed.
TEST_F(ErpTest, AWrittenHeadIsReadBackInPart)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    o.head.Append();
    o.h(14)->SetAsString(QStringLiteral("K1001"));
    o.h(27)->SetAsString(QStringLiteral("Anna Lind"));
    o.head.Post();
    ASSERT_NE(o.head.TimeStampField(), nullptr);
    o.head.RefreshAdkFields({0, 27, -1, 500});
    const QString number = o.h(0)->AsString();
    EXPECT_GT(number.toInt(), 0);
    EXPECT_EQ(o.h(27)->AsString(), QStringLiteral("Anna Lind"));
    EXPECT_TRUE(o.head.TimeStampField()->IsNull()); // not asked: the ERP's change time is not read
    EXPECT_FALSE(o.head.Modified());
    o.head.Edit();
    o.h(27)->SetAsString(QStringLiteral("Bo Ek"));
    o.head.Post();
    OrderSets again(*db);
    ASSERT_TRUE(again.head.MakeOpen());
    ASSERT_TRUE(again.head.AdkNavFind(number, true, true));
    EXPECT_EQ(again.h(27)->AsString(), QStringLiteral("Bo Ek"));
    EXPECT_EQ(again.h(14)->AsString(), QStringLiteral("K1001"));
    EXPECT_FALSE(again.head.TimeStampField()->IsNull());
}

TEST_F(ErpTest, OrderWithRowsIsWrittenChangedAndReadBack)
{
    int number = 0;
    {
        auto db = makeDatabase();
        OrderSets o(*db);
        ASSERT_TRUE(o.head.MakeOpen());
        number = addOrderWithThreeRows(o);
        ASSERT_GT(number, 2);
    }
    {
        auto db = makeDatabase();
        OrderSets o(*db);
        ASSERT_TRUE(o.head.MakeOpen());
        ASSERT_TRUE(o.head.AdkNavFind(QString::number(number), true, true));
        EXPECT_EQ(str(o.h(27)->AsString()), "Anna Lind");
        EXPECT_EQ(o.h(104)->AsInteger(), 3);
        ASSERT_EQ(str(rowArticles(o.rows).join(QLatin1Char(' '))), "A100 A200 A500");
        // The quantity took the decimals of the article's unit (m: 2).
        o.rows.Last();
        EXPECT_DOUBLE_EQ(o.r(2)->AsFloat(), 2.35);
        EXPECT_DOUBLE_EQ(o.r(6)->AsFloat(), 0); // no price was given
        // Change the second row, delete the first one, post the head.
        o.rows.First();
        o.rows.Next();
        o.rows.Edit();
        o.r(2)->SetAsFloat(7);
        o.r(6)->SetAsFloat(1395);
        o.rows.Post();
        o.rows.First();
        o.rows.DeleteChildRow();
        EXPECT_EQ(o.head.State(), dsEdit);
        EXPECT_EQ(o.h(104)->AsInteger(), 2);
        o.head.Post();
        EXPECT_FALSE(o.head.Modified());
    }
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    ASSERT_TRUE(o.head.AdkNavFind(QString::number(number), true, true));
    EXPECT_EQ(o.h(104)->AsInteger(), 2);
    ASSERT_EQ(str(rowArticles(o.rows).join(QLatin1Char(' '))), "A200 A500");
    o.rows.First();
    EXPECT_DOUBLE_EQ(o.r(2)->AsFloat(), 7);
    EXPECT_DOUBLE_EQ(o.r(6)->AsFloat(), 1395);
    EXPECT_EQ(str(o.r(14)->AsString()), "Borrmaskin");
    // The row nobody touched kept every field it had.
    o.rows.Next();
    EXPECT_DOUBLE_EQ(o.r(2)->AsFloat(), 2.35);
    EXPECT_EQ(str(o.r(14)->AsString()), "Kabel till hallen");
    EXPECT_DOUBLE_EQ(o.r(31)->AsFloat(), 2); // the ERP renumbered the rows
}

TEST_F(ErpTest, ANewHeadRecordStartsFromABlankStructure)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    const int number = addOrderWithThreeRows(o);
    ASSERT_TRUE(o.head.AdkNavFind(QString::number(number), true, true));
    QByteArray text;
    ASSERT_EQ(AdkGetStr(o.head.AdkStruct(), 27, text).lRc, 0);
    ASSERT_EQ(text, "Anna Lind");

    // A record begun shows no field of the one read before it, and what is
    // asked of the structure is answered for the table.
    o.head.Append();
    ASSERT_EQ(AdkGetStr(o.head.AdkStruct(), 27, text).lRc, 0);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(o.head.IsFieldReadOnly(27));
    EXPECT_TRUE(o.rows.IsFieldReadOnly(31));
    EXPECT_TRUE(o.rows.IsEmpty());
    o.h(27)->SetAsString(QStringLiteral("Avbruten"));
    o.head.Cancel();

    // Begun, cancelled, begun again: the record posted carries only what the
    // last one was given, and none of the record read first.
    o.head.Append();
    o.h(27)->SetAsString(QStringLiteral("Avbruten"));
    o.head.Cancel();
    o.head.Append();
    o.h(14)->SetAsString(QStringLiteral("K1001"));
    o.rows.Append();
    o.r(0)->SetAsString(QStringLiteral("A200"));
    o.r(2)->SetAsFloat(1);
    o.rows.Post();
    o.head.Post();
    o.head.RefreshAdkRow();
    const int added = o.h(0)->AsInteger();
    ASSERT_GT(added, number);
    ASSERT_TRUE(o.head.AdkNavFind(QString::number(added), true, true));
    EXPECT_EQ(str(o.h(27)->AsString()), "");
    EXPECT_EQ(o.h(104)->AsInteger(), 1);
    EXPECT_EQ(str(rowArticles(o.rows).join(QLatin1Char(' '))), "A200");
    // The first order is as it was written.
    ASSERT_TRUE(o.head.AdkNavFind(QString::number(number), true, true));
    EXPECT_EQ(str(o.h(27)->AsString()), "Anna Lind");
    EXPECT_EQ(str(rowArticles(o.rows).join(QLatin1Char(' '))), "A100 A200 A500");
}

TEST_F(ErpTest, HeadEditsAndRowDeletesWriteOnlyWhatChanged)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
    ASSERT_EQ(o.rows.RecordCount(), 3);
    // A head field alone: the rows are not rewritten.
    o.head.Edit();
    o.h(29)->SetAsString(QStringLiteral("Per Bergström"));
    o.head.Post();
    EXPECT_FALSE(AdkDataAssigned(o.rows.RowsStruct()));

    // A row deleted from the rows dataset reaches the ERP with the head's post.
    o.rows.First();
    o.rows.Delete();
    OrderSets second(*db);
    TAdkDataSet &other = second.head;
    TAdkDataSet &otherRows = second.rows;
    ASSERT_TRUE(other.MakeOpen());
    ASSERT_TRUE(other.AdkNavFind(QStringLiteral("1"), true, true));
    EXPECT_EQ(otherRows.RecordCount(), 3);
    EXPECT_EQ(str(other.FieldByAdkIndex(29)->AsString()), "Per Bergström");
    EXPECT_TRUE(o.head.Modified());
    o.head.Edit();
    o.head.Post();
    ASSERT_TRUE(other.AdkNavFind(QStringLiteral("1"), true, true));
    EXPECT_EQ(str(rowArticles(otherRows).join(QLatin1Char(' '))), "A200 A500");

    // Deleting a head deletes the ERP record found by its key.
    o.head.Delete();
    EXPECT_FALSE(other.AdkNavFind(QStringLiteral("1"), true, false));
    EXPECT_TRUE(other.AdkNavFind(QStringLiteral("2"), true, false));
}

TEST_F(ErpTest, AFailingPostStaysInEditAndLeavesTheErpAlone)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atOrder,update,120"));
    o.head.Edit();
    o.h(27)->SetAsString(QStringLiteral("Ny referens"));
    o.rows.First();
    o.rows.Edit();
    o.r(2)->SetAsFloat(99);
    o.rows.Post();
    try {
        o.head.Post();
        FAIL() << "the post went through";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Visma Integration felkod 120: "))) << str(e.message());
    }
    EXPECT_EQ(o.head.State(), dsEdit);
    EXPECT_EQ(str(o.h(27)->AsString()), "Ny referens");

    OrderSets control(*db);
    TAdkDataSet &check = control.head;
    TAdkDataSet &checkRows = control.rows;
    ASSERT_TRUE(check.MakeOpen());
    ASSERT_TRUE(check.AdkNavFind(QStringLiteral("1"), true, true));
    EXPECT_EQ(str(check.FieldByAdkIndex(27)->AsString()), "Anna Lind");
    EXPECT_DOUBLE_EQ(checkRows.FieldByAdkIndex(2)->AsFloat(), 20);

    // The hook fired once: the same post now goes through.
    o.head.Post();
    ASSERT_TRUE(check.AdkNavFind(QStringLiteral("1"), true, true));
    EXPECT_EQ(str(check.FieldByAdkIndex(27)->AsString()), "Ny referens");
    EXPECT_DOUBLE_EQ(checkRows.FieldByAdkIndex(2)->AsFloat(), 99);
}

TEST_F(ErpTest, AFieldErrorNamesTableFieldAndValue)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    o.head.Append();
    o.h(14)->SetAsString(QStringLiteral("K9999"));
    try {
        o.head.Post();
        FAIL() << "an order for an unknown customer was added";
    } catch (const Exception &e) {
        const QString table = o.head.GetAdkTableName();
        EXPECT_FALSE(table.isEmpty());
        EXPECT_EQ(str(e.message()),
                  str(QStringLiteral("Visma Integration felkod 109:  Kunden finns inte. Tabell \"%1\" "
                                     "Fält \"Kundnr\" (14) Värde \"K9999\"")
                          .arg(table)));
    }
    EXPECT_EQ(o.head.State(), dsInsert);

    // The dataset's own handler decides; the database's handler otherwise.
    QStringList seen;
    o.head.OnError = [&](QObject *sender, const QString &msg, bool &doRaise) {
        EXPECT_EQ(sender, &o.head);
        seen << msg;
        EXPECT_FALSE(doRaise);
    };
    EXPECT_NO_THROW(o.head.Post());
    EXPECT_EQ(seen.size(), 1);
    o.head.OnError = nullptr;
    TAdkDataSet *reportedBy = nullptr;
    db->OnDataSetError = [&](QObject *, TAdkDataSet *ds, const QString &, bool &doRaise) {
        reportedBy = ds;
        doRaise = false;
    };
    o.head.AdkErr() = AdkErrorRec{120, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0};
    o.head.HandleError();
    EXPECT_EQ(reportedBy, &o.head);
}

TEST_F(ErpTest, ReadErrorsAreIgnoredByRuleWritesAreReported)
{
    auto db = makeDatabase();
    db->SetIgnoredErrorsOnRead({bsBarCode, bsTaxReduction, bsCurrencyAndLanguage, bsBuildService});
    TAdkDataSet customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers));
    QStringList messages;
    customers.OnError = [&](QObject *, const QString &msg, bool &) { messages << msg; };
    const int codes[] = {209, 210, 379, 488, 522, 523};
    for (int code : codes) {
        customers.AdkErr() = AdkErrorRec{code, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0};
        customers.HandleError(rwUnknown);
    }
    EXPECT_TRUE(messages.isEmpty()) << str(messages.join(QLatin1Char('\n')));
    for (int code : codes) {
        customers.AdkErr() = AdkErrorRec{code, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0};
        customers.HandleError(rwWrite);
    }
    EXPECT_EQ(messages.size(), 6);
    // No date is never an error; required modules make their codes count.
    customers.AdkErr() = AdkErrorRec{103, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0};
    customers.HandleError(rwWrite);
    EXPECT_EQ(messages.size(), 6);
    db->SetIgnoredErrorsOnRead({});
    db->SetRequiredActiveModules({amBarcode});
    customers.AdkErr() = AdkErrorRec{210, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0};
    customers.HandleError(rwUnknown);
    EXPECT_EQ(messages.size(), 7);
}

TEST_F(ErpTest, AWriteNeverReachesANeighbouringRecord)
{
    auto db = makeDatabase();
    TAdkDataSet prices;
    ASSERT_TRUE(openTable(*db, atForsaljningspriser, QStringLiteral("Priser"), prices, asForsaljningspriserArtNr));
    prices.FetchAllNow(false);
    ASSERT_TRUE(
        prices.Locate(QStringLiteral("prislista;artnr"), QVariantList{QStringLiteral("B"), QStringLiteral("A300")}));
    const TBookmark b300 = prices.GetBookmark();

    // Someone else removes the price row this dataset shows.
    TAdkDataSet other;
    ASSERT_TRUE(openTable(*db, atForsaljningspriser, QStringLiteral("Priser2"), other, asForsaljningspriserArtNr));
    other.FetchAllNow(false);
    ASSERT_TRUE(
        other.Locate(QStringLiteral("prislista;artnr"), QVariantList{QStringLiteral("B"), QStringLiteral("A300")}));
    other.Delete();

    prices.GotoBookmark(b300);
    prices.Edit();
    prices.FieldByAdkIndex(3)->SetAsFloat(1);
    try {
        prices.Post();
        FAIL() << "a price was written";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Visma Integration felkod 115: "))) << str(e.message());
    }
    prices.Cancel();
    // Every other price is as it was.
    TAdkDataSet after;
    ASSERT_TRUE(openTable(*db, atForsaljningspriser, QStringLiteral("Priser3"), after));
    after.FetchAllNow(false);
    EXPECT_EQ(after.RecordCount(), prices.RecordCount() - 1);
    for (after.First(); !after.Eof(); after.Next())
        EXPECT_NE(after.FieldByAdkIndex(3)->AsFloat(), 1) << str(after.FieldByAdkIndex(1)->AsString());
}

TEST_F(ErpTest, ValueListsHoldEachTextOnce)
{
    auto db = makeDatabase();
    TAdkDataSet customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers));
    const char *cities[] = {"A", "b", "a", "B"};
    customers.FetchAllNow(false);
    int i = 0;
    for (customers.First(); !customers.Eof(); customers.Next()) {
        customers.Edit();
        customers.FieldByAdkIndex(7)->SetAsString(QString::fromLatin1(cities[i++]));
        customers.Post();
    }
    TAdkDataSet again;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder2"), again));
    again.FetchAllNow(false);
    EXPECT_EQ(str(GetAdkFieldValueList(again, 7).join(QLatin1Char(','))), "A,b");
    try {
        GetAdkFieldValueList(again, 12345);
        FAIL() << "a list of no field";
    } catch (const Exception &e) {
        EXPECT_EQ(str(e.message()), "Invalid fieldnumber");
    }
}

TEST_F(ErpTest, ADateTheErpRefusesIsReported)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    QStringList messages;
    o.head.OnError = [&](QObject *, const QString &msg, bool &) { messages << msg; };
    o.head.Append();
    o.h(14)->SetAsString(QStringLiteral("K1001"));
    o.h(8)->SetAsDateTime(win::FromQDate(QDate(10000, 1, 1)));
    o.head.Post();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Visma Integration felkod 208: "))) << str(messages.first());
    // Without a handler the post stops on it.
    o.head.OnError = nullptr;
    o.head.Append();
    o.h(14)->SetAsString(QStringLiteral("K1001"));
    o.h(8)->SetAsDateTime(win::FromQDate(QDate(10000, 1, 1)));
    EXPECT_THROW(o.head.Post(), Exception);
    EXPECT_EQ(o.head.State(), dsInsert);
    o.head.Cancel();
}

TEST_F(ErpTest, AnOverLongKeyIsRefusedAnOverLongTextIsCut)
{
    auto db = makeDatabase();
    TAdkDataSet customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers, asKundnr));
    const QString key16 = QStringLiteral("ABCDEFGHIJKLMNOP");
    const QString name60 = QString(60, QLatin1Char('n'));
    customers.Append();
    customers.FieldByAdkIndex(0)->SetAsString(key16);
    customers.FieldByAdkIndex(1)->SetAsString(name60); // a key of another sort order
    customers.FieldByAdkIndex(3)->SetAsString(name60); // a plain text
    customers.Post();
    EXPECT_EQ(customers.FieldByAdkIndex(1)->AsString().size(), 50);

    // A key sharing those 16 characters is another customer: refused, never the first one.
    QStringList messages;
    customers.OnError = [&](QObject *, const QString &msg, bool &) { messages << msg; };
    for (bool inserting : {true, false}) {
        if (inserting) {
            customers.Append();
        } else {
            ASSERT_TRUE(customers.AdkNavFind(key16, true, false));
            customers.Edit();
        }
        customers.FieldByAdkIndex(0)->SetAsString(key16 + QStringLiteral("2"));
        customers.FieldByAdkIndex(3)->SetAsString(QStringLiteral("Andra adressen"));
        customers.Post();
    }
    ASSERT_EQ(messages.size(), 2);
    for (const QString &m : messages)
        EXPECT_TRUE(m.startsWith(QStringLiteral("Visma Integration felkod 106: "))) << str(m);
    // The search for it finds nothing rather than the first customer.
    EXPECT_FALSE(customers.AdkNavFind(key16 + QStringLiteral("2"), false, false));
    EXPECT_EQ(messages.size(), 3);

    TAdkDataSet check;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder2"), check, asKundnr));
    ASSERT_TRUE(check.AdkNavFind(key16, true, false));
    EXPECT_EQ(str(check.FieldByAdkIndex(0)->AsString()), str(key16));
    EXPECT_EQ(str(check.FieldByAdkIndex(1)->AsString()), str(name60.left(50)));
    EXPECT_EQ(str(check.FieldByAdkIndex(3)->AsString()), str(name60.left(50)));
    EXPECT_THROW(check.AdkNavFind(key16 + QStringLiteral("2"), true, false), Exception);
}

TEST_F(ErpTest, PartialReadingReadsWhatIsLeftOutWhenAskedAndEndsWhole)
{
    auto db = makeDatabase();
    OrderSets o(*db);
    ASSERT_TRUE(o.head.MakeOpen());
    // A whole read of order 1, to compare with.
    ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
    const QString reference = o.h(27)->AsString();
    const QString customer = o.h(14)->AsString();
    ASSERT_FALSE(reference.isEmpty());
    QStringList texts;
    QList<double> quantities;
    for (o.rows.First(); !o.rows.Eof(); o.rows.Next()) {
        texts << o.r(14)->AsString();
        quantities << o.r(2)->AsFloat();
    }
    ASSERT_EQ(quantities.size(), 3);
    ASSERT_NE(quantities[1], 0);

    {
        o.head.EmptyDataSet();
        TAdkDataSet::PartialReadScope head(o.head, {14});
        TAdkDataSet::PartialReadScope rows(o.rows, {0});
        ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
        EXPECT_EQ(str(o.h(14)->AsString()), str(customer));
        EXPECT_EQ(o.h(0)->AsInteger(), 1); // the key is always read
        EXPECT_TRUE(o.h(27)->IsNull());
        EXPECT_TRUE(o.head.PartlyRead());
        ASSERT_EQ(o.rows.RecordCount(), 3);
        o.rows.First();
        o.rows.Next();
        EXPECT_FALSE(o.r(0)->IsNull());
        EXPECT_TRUE(o.r(2)->IsNull());
        // Asked for in the middle of the rows: read, and the position stays.
        EXPECT_DOUBLE_EQ(o.rows.ReadFieldByAdkIndex(2)->AsFloat(), quantities[1]);
        EXPECT_EQ(o.rows.RecNo(), 2);
        EXPECT_FALSE(o.rows.PartlyRead());
        EXPECT_EQ(str(o.r(14)->AsString()), str(texts[1]));
        // A partly read head is never written.
        o.head.Edit();
        o.h(29)->SetAsString(QStringLiteral("Skrivs inte"));
        EXPECT_THROW(o.head.Post(), Exception);
        o.head.Cancel();
        EXPECT_EQ(str(o.head.ReadFieldByAdkIndex(27)->AsString()), str(reference));
        EXPECT_FALSE(o.head.PartlyRead());
    }

    {
        // Nothing asked: the scope's end reads head and rows again whole.
        o.head.EmptyDataSet();
        TAdkDataSet::PartialReadScope head(o.head, {});
        TAdkDataSet::PartialReadScope rows(o.rows, {});
        ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
        EXPECT_TRUE(o.h(27)->IsNull());
        EXPECT_TRUE(o.r(14)->IsNull());
    }
    EXPECT_FALSE(o.head.PartlyRead());
    EXPECT_FALSE(o.rows.PartlyRead());
    EXPECT_EQ(str(o.h(27)->AsString()), str(reference));
    QStringList after;
    for (o.rows.First(); !o.rows.Eof(); o.rows.Next())
        after << o.r(14)->AsString();
    EXPECT_EQ(str(after.join(QLatin1Char('|'))), str(texts.join(QLatin1Char('|'))));
    // Whole again, the head is written and keeps what it had.
    o.head.Edit();
    o.h(29)->SetAsString(QStringLiteral("Per Bergström"));
    o.head.Post();
    OrderSets control(*db);
    ASSERT_TRUE(control.head.MakeOpen());
    ASSERT_TRUE(control.head.AdkNavFind(QStringLiteral("1"), true, true));
    EXPECT_EQ(str(control.h(29)->AsString()), "Per Bergström");
    EXPECT_EQ(str(control.h(27)->AsString()), str(reference));
    EXPECT_EQ(control.rows.RecordCount(), 3);
    EXPECT_EQ(str(control.rows.FieldByAdkIndex(14)->AsString()), str(texts[0]));

    {
        // Another sort order while reading partly: what was read is read
        // whole, and the records read next carry the new order's key.
        o.head.EmptyDataSet();
        TAdkDataSet::PartialReadScope again(o.head, {14});
        ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("1"), true, true));
        EXPECT_TRUE(o.h(27)->IsNull());
        o.head.SetAdkSortOrder(asLeveransDatum);
        EXPECT_FALSE(o.head.PartlyRead());
        EXPECT_EQ(str(o.h(27)->AsString()), str(reference));
        o.head.EmptyDataSet();
        ASSERT_TRUE(o.head.AdkNavFirst(false));
        EXPECT_TRUE(o.head.PartlyRead());
        EXPECT_TRUE(o.h(27)->IsNull());
        EXPECT_FALSE(o.h(9)->IsNull()); // the delivery date, the new order's key
        o.head.SetAdkSortOrder(asOrderNr);
    }

    // A record removed from the ERP meanwhile cannot be read whole: asking
    // for a left-out field raises, and no partly read row stays.
    o.head.EmptyDataSet();
    TAdkDataSet::PartialReadScope scope(o.head, {14});
    ASSERT_TRUE(o.head.AdkNavFind(QStringLiteral("2"), true, true));
    ASSERT_TRUE(control.head.AdkNavFind(QStringLiteral("2"), true, true));
    control.head.Delete();
    EXPECT_THROW(o.head.ReadFieldByAdkIndex(27), Exception);
    EXPECT_FALSE(o.head.PartlyRead());
    EXPECT_EQ(o.head.RecordCount(), 0);
}

namespace {

// A customer dataset whose ERP refuses the name order: setting it fails.
class RefusingNameOrder : public TAdkDataSet {
protected:
    int GetAdkSortOrderId(TAdkSortOrder sortOrder) const override
    {
        return sortOrder == asKundNamn ? 9999 : TAdkDataSet::GetAdkSortOrderId(sortOrder);
    }
};

} // namespace

TEST_F(ErpTest, ASortOrderThatCannotBeSetBackIsLogged)
{
    auto db = makeDatabase();
    RefusingNameOrder customers;
    ASSERT_TRUE(openTable(*db, atKunder, QStringLiteral("Kunder"), customers));
    EXPECT_ANY_THROW(customers.SetAdkSortOrder(asKundNamn));
    const LogCapture log;
    customers.restoreSortOrder(asKundNamn); // at a scope's end: never raises
    EXPECT_TRUE(log.text().startsWith(QStringLiteral("ERROR|Kunder: sorteringsordningen kunde inte återställas: ")))
        << str(log.text());
    customers.restoreSortOrder(asKundnr);
    EXPECT_EQ(customers.AdkSortOrder(), asKundnr);
    EXPECT_EQ(log.lines().size(), 1);
}
