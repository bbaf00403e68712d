// The shared import mechanics against a company of the simulated ERP:
// existence options, finders, field mapping, references and the run frame.
#include "import/documentrows.h"
#include "import/importmechanics.h"
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

#include <QFile>

using namespace importframe;

namespace {

// Works like the fixture above, but with the constants read from a file, so that whole ERP records
// can be mapped.
class Mechanics : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        if (HasFatalFailure())
            return;
        // One constants row per line. Empty parts are skipped, so a line break at the end of the
        // file does not become a row.
        QFile f(kvltest::fixture(QStringLiteral("import/constants.table")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        addConstants(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    }
    // Mode 0 searches the customers by sort order and mode 1 by the SQL text. The finder only
    // points to the dataset and the query, which belong to the fixture's objects and are shared
    // between searches.
    TFinder customerFinder(int mode, const QString &sqlText = QString())
    {
        TFinder f;
        f.mode = mode;
        f.dataset = dm->AdkKunder;
        f.sortOrder = asKundnr;
        f.restoreSortOrder = asKundnr;
        f.sql = sqlText;
        f.resultColumn = QStringLiteral("kundnr");
        f.query = &imp->qArtikelUrval();
        return f;
    }
};

// Gives the text of the exception, or a marker when none came. The marker keeps "no exception"
// apart from an exception with an empty text.
QString raised(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<nothing>");
}

TEST_F(Mechanics, ExistenceOptionMatrix)
{
    // The cases below refer to these children by index, from 0 to 7. K1001 exists in the ERP and
    // K9999 does not. The last three have no key, a blank key and a key that is never registered.
    ASSERT_TRUE(
        load("<r><customers>"
             "<c key='K1001'/><c key='K9999'/><c key=' K1001 ' option='AutoCreate'/><c key='K1001' option='noedit'/>"
             "<c key='K9999' option='noedit'/><c/><c key='  '/><c key='okänd'/>"
             "</customers></r>"));
    const xml::XmlNode section = Section(imp->XMLDocument1, QStringLiteral("customers"));
    // Rows with an error text leave the action at its default, as it is not compared when the step
    // raises.
    struct Case {
        int node;
        const char *option; // registered option
        int onExist, onNotExist;
        TRegisterAction action;
        const char *error;  // raised text; nullptr: none
        const char *number; // ERP number in the key row afterwards
    } cases[] = {
        {0, "", 0, 0, TRegisterAction::Write, nullptr, "K1001"},
        {0, "", 1, 0, TRegisterAction::Skip, nullptr, "K1001"},
        {0, "", 2, 0, {}, "Kund existerar redan K1001", "K1001"},
        {0, "", 3, 0, {}, "Ogiltligt alternativ", "K1001"},
        {1, "", 0, 0, TRegisterAction::Write, nullptr, ""},
        {1, "", 2, 1, TRegisterAction::Skip, nullptr, ""},
        {1, "", 0, 2, {}, "Kund existerar inte K9999", ""},
        {1, "", 0, -1, {}, "Ogiltligt alternativ", ""},
        // autocreate is not searched: it counts as not found.
        {2, "autocreate", 2, 0, TRegisterAction::Write, nullptr, ""},
        {2, "autocreate", 0, 1, TRegisterAction::Skip, nullptr, ""},
        {2, "autocreate", 0, 2, {}, "Kund existerar inte K1001", ""},
        // noedit writes nothing but makes the number known when found.
        {3, "noedit", 0, 0, TRegisterAction::ResolveOnly, nullptr, "K1001"},
        {4, "noedit", 0, 0, TRegisterAction::ResolveOnly, nullptr, ""},
        {4, "noedit", 0, 1, TRegisterAction::Skip, nullptr, ""},
        {5, "", 0, 0, {}, "Fanns ingen nyckel på denna kund, omöjligt scenario om ingen modifierat trädet", ""},
        {6, "", 0, 0, {}, "Nyckeln för kunden är tom!", ""},
        {7, "", 0, 0, {}, "Kunde inte hitta kund med nyckel [okänd]bland registrerade nycklar", ""},
    };
    // Traced for {1, "", 2, 1}: K9999 is not found, so the 2 for existing records is never looked
    // at and the 1 for missing ones gives Skip. With {0, "", 2, 0} the search finds K1001 and the
    // same 2 raises.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "node " << c.node << " exist " << c.onExist << " not " << c.onNotExist);
        // Several cases use the same node. Without emptying the table, a number stored by an
        // earlier case could pass for the result of this one.
        imp->ValidCustomerKyes->EmptyDataSet();
        const xml::XmlNode node = section.child(c.node);
        // The key is registered trimmed and the option in lower case, which is why 'AutoCreate' in
        // the file is expected as "autocreate" in the step.
        if (c.node < 5)
            keytable::Register(*imp->ValidCustomerKyes, node.attribute(QStringLiteral("key")).trimmed(),
                               node.attribute(QStringLiteral("option")).toLower());
        TRegisterKind kind;
        kind.keyTable = imp->ValidCustomerKyes;
        kind.noKeyText =
            QStringLiteral("Fanns ingen nyckel på denna kund, omöjligt scenario om ingen modifierat trädet");
        kind.emptyKeyText = QStringLiteral("Nyckeln för kunden är tom!");
        // The text is completed with the key and a fixed ending, so the bracket is left open here.
        // The exists texts are followed directly by the key.
        kind.notRegisteredText = QStringLiteral("Kunde inte hitta kund med nyckel [");
        kind.eventText = QStringLiteral("Kund/nyckel : ");
        kind.onExist = c.onExist;
        kind.onDoesNotExist = c.onNotExist;
        kind.existsText = QStringLiteral("Kund existerar redan ");
        kind.doesNotExistText = QStringLiteral("Kund existerar inte ");
        // The search stores the number in the key row itself. That is why K1001 is known
        // afterwards even when the step then skips the record or raises.
        kind.search = [&](const QString &key, const xml::XmlNode &) {
            const TFindResult r = Find(customerFinder(0), key);
            if (r.found)
                imp->StoreVismaKeyValue(*imp->ValidCustomerKyes, key, r.number, QString());
            return r.found;
        };
        QString error;
        TRegisterStep step;
        try {
            step = PrepareRegisterRecord(rec, kind, node);
        } catch (const Exception &e) {
            error = e.message();
        }
        if (c.error) {
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        } else {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(step.action, c.action);
            EXPECT_EQ(step.option, QString::fromUtf8(c.option));
        }
        // The last three nodes have no row in the key table to read a number from.
        if (c.node < 5) {
            EXPECT_EQ(keytable::VismaValue(*imp->ValidCustomerKyes, node.attribute(QStringLiteral("key")).trimmed()),
                      QString::fromUtf8(c.number));
        }
        // The register search leaves the kind's own sort order.
        EXPECT_EQ(dm->AdkKunder->AdkSortOrder(), asKundnr);
    }
}

// Which keys a numeric sort order can search for: digits, with white space
// around them, and nothing else.
TEST_F(Mechanics, OnlyDigitsFitANumericSortOrder)
{
    // The keys are UTF-16 literals so that the no-break space and the Arabic-Indic digits arrive
    // exactly as written. Neither fits: only plain digits count, and only ordinary white space may
    // surround them.
    struct Case {
        const char16_t *key;
        bool fits;
    } cases[] = {{u"1001", true},   {u" 12\t", true},     {u"\n7\r\n", true},      {u"\v5\f", true},
                 {u"0", true},      {u"", false},         {u"  ", false},          {u"1 2", false},
                 {u"+1", false},    {u"-1", false},       {u"1.0", false},         {u"webb-5001", false},
                 {u"5001a", false}, {u"\u00a012", false}, {u"\u0661\u0662", false}};
    for (const Case &c : cases) {
        const QString key = QString::fromUtf16(c.key);
        SCOPED_TRACE(key.toStdString());
        // The order number is the numeric sort order used here. A key such as webb-5001 is text
        // and cannot be searched for by it.
        EXPECT_EQ(KeyFitsSortOrder(*dm->AdkOrder, asOrderNr, key), c.fits);
    }
}

TEST_F(Mechanics, SqlSearchBindsTheKey)
{
    // The blanks around the statement must do no harm. The finder gives no parameter name: this
    // text says :kundnr and later ones say :p, and both get the key.
    const QString byNumber = QStringLiteral("  select kundnr from kund where kundnr = :kundnr  ");
    struct Case {
        const char *key;
        QString sqlText;
        bool found;
        const char *number;
    } cases[] = {
        {"K1001", byNumber, true, "K1001"},
        {"1' or '1'='1", byNumber, false, ""},
        {"K1001'; drop table kund; --", byNumber, false, ""},
        {"ignored", QStringLiteral("select kundnr from kund where kundnr = 'K1002'"), true, "K1002"},
    };
    // The key is bound as a value, so quotes and semicolons in it are compared as text and find no
    // customer. The last statement has no parameter and finds K1002 whatever the key is.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        TFindResult r;
        EXPECT_NO_THROW(r = Find(customerFinder(1, c.sqlText), QString::fromUtf8(c.key)));
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.number, QString::fromUtf8(c.number));
        // The query is shared, so a search has to close it whether or not it found anything.
        EXPECT_FALSE(imp->qArtikelUrval().Active());
    }
    // The table is still there and readable after the key that contained a drop statement.
    EXPECT_EQ(erpText(*dm->AdkKunder, asKundnr, QStringLiteral("K1004"), 0), QStringLiteral("K1004"));
    // The first column serves when the kind names none.
    TFinder first = customerFinder(1, QStringLiteral("select namn, kundnr from kund where kundnr = :p"));
    // The result is then not necessarily a number. Here the first column is the name, so number
    // holds the name of K1002.
    first.resultColumn.clear();
    EXPECT_EQ(Find(first, QStringLiteral("K1002")).number, QStringLiteral("Åkessons Livs"));

    EXPECT_EQ(raised([&] { Find(customerFinder(1, QStringLiteral("   ")), QStringLiteral("K1")); }),
              QStringLiteral("Inget SQL uttryck satt"));
    // A search that fails is an error, never "not found".
    EXPECT_NE(raised([&] {
                  Find(customerFinder(1, QStringLiteral("select kundnr from ingen_tabell where x = :p")),
                       QStringLiteral("K1"));
              }),
              QStringLiteral("<nothing>"));
    // A mode other than 0 and 1 raises only when the kind has a text for it, and the mode is added
    // at the end. With the text cleared below, the same mode 5 searches by SQL.
    TFinder unknown = customerFinder(5, byNumber);
    unknown.unknownModeText = QStringLiteral("Unimplemented searchmode for ImportBookingFindBooking: ");
    EXPECT_EQ(raised([&] { Find(unknown, QStringLiteral("K1")); }),
              QStringLiteral("Unimplemented searchmode for ImportBookingFindBooking: 5"));
    unknown.unknownModeText.clear();
    EXPECT_TRUE(Find(unknown, QStringLiteral("K1003")).found); // other modes search by SQL
}

TEST_F(Mechanics, MappingThroughTheConstantsTable)
{
    TAdkDataSet &order = *dm->AdkOrder;
    ASSERT_EQ(order.GetAdkFieldCount(atOrder), 149); // the last index: 150 fields
    ASSERT_TRUE(order.IsFieldReadOnly(99));
    ASSERT_TRUE(loadFragment(
        "<r><atOrder><NEG>x</NEG><TOO_FAR>y</TOO_FAR><OOI_HEAD_SUM>999</OOI_HEAD_SUM>"
        "<OOI_HEAD_NAME>  Kvarn &amp; Co  </OOI_HEAD_NAME><OOI_HEAD_CUSTOMER_NUMBER>K1002</OOI_HEAD_CUSTOMER_NUMBER>"
        "<OOI_HEAD_YOUR_REF>Eva</OOI_HEAD_YOUR_REF><UNKNOWN>z</UNKNOWN></atOrder></r>"));
    const xml::XmlNode head = imp->XMLDocument1.documentElement().firstChildElement(QStringLiteral("atOrder"));
    // A filter on another table is set on purpose. The mapping has to find the rows of atOrder in
    // spite of it and leave the filter off.
    dm->CDSTables->SetFilter(TClientDataSet::FieldEquals(QStringLiteral("const_table"), QStringLiteral("atKunder")));
    dm->CDSTables->SetFiltered(true);

    order.Append();
    QStringList ruled;
    TMapOptions options;
    options.skipReadOnly = true;
    // A rule that returns true has dealt with the child itself, and the mapping then leaves the
    // field alone. So "Eva" ends up in ruled and field 29 stays null, while false lets the other
    // fields be mapped as usual.
    options.rule = [&](int index, const xml::XmlNode &child, const QString &) {
        if (index != 29)
            return false;
        ruled << child.text();
        return true;
    };
    imp->MapNode(QStringLiteral("atOrder"), head, order, options);
    EXPECT_EQ(order.FieldByAdkIndex(15)->AsString(), QStringLiteral("  Kvarn & Co  ")); // blanks kept
    EXPECT_EQ(order.FieldByAdkIndex(14)->AsString(), QStringLiteral("K1002"));
    EXPECT_TRUE(order.FieldByAdkIndex(99)->IsNull()); // read-only: passed over
    EXPECT_TRUE(order.FieldByAdkIndex(27)->IsNull()); // no such child
    EXPECT_TRUE(order.FieldByAdkIndex(29)->IsNull()); // the kind's rule took it
    EXPECT_EQ(ruled, QStringList{QStringLiteral("Eva")});
    EXPECT_FALSE(dm->CDSTables->Filtered());
    // Nothing is posted in this test. Cancel gives up the appended record so that the next Append
    // starts from a fresh one.
    order.Cancel();
    // The filter is off also when the mapping fails.
    dm->CDSTables->SetFiltered(true);
    // The filter was switched on again just above because the first mapping turned it off.
    // Otherwise the last check would hold without proving anything.
    order.Append();
    options.rule = [](int, const xml::XmlNode &, const QString &) -> bool { throw Exception(QStringLiteral("regel")); };
    EXPECT_EQ(raised([&] { imp->MapNode(QStringLiteral("atOrder"), head, order, options); }), QStringLiteral("regel"));
    EXPECT_FALSE(dm->CDSTables->Filtered());
    order.Cancel();
}

// A mapping follows the table's rows, not the file's order: each row gets
// the first child element of its title (two rows may share one), by the
// whole name; a list changed in place maps as it now reads.
TEST_F(Mechanics, MappingFollowsTheRowsAndTakesTheFirstChildOfEachTitle)
{
    TAdkDataSet &order = *dm->AdkOrder;
    // The same title occurs twice with different texts, so the result shows which element was
    // taken. The comment, the loose text and the prefixed p:C are there to be told apart from
    // plain elements.
    ASSERT_TRUE(loadFragment("<r xmlns:p='urn:p'><atOrder><B>b1</B><!-- c --><A>a1</A>text<B>b2</B><p:C>c1</p:C>"
                             "<C>c2</C><Z>z</Z></atOrder></r>"));
    const xml::XmlNode head = imp->XMLDocument1.documentElement().firstChildElement(QStringLiteral("atOrder"));
    const auto row = [](int index, const char *title) {
        return TConstantsTable::Row{QStringLiteral("atOrder"), QString(), index, QString::fromLatin1(title)};
    };
    // Row 500 lies beyond the last field, 149, and row 22 has a title without a child, so neither
    // reaches the rule. Rows 16 and 23 share A, and rows 15 and 21 share B.
    QList<TConstantsTable::Row> rows{row(16, "A"), row(15, "B"), row(500, "A"), row(17, "p:C"),
                                     row(21, "B"), row(22, "Y"), row(23, "A")};
    QStringList seen;
    TMapOptions options;
    // Returning true for each child keeps the mapping from writing to the order, so seen is a
    // plain log of which row met which element, in the order of the calls.
    options.rule = [&](int index, const xml::XmlNode &child, const QString &) {
        seen << QStringLiteral("%1=%2").arg(index).arg(child.text());
        return true;
    };
    order.Append();
    MapElement(rows, head, order, options);
    EXPECT_EQ(seen, (QStringList{"16=a1", "15=b1", "17=c1", "21=b1", "23=a1"}));
    seen.clear();
    // Row 16 now asks for C and gets c2, not c1, because p:C is another name. Row 22 finds Z where
    // Y had no child. A lookup remembered from the first mapping would still give a1 for row 16.
    rows[0].constTitle = QStringLiteral("C");
    rows[5].constTitle = QStringLiteral("Z");
    MapElement(rows, head, order, options);
    EXPECT_EQ(seen, (QStringList{"16=c2", "15=b1", "17=c1", "21=b1", "22=z", "23=a1"}));
    QStringList unknown;
    // After the changes the titles cover A, B, C, p:C and Z, so no element is unknown.
    CollectUnknownElements(rows, head, unknown, {QStringLiteral("B")});
    EXPECT_EQ(unknown, QStringList{});
    // Only the rows for B, A and p:C are passed on. A counts as known although its row has index
    // 500, Z is excused by the list, and p:C does not cover C, which is left as the only unknown
    // name.
    CollectUnknownElements(rows.mid(1, 3), head, unknown, {QStringLiteral("Z")});
    EXPECT_EQ(unknown, (QStringList{"C"}));
    order.Cancel();
}

TEST_F(Mechanics, ReferencesResolveIgnoringCase)
{
    ASSERT_TRUE(loadFragment("<r><atOrder customerkey=' KUND-1 '/><atOrder "
                             "customerkey='kund-1'><OOI_HEAD_CUSTOMER_NUMBER>x</OOI_HEAD_CUSTOMER_NUMBER></atOrder>"
                             "<atOrder customerkey='kund-2'/><atOrder/></r>"));
    // Registered as Kund-1, given its number as kund-1 and referred to as ' KUND-1 ': the three
    // spellings must meet in the same row.
    keytable::Register(*imp->ValidCustomerKyes, QStringLiteral("Kund-1"), QString());
    keytable::StoreVismaKeyValue(*imp->ValidCustomerKyes, QStringLiteral("kund-1"), QStringLiteral("K1001"), QString());
    const xml::XmlNode r = imp->XMLDocument1.documentElement();
    const QString field = QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER");
    const QString unknown = QStringLiteral("Kundnyckel fanns ej i systemet");
    // Child 0 has no number element and gets one. Child 1 already holds x, which is replaced, so
    // the key wins over a number in the file.
    for (int i : {0, 1}) {
        EXPECT_EQ(ResolveReference(*imp->ValidCustomerKyes, r.child(i), QStringLiteral("customerkey"), field, unknown),
                  QStringLiteral("K1001"));
        EXPECT_EQ(r.child(i).firstChildElement(field).text(), QStringLiteral("K1001"));
    }
    EXPECT_EQ(raised([&] {
                  ResolveReference(*imp->ValidCustomerKyes, r.child(2), QStringLiteral("customerkey"), field, unknown);
              }),
              unknown);
    EXPECT_TRUE(r.child(2).firstChildElement(field).isNull()); // nothing written before the failure
    // Starts as true so that the false afterwards must have been set by the call. A missing
    // reference is no error: it gives an empty text and tells so through this flag.
    bool present = true;
    EXPECT_EQ(
        ResolveReference(*imp->ValidCustomerKyes, r.child(3), QStringLiteral("customerkey"), field, unknown, &present),
        QString());
    EXPECT_FALSE(present);
}

// Three customers, the second fails half-way through its record.
class RunFrame : public Mechanics {
protected:
    // Runs the shared frame over the loaded customers with a small record function in place of a
    // real import. It returns what the frame returns, which is false as soon as one record has
    // failed.
    bool run(int errorContinue, bool silentWhenMissing = false)
    {
        rec.clear();
        TImportRun r;
        r.section = QStringLiteral("customers");
        r.title = QStringLiteral("Importerar kunder");
        r.image = 4;
        // Left empty, the text makes a missing section pass without a message.
        if (!silentWhenMissing)
            r.missingSectionText = QStringLiteral("Ingen kundtag i denna fil");
        r.emptySectionText = QStringLiteral("Inga kunder att importera");
        r.errorContinue = errorContinue;
        // The failing record has been appended but not posted. The frame cancels the datasets
        // listed here, which brings them back to browsing before the next customer is appended.
        r.cancelOnError = {dm->AdkKunder};
        // Supplies the name in brackets in the "Ett fel uppstod för key" lines.
        r.documentKey = [](const xml::XmlNode &n) { return n.attribute(QStringLiteral("key")); };
        return RunImport(rec, imp->XMLDocument1, r, [&](const xml::XmlNode &node, int) {
            TAdkDataSet &ds = *dm->AdkKunder;
            ds.Append();
            ds.FieldByAdkIndex(0)->SetAsString(node.attribute(QStringLiteral("key")));
            imp->MapNode(QStringLiteral("atKunder"), node, ds);
            // Raised after the mapping and before Post, so the dataset holds a filled but unsaved
            // record at the moment of failure.
            if (node.attribute(QStringLiteral("key")) == QLatin1String("K2FAIL"))
                throw Exception(QStringLiteral("Trasig kund"));
            ds.Post();
            // Comes after Post, so a record that fails on the way is never listed as imported.
            imp->AddImportedItem(ds.FieldByAdkIndex(0)->AsString());
        });
    }
    QString city(const char *key) { return erpText(*dm->AdkKunder, asKundnr, QString::fromLatin1(key), 7); }
};

TEST_F(RunFrame, SecondOfThreeFails)
{
    ASSERT_TRUE(load("<r><customers><c key='K2001'><CUSTOMER_CITY>Ystad</CUSTOMER_CITY></c><!-- mellan -->"
                     "<c key='K2FAIL'><CUSTOMER_CITY>Lund</CUSTOMER_CITY></c>"
                     "<c key='K2003'><CUSTOMER_CITY>Visby</CUSTOMER_CITY></c></customers></r>"));
    // With -1 the exception text is reported as it is and the run ends. With 0 the key is added
    // and the run ends too. With 1 the key is added and the third customer is still imported.
    struct Case {
        int errorContinue;
        const char *line;
        bool thirdImported;
    } cases[] = {
        {-1, "Trasig kund", false},
        {0, "Ett fel uppstod för key [K2FAIL]: Trasig kund", false},
        {1, "Ett fel uppstod för key [K2FAIL]: Trasig kund", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.errorContinue);
        // The list would otherwise grow from case to case and the sizes below would not hold.
        imp->clearImportedItems(QString());
        EXPECT_FALSE(run(c.errorContinue));
        EXPECT_EQ(rec.count(2), 1) << rec.dump().toStdString();
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), 2)) << rec.dump().toStdString();
        EXPECT_EQ(rec.open, 0);
        EXPECT_EQ(rec.headers, QStringList{QStringLiteral("Importerar kunder")});
        // Fits one for the title and three for the customers, the XML comment not counted. It is 4
        // also when the run stops at the second customer, so it does not tell how many were
        // handled.
        EXPECT_EQ(rec.eventCount, 4);
        EXPECT_EQ(city("K2001"), QStringLiteral("Ystad"));
        EXPECT_EQ(city("K2FAIL"), QStringLiteral("<none>")); // cancelled, never posted
        EXPECT_EQ(city("K2003"), c.thirdImported ? QStringLiteral("Visby") : QStringLiteral("<none>"));
        EXPECT_EQ(dm->AdkKunder->State(), dsBrowse);
        // The first customer is listed in each case, since what was posted before the failure is
        // kept.
        EXPECT_EQ(imp->getImportedItems().size(), c.thirdImported ? 2 : 1);
        // Start the next case from an ERP without the new customers.
        for (const char *k : {"K2001", "K2003"}) {
            // The lookup also moves the dataset to the customer, which Delete then removes. K2FAIL
            // was never posted and needs no removal.
            if (city(k) != QLatin1String("<none>"))
                dm->AdkKunder->Delete();
        }
    }
}

TEST_F(RunFrame, MissingAndEmptySections)
{
    struct Case {
        QByteArray xml;
        bool silentWhenMissing;
        const char *line; // nullptr: none
    } cases[] = {
        {"<r><orders/></r>", false, "Ingen kundtag i denna fil"},
        {"<r><customers/></r>", false, "Inga kunder att importera"},
        {"<r><customers/></r>", true, "Inga kunder att importera"},
        // A missing section with nothing to say leaves no event behind.
        {"<r><orders/></r>", true, nullptr},
    };
    // In each case the run counts as successful. The setting for a missing section does not
    // silence the message about an empty one, as the third case shows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        ASSERT_TRUE(load(c.xml));
        EXPECT_TRUE(run(0, c.silentWhenMissing));
        if (c.line) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), 1)) << rec.dump().toStdString();
            EXPECT_EQ(rec.events, QStringList{QStringLiteral("Importerar kunder")});
        } else {
            // The header is still set in this case, as the check below shows, but no event and no
            // line remain.
            EXPECT_TRUE(rec.lines.empty()) << rec.dump().toStdString();
            EXPECT_TRUE(rec.events.isEmpty());
        }
        EXPECT_EQ(rec.headers, QStringList{QStringLiteral("Importerar kunder")});
        EXPECT_EQ(rec.open, 0);
    }
}

} // namespace

// Two ERP numbers are the same by their text or by their value.
TEST(DocumentNumbers, SameByTextOrValue)
{
    // "0012" and "12" are the same by value, and "1e3" equals "1000" because exponents are read
    // too. "012a" is no number, so only its text counts and it differs from "12". Two empty texts
    // are not the same: a missing number matches nothing.
    struct Case {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {{"1001", "1001", true}, {"1001", "1001.0", true}, {"0012", "12", true},  {"0", "000", true},
                 {"12", "13", false},    {" 12 ", "12", true},     {"1e3", "1000", true}, {"", "", false},
                 {"12", "012a", false},  {"100000", "1", false},   {"webb-1", "1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(docrows::SameNumber(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same);
        // Asked both ways round, since the answer must not depend on which number comes first.
        EXPECT_EQ(docrows::SameNumber(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), c.same);
    }
}

// The text-row fields of the two families of kinds: the same fields, the
// account number only where the kind maps it.
TEST(DocumentRows, TextRowFieldsOfEachKind)
{
    const QStringList common = {QStringLiteral("OOI_ROW_TYPE_OF_ROW"),
                                QStringLiteral("OOI_ROW_TEXT"),
                                QStringLiteral("OOI_ROW_AMOUNT_CURRENT_CURRENCY"),
                                QStringLiteral("OOI_ROW_PROFIT_CENTRE"),
                                QStringLiteral("OOI_ROW_PROJECT"),
                                QStringLiteral("OOI_ROW_VAT_CODE")};
    const QStringList print = {QStringLiteral("OOI_ROW_PRINT"), QStringLiteral("OOI_ROW_PRINT2")};
    // The lists are compared in order, so the account number has to come after the common fields
    // and before the two print fields.
    EXPECT_EQ(docrows::TextRowNames(docrows::TextRowAccount::Mapped),
              common + QStringList{QStringLiteral("OOI_ROW_ACCOUNT_NUMBER")} + print);
    EXPECT_EQ(docrows::TextRowNames(docrows::TextRowAccount::NotMapped), common + print);
}
