// The order and offer imports against a simulated company: existence and
// its options, the rows managements, text rows, status marks, the rule run
// after each order and failures in the middle of a file.
#include "importfixture.h"
#include "erp/adklib.h"
#include "import/importmechanics.h"
#include "import/keytable.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

struct RuleCall {
    QString rule;
    QStringList params;
};

class FakeRules : public IImportRuleRunner {
public:
    void ClearRuleParams() override { params.clear(); }
    void AddRuleParam(const QString &key, const QString &value) override { params << key + QLatin1Char('=') + value; }
    void RunRule(const QString &rulename) override
    {
        calls.push_back({rulename, params});
        if (effect)
            effect();
    }
    QStringList params;
    std::vector<RuleCall> calls;
    std::function<void()> effect; // what the rule changes besides
};

class OrderImport : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char *table : {"atOrder", "atOffert"}) {
            const QString t = QString::fromLatin1(table);
            addConstants({t + QStringLiteral(";;0;OOI_HEAD_DOCUMENT_NUMBER"),
                          t + QStringLiteral(";;14;OOI_HEAD_CUSTOMER_NUMBER"),
                          t + QStringLiteral(";;27;OOI_HEAD_OUR_REFERENCE"), t + QStringLiteral(";;6;OOI_HEAD_PRINTED"),
                          t + QStringLiteral(";;7;OOI_HEAD_VOIDED"), t + QStringLiteral(";;10;OOI_HEAD_DELIVERED"),
                          t + QStringLiteral(";;8;OOI_HEAD_DOCUMENT_DATE1"),
                          t + QStringLiteral(";;22;OOI_HEAD_DELIVERY_ADDRESS1"),
                          t + QStringLiteral(";;28;OOI_HEAD_CUSTOMER_ORDER_NUMBER")});
            const QString r = t + QStringLiteral("Rader");
            addConstants({r + QStringLiteral(";;0;OOI_ROW_ARTICLE_NUMBER"), r + QStringLiteral(";;2;OOI_ROW_QUANTITY1"),
                          r + QStringLiteral(";;14;OOI_ROW_TEXT"), r + QStringLiteral(";;19;OOI_ROW_TYPE_OF_ROW"),
                          r + QStringLiteral(";;31;OOI_ROW_ROWNUMBER"), r + QStringLiteral(";;6;OOI_ROW_PRICE")});
        }
        imp->RuleRunner = &rules;
        set(dm->CDSImportOrderPrefs, "ON_ORDER_DOES_NOT_EXIST", 0);
    }
    // Loading empties the key tables: the keys a check would register follow.
    bool load(const QByteArray &xml)
    {
        const bool ok = ImportTest::load(xml);
        registerKey(imp->ValidCustomerKyes, "kund1", "K1001");
        registerKey(imp->ValidCustomerKyes, "kund4", "K1004");
        registerKey(imp->ValidCustomerKyes, "nobody", "K9999"); // not in the ERP
        registerKey(imp->ValidCustomerKyes, "k9999", "");       // noedit, not in the ERP
        registerKey(imp->ValidArticleKeys, "skruv", "A100");
        registerKey(imp->ValidArticleKeys, "saknas", ""); // noedit, not in the ERP
        return ok;
    }
    void registerKey(TClientDataSet *table, const char *key, const char *value)
    {
        keytable::Register(*table, QString::fromLatin1(key), QString());
        keytable::StoreVismaKeyValue(*table, QString::fromLatin1(key), QString::fromLatin1(value), QString());
    }
    // "article:quantity" of each row of the ERP document, text rows as "T:text".
    QString rows(TAdkDataSet &head, TAdkSortOrder order, const QString &number)
    {
        head.SetAdkSortOrder(order);
        if (!head.AdkNavFind(number, true, true))
            return QStringLiteral("<none>");
        TAdkDataSet &r = *head.ChildTable();
        QStringList out;
        for (r.First(); !r.Eof(); r.Next()) {
            if (r.FieldByAdkIndex(19)->AsString() == QLatin1String("T"))
                out << QStringLiteral("T:") + r.FieldByAdkIndex(14)->AsString();
            else
                out << r.FieldByAdkIndex(0)->AsString() + QLatin1Char(':') + r.FieldByAdkIndex(2)->AsString();
        }
        return out.join(QLatin1Char(' '));
    }
    QString orderRows(const QString &number) { return rows(*dm->AdkOrder, asOrderNr, number); }
    // "not done printed voided delivered picklist" of an order.
    QString marks(const QString &no)
    {
        QString out;
        for (int f : {5, 6, 7, 10, 11})
            out +=
                erpText(*dm->AdkOrder, asOrderNr, no, f) == QLatin1String("True") ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
    void failNextWrite(const char *what)
    {
        erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                             QString::fromLatin1(what));
    }
    static QByteArray order(const QByteArray &head, const QByteArray &rows = QByteArray(),
                            const QByteArray &attrs = " customerkey=\"kund1\"")
    {
        return "<order><atOrder" + attrs + ">" + head + "</atOrder><rows>" + rows + "</rows></order>";
    }
    static QByteArray file(const QByteArray &documents, const char *section = "orders")
    {
        return QByteArray("<?xml version=\"1.0\"?><kvl><") + section + ">" + documents + "</" + section + "></kvl>";
    }
    static QByteArray row(const QByteArray &content, const QByteArray &attrs = QByteArray())
    {
        return "<row" + attrs + ">" + content + "</row>";
    }
    // A file of two new keyed orders of kund1 (keys key + "a" and key + "b"):
    // a whole one of one row of A100:2, then one with the given head and that
    // row followed by the given rows.
    static QByteArray afterAWholeOrder(const QByteArray &key, const QByteArray &head, const QByteArray &rows)
    {
        const QByteArray rowA = row("<OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"");
        return file(order("<OOI_HEAD_OUR_REFERENCE>Hel</OOI_HEAD_OUR_REFERENCE>", rowA,
                          " customerkey=\"kund1\" key=\"" + key + "a\"")
                    + order(head, rowA + rows, " customerkey=\"kund1\" key=\"" + key + "b\""));
    }
    FakeRules rules;
};

TEST_F(OrderImport, ANewOrderIsWrittenWithItsRowsTextRowsMarksAndRule)
{
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", true);
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_RUN_RULE", QStringLiteral(" efter "));
    const QString longText = QString(60, QLatin1Char('a')) + QString(60, QLatin1Char('b')) + QStringLiteral("c");
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>9001</OOI_HEAD_DOCUMENT_NUMBER>"
                                "<OOI_HEAD_OUR_REFERENCE>Märta</OOI_HEAD_OUR_REFERENCE>"
                                "<OOI_HEAD_CUSTOMER_ORDER_NUMBER>PO-1</OOI_HEAD_CUSTOMER_ORDER_NUMBER>"
                                "<OOI_HEAD_DELIVERY_ADDRESS1>Lagret, port 3</OOI_HEAD_DELIVERY_ADDRESS1>",
                                row("<OOI_ROW_QUANTITY1>3</OOI_ROW_QUANTITY1><OOI_ROW_TEXT></OOI_ROW_TEXT>"
                                    "<OOI_ROW_TYPE_OF_ROW></OOI_ROW_TYPE_OF_ROW>",
                                    " artkey=\"SKRUV\"")
                                    + "<!-- a comment row -->stray text"
                                    + row("<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_ARTICLE_NUMBER>A200"
                                          "</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_TEXT>"
                                          + longText.toUtf8() + "</OOI_ROW_TEXT>")
                                    + row("<OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1>", " artkey=\" A500 \"")))));
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(2), 0) << rec.dump().toStdString();
    EXPECT_EQ(orderRows(QStringLiteral("9001")),
              QStringLiteral("A100:3 T:") + longText.left(60) + QStringLiteral(" T:") + longText.mid(60, 60)
                  + QStringLiteral(" T:c A500:2"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9001"), 14), QStringLiteral("K1001"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9001"), 27), QStringLiteral("Märta"));
    EXPECT_EQ(marks(QStringLiteral("9001")), QStringLiteral("01000"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9001"), 22), QStringLiteral("Lagret, port 3"));
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade order : 9001"), level::Record));
    // Three file rows, five in the ERP (two continue the long text).
    EXPECT_TRUE(rec.has(QStringLiteral("Antalet rader stämmer inte 3 / 5"), level::Detail)) << rec.dump().toStdString();
    EXPECT_EQ(imp->getImportedItems(), QStringList{QStringLiteral("9001")});
    ASSERT_EQ(rules.calls.size(), 1u);
    EXPECT_EQ(rules.calls[0].rule, QStringLiteral("efter"));
    EXPECT_EQ(rules.calls[0].params,
              (QStringList{QStringLiteral("ADK_OOI_HEAD_CUSTOMER_ORDER_NUMBER=PO-1"),
                           QStringLiteral("ADK_OOI_HEAD_DOCUMENT_NUMBER=9001")}));
    EXPECT_EQ(rec.events, (QStringList{QStringLiteral("Importerar order"), QStringLiteral("Order - #1")}));
    EXPECT_EQ(rec.open, 0);

    // The document now carries what the import resolved.
    const xml::XmlNode doc =
        importframe::Section(imp->XMLDocument1, QStringLiteral("orders")).firstChildElement(QStringLiteral("order"));
    EXPECT_EQ(doc.attribute(QStringLiteral("vismakey")), QStringLiteral("9001"));
    const xml::XmlNode head = doc.firstChildElement(QStringLiteral("atOrder"));
    EXPECT_EQ(head.firstChildElement(QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER")).text(), QStringLiteral("K1001"));
    const xml::XmlNode first = doc.firstChildElement(QStringLiteral("rows")).firstChildElement(QStringLiteral("row"));
    EXPECT_EQ(first.firstChildElement(QStringLiteral("OOI_ROW_ARTICLE_NUMBER")).text(), QStringLiteral("A100"));
    EXPECT_TRUE(first.firstChildElement(QStringLiteral("OOI_ROW_TEXT")).isNull());
    EXPECT_TRUE(first.firstChildElement(QStringLiteral("OOI_ROW_TYPE_OF_ROW")).isNull());
}

TEST_F(OrderImport, ExistenceOptions)
{
    const struct {
        const char *number;
        int onExist, onDoesNotExist;
        bool result;
        const char *line; // with its level
        int level;
        const char *reference; // field 27 of the order afterwards
    } cases[] = {
        {"1", 1, 0, true, "Hittade order1, hoppar över.", level::Detail, "Anna Lind"},
        {"1", 2, 0, false, "Order existerar redan 1", level::Error, "Anna Lind"},
        {"1", 7, 0, false, "Ogiltligt alternativ", level::Error, "Anna Lind"},
        {"9002", 0, 1, true, "Hittade ingen order, hoppar över.", level::Detail, "<none>"},
        {"9002", 0, 2, false, "Order existerar inte 9002", level::Error, "<none>"},
        {"9002", 0, 0, true, "Skapade order : 9002", level::Record, "Ny"},
        {"1", 0, 0, true, "Skapade order : 1", level::Record, "Ny"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + std::to_string(c.onExist) + std::to_string(c.onDoesNotExist));
        rec.clear();
        set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", c.onExist);
        set(dm->CDSImportOrderPrefs, "ON_ORDER_DOES_NOT_EXIST", c.onDoesNotExist);
        ASSERT_TRUE(
            load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>" + QByteArray(c.number)
                            + "</OOI_HEAD_DOCUMENT_NUMBER><OOI_HEAD_OUR_REFERENCE>Ny</OOI_HEAD_OUR_REFERENCE>"))));
        EXPECT_EQ(imp->ImportOrders(), c.result);
        EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), c.level)) << rec.dump().toStdString();
        EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QString::fromLatin1(c.number), 27), QString::fromUtf8(c.reference));
        // A passed-over order is told in the log, with its key and number.
        EXPECT_EQ(
            rec.has(QStringLiteral("Order 1 (nyckel [1]) finns redan i Visma och hoppas över; filen ändrade den inte"),
                    level::Info),
            c.onExist == 1 && std::string(c.number) == "1")
            << rec.dump().toStdString();
    }
    // Updated with rows management 0: the rows stay.
    EXPECT_EQ(orderRows(QStringLiteral("1")), QStringLiteral("A100:20 A200:2 A500:150"));
}

TEST_F(OrderImport, AnOrderIsFilledFromItsCustomerAndArticlesWhereTheFileSaysNothing)
{
    ASSERT_TRUE(load(
        file(order("<OOI_HEAD_DOCUMENT_NUMBER>9101</OOI_HEAD_DOCUMENT_NUMBER>",
                   row("<OOI_ROW_ARTICLE_NUMBER>A300</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>4</OOI_ROW_QUANTITY1>"
                       "<OOI_ROW_PRICE>59</OOI_ROW_PRICE>")
                       + row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>Skruv, lös vikt</OOI_ROW_TEXT>",
                             " artkey=\"skruv\"")))));
    ASSERT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    const QString no = QStringLiteral("9101");
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, no, 15), QStringLiteral("Bergström Bygg AB"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, no, 16), QStringLiteral("Industrivägen 12"));
    // 4 x 59 of coffee at 12 %; the screw row has no price.
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, no, 99), QStringLiteral("28,32"));
    // The rows as the ERP holds them.
    dm->AdkOrder->SetAdkSortOrder(asOrderNr);
    ASSERT_TRUE(dm->AdkOrder->AdkNavFind(no, true, true));
    TAdkDataSet &r = *dm->AdkOrder->ChildTable();
    r.First();
    EXPECT_EQ(r.FieldByAdkIndex(14)->AsString(), QStringLiteral("Kaffe mellanrost 500 g"));
    EXPECT_EQ(r.FieldByAdkIndex(5)->AsString(), QStringLiteral("st"));
    EXPECT_EQ(r.FieldByAdkIndex(16)->AsString(), QStringLiteral("2"));
    r.Next();
    EXPECT_EQ(r.FieldByAdkIndex(14)->AsString(), QStringLiteral("Skruv, lös vikt")); // the file's text wins
    EXPECT_EQ(r.FieldByAdkIndex(16)->AsString(), QStringLiteral("1"));
}

TEST_F(OrderImport, TheSqlSearchFindsTheOrderWithTheKeyBound)
{
    set(dm->CDSImportOrderPrefs, "SEARCH_ORDER_MODE", 1);
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 2);
    ASSERT_TRUE(load(file(order("", "", " customerkey=\"kund1\" key=\"2\""))));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_TRUE(rec.has(QStringLiteral("Söker efter order med nyckel:2"), level::Detail));
    EXPECT_TRUE(rec.has(QStringLiteral("Order existerar redan 2"), level::Error)) << rec.dump().toStdString();
    // A key that is text, not a number, never reaches the statement's text.
    rec.clear();
    ASSERT_TRUE(load(file(order("", "", " customerkey=\"kund1\" key=\"0 or 1=1\""))));
    set(dm->CDSImportOrderPrefs, "ON_ORDER_DOES_NOT_EXIST", 1);
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Hittade ingen order, hoppar över."), level::Detail))
        << rec.dump().toStdString();
    // Another mode is an error of the file.
    rec.clear();
    set(dm->CDSImportOrderPrefs, "SEARCH_ORDER_MODE", 3);
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_TRUE(rec.has(QStringLiteral("Unimplemented searchmode for ImportOrdersFindOrder: 3"), level::Error));
}

// Order 1 holds A100:20 A200:2 A500:150; the file gives A400 for row number 2
// and A100 for a row number the order has not.
struct RowsCase {
    int mode;
    const char *expected;
};

class RowsManagement : public OrderImport, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(RowsManagement, OfAnExistingOrder)
{
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0);
    set(dm->CDSImportOrderPrefs, "ORDER_ROWS_MANAGEMENT", GetParam().mode);
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>1</OOI_HEAD_DOCUMENT_NUMBER>",
                                row("<OOI_ROW_ARTICLE_NUMBER>A400</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>7"
                                    "</OOI_ROW_QUANTITY1><OOI_ROW_ROWNUMBER>2</OOI_ROW_ROWNUMBER>")
                                    + row("<OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>1"
                                          "</OOI_ROW_QUANTITY1><OOI_ROW_ROWNUMBER>9</OOI_ROW_ROWNUMBER>")))));
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(orderRows(QStringLiteral("1")), QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Modes, RowsManagement,
                         ::testing::Values(RowsCase{0, "A100:20 A200:2 A500:150"},
                                           RowsCase{1, "A100:20 A200:2 A500:150 A400:7 A100:1"},
                                           RowsCase{2, "A400:7 A100:1"}, RowsCase{3, "A100:1 A200:2 A500:150 A400:7"},
                                           RowsCase{4, "A100:20 A400:7 A500:150 A100:1"}));

TEST_F(OrderImport, ARefusedWriteWhileReplacingRowsKeepsTheOldRows)
{
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0);
    set(dm->CDSImportOrderPrefs, "ORDER_ROWS_MANAGEMENT", 2);
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>1</OOI_HEAD_DOCUMENT_NUMBER>",
                                row("<OOI_ROW_ARTICLE_NUMBER>A400</OOI_ROW_ARTICLE_NUMBER>")))));
    failNextWrite("atOrder,update,-1");
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
    EXPECT_EQ(orderRows(QStringLiteral("1")), QStringLiteral("A100:20 A200:2 A500:150"));
    EXPECT_TRUE(imp->getImportedItems().isEmpty());
}

TEST_F(OrderImport, StatusMarksFollowTheHeadAndTheSettings)
{
    const struct {
        const char *head;
        bool notDone, printed, delivered;
        int picklist;
        const char *marks; // not done, printed, voided, delivered, pick list
    } cases[] = {
        {"", false, false, false, 0, "00000"},
        {"<OOI_HEAD_PRINTED>TRUE</OOI_HEAD_PRINTED>", true, false, false, 0, "11000"},
        {"<OOI_HEAD_VOIDED>1</OOI_HEAD_VOIDED>", true, true, false, 0, "00100"},
        {"<OOI_HEAD_VOIDED>true</OOI_HEAD_VOIDED><OOI_HEAD_DELIVERED>true</OOI_HEAD_DELIVERED>", true, true, false, 0,
         "00010"},
        {"<OOI_HEAD_PRINTED>0</OOI_HEAD_PRINTED>", false, true, true, 1, "01011"},
    };
    int number = 9100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        rec.clear();
        set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_NOT_DONE", c.notDone);
        set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", c.printed);
        set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_DELIVERED", c.delivered);
        set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PICKLIST", c.picklist);
        const QByteArray no = QByteArray::number(++number);
        ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>" + no + "</OOI_HEAD_DOCUMENT_NUMBER>" + c.head))));
        EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
        EXPECT_EQ(marks(QString::fromLatin1(no)), QString::fromLatin1(c.marks));
    }
    // A boolean text that is none is an error of the file.
    rec.clear();
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>9200</OOI_HEAD_DOCUMENT_NUMBER>"
                                "<OOI_HEAD_PRINTED>kanske</OOI_HEAD_PRINTED>"))));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_EQ(rec.count(level::Error), 1);
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9200"), 0), QStringLiteral("<none>"));
}

TEST_F(OrderImport, APrintedOrderIsUnmarkedWhileChangedAndMarkedOnlyWhenAsked)
{
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0);
    imp->SetOrderPrinted(QStringLiteral("1"));
    ASSERT_EQ(marks(QStringLiteral("1")), QStringLiteral("01000"));
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>1</OOI_HEAD_DOCUMENT_NUMBER>"
                                "<OOI_HEAD_OUR_REFERENCE>Ändrad</OOI_HEAD_OUR_REFERENCE>"))));
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("1"), 27), QStringLiteral("Ändrad"));
    EXPECT_EQ(marks(QStringLiteral("1")), QStringLiteral("00000"));
    // Rows management 0 read no file rows: 0 against the order's 3.
    EXPECT_TRUE(rec.has(QStringLiteral("Antalet rader stämmer inte 0 / 3"), level::Detail));
}

TEST_F(OrderImport, AFailureInTheMiddleEndsTheFileAndLeavesNothingHalfWritten)
{
    QByteArray docs;
    for (int i = 1; i <= 5; ++i) {
        const QByteArray quantity = i == 3 ? "tre" : QByteArray::number(i);
        docs += order("<OOI_HEAD_DOCUMENT_NUMBER>" + QByteArray::number(9300 + i) + "</OOI_HEAD_DOCUMENT_NUMBER>",
                      row("<OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>" + quantity
                          + "</OOI_ROW_QUANTITY1>"));
    }
    ASSERT_TRUE(load(file(docs)));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
    EXPECT_EQ(orderRows(QStringLiteral("9301")), QStringLiteral("A100:1"));
    EXPECT_EQ(orderRows(QStringLiteral("9302")), QStringLiteral("A100:2"));
    for (const char *missing : {"9303", "9304", "9305"})
        EXPECT_EQ(orderRows(QString::fromLatin1(missing)), QStringLiteral("<none>")) << missing;
    EXPECT_EQ(rec.events.size(), 4); // the run and the first three documents
    EXPECT_EQ(imp->getImportedItems(), (QStringList{QStringLiteral("9301"), QStringLiteral("9302")}));
}

TEST_F(OrderImport, CustomerKeysAndArticlesTheErpRefuses)
{
    const struct {
        QByteArray document;
        bool result;
        const char *line;
        bool secondImported;
    } cases[] = {
        // No customerkey: reported, the next document still goes in.
        {order("<OOI_HEAD_DOCUMENT_NUMBER>9401</OOI_HEAD_DOCUMENT_NUMBER>", "", ""), false,
         "Order #1 saknar customerkey attribut", true},
        {order("<OOI_HEAD_DOCUMENT_NUMBER>9401</OOI_HEAD_DOCUMENT_NUMBER>", "", " customerkey=\"okänd\""), false,
         "Nyckeln fanns ej i systemet", false},
        // A customer or an article the ERP does not know: the ERP refuses the order.
        {order("<OOI_HEAD_DOCUMENT_NUMBER>9401</OOI_HEAD_DOCUMENT_NUMBER>", "", " customerkey=\"nobody\""), false,
         nullptr, false},
        {order("<OOI_HEAD_DOCUMENT_NUMBER>9401</OOI_HEAD_DOCUMENT_NUMBER>",
               row("<OOI_ROW_ARTICLE_NUMBER>NOSUCH</OOI_ROW_ARTICLE_NUMBER>")),
         false, nullptr, false},
        // An article key of the file that names no ERP article.
        {order("<OOI_HEAD_DOCUMENT_NUMBER>9401</OOI_HEAD_DOCUMENT_NUMBER>",
               row("<OOI_ROW_QUANTITY1>4</OOI_ROW_QUANTITY1><OOI_ROW_PRICE>59</OOI_ROW_PRICE>", " artkey=\"saknas\"")),
         false, "Artikeln med nyckel [saknas] finns inte i Visma", false},
    };
    int second = 9500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document.toStdString());
        rec.clear();
        const QByteArray no = QByteArray::number(++second);
        ASSERT_TRUE(load(file("<!-- first -->" + c.document
                              + order("<OOI_HEAD_DOCUMENT_NUMBER>" + no + "</OOI_HEAD_DOCUMENT_NUMBER>"))));
        EXPECT_EQ(imp->ImportOrders(), c.result);
        EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
        if (c.line) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), level::Error)) << rec.dump().toStdString();
        }
        EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9401"), 0), QStringLiteral("<none>"));
        EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QString::fromLatin1(no), 0) != QLatin1String("<none>"),
                  c.secondImported);
        // A comment takes a position: the first document is number 2.
        EXPECT_EQ(rec.events.value(1), QStringLiteral("Order - #2"));
    }
    // With the customer check off no key is needed.
    rec.clear();
    set(dm->CDSImportOrderPrefs, "CHECK_CUSTOMER_ON_IMPORT", 0);
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>9402</OOI_HEAD_DOCUMENT_NUMBER>"
                                "<OOI_HEAD_CUSTOMER_NUMBER>K1002</OOI_HEAD_CUSTOMER_NUMBER>",
                                "", ""))));
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9402"), 14), QStringLiteral("K1002"));
}

TEST_F(OrderImport, SectionsWithoutOrders)
{
    ASSERT_TRUE(load("<kvl><customers/></kvl>"));
    EXPECT_TRUE(imp->ImportOrders());
    EXPECT_TRUE(rec.lines.empty());
    ASSERT_TRUE(load("<kvl><orders></orders></kvl>"));
    EXPECT_TRUE(imp->ImportOrders());
    EXPECT_TRUE(rec.has(QStringLiteral("Inga order att importera"), level::Info));
    // A document without a head ends the file.
    rec.clear();
    ASSERT_TRUE(load(file("<order><rows/></order>")));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_EQ(rec.count(level::Error), 1);
    // A rule to run with no rule runner connected is an error, not silence.
    rec.clear();
    imp->RuleRunner = nullptr;
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_RUN_RULE", QStringLiteral("efter"));
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>9601</OOI_HEAD_DOCUMENT_NUMBER>"))));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_EQ(rec.count(level::Error), 1);
    // A section no kind knows, or no section at all: the file is faulty.
    rec.clear();
    EXPECT_FALSE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>9602</OOI_HEAD_DOCUMENT_NUMBER>"), "order_list")));
    EXPECT_TRUE(rec.has(QStringLiteral("Okänd sektion <order_list> i filen, den kan inte importeras"), level::Error))
        << rec.dump().toStdString();
    EXPECT_FALSE(load("<kvl><customers/><Orders><o/></Orders></kvl>"));
    EXPECT_TRUE(rec.has(QStringLiteral("Okänd sektion <Orders> i filen, den kan inte importeras"), level::Error));
    // An empty section holds nothing that could be lost; an export's own
    // sections are passed over with a word.
    rec.clear();
    EXPECT_TRUE(load(
        "<vendrixport><companydata><name>AB</name></companydata><accounts/><customers/><order_list/></vendrixport>"));
    EXPECT_TRUE(rec.has(QStringLiteral("Sektionen <companydata> läses inte av importen"), level::Info))
        << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 0);
    rec.clear();
    EXPECT_FALSE(load("<kvl><!-- nothing --></kvl>"));
    EXPECT_TRUE(rec.has(QStringLiteral("Filen innehåller ingen sektion att importera"), level::Error))
        << rec.dump().toStdString();
}

// ---- Offers -------------------------------------------------------------------

QByteArray offer(const QByteArray &head, const QByteArray &rows, const QByteArray &attrs = " customerkey=\"kund4\"")
{
    return "<offer><atOffert" + attrs + ">" + head + "</atOffert><rows>" + rows + "</rows></offer>";
}

TEST_F(OrderImport, OffersAreImportedLikeOrdersWithTheirOwnRules)
{
    QString offerNo;
    ASSERT_TRUE(dm->AdkOffert->AdkNavFirst(false));
    offerNo = dm->AdkOffert->FieldByAdkIndex(0)->AsString();
    set(dm->CDSImportOffersPrefs, "ON_EXIST", 0);
    set(dm->CDSImportOffersPrefs, "ROWS_MANAGEMENT", 4); // no row-number mode for offers: every row is added
    set(dm->CDSImportOffersPrefs, "ON_IMPORT_SET_PRINTED", true);
    const QByteArray rowA =
        row("<OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1><OOI_ROW_ROWNUMBER>1</OOI_ROW_ROWNUMBER>", " artkey=\"skruv\"");
    ASSERT_TRUE(load(file(offer("<OOI_HEAD_DOCUMENT_NUMBER>" + offerNo.toLatin1()
                                    + "</OOI_HEAD_DOCUMENT_NUMBER><OOI_HEAD_DELIVERED>true</OOI_HEAD_DELIVERED>",
                                rowA)
                              + offer("<OOI_HEAD_DOCUMENT_NUMBER>9701</OOI_HEAD_DOCUMENT_NUMBER>", rowA),
                          "offers")));
    EXPECT_TRUE(imp->ImportOffers()) << rec.dump().toStdString();
    EXPECT_EQ(rows(*dm->AdkOffert, asOffertNr, offerNo), QStringLiteral("A200:5 A400:8 A100:2"));
    EXPECT_EQ(rows(*dm->AdkOffert, asOffertNr, QStringLiteral("9701")), QStringLiteral("A100:2"));
    // Index 10 is written as it is: no requests are read from an offer head.
    EXPECT_EQ(erpText(*dm->AdkOffert, asOffertNr, offerNo, 10), QStringLiteral("True"));
    EXPECT_EQ(erpText(*dm->AdkOffert, asOffertNr, QStringLiteral("9701"), 6), QStringLiteral("True"));
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade offert : 9701"), level::Record));
    EXPECT_EQ(rec.events.value(2), QStringLiteral("Offer - #2"));
    EXPECT_TRUE(rules.calls.empty());

    // Replacing the rows; a quantity that is no number ends the file.
    rec.clear();
    set(dm->CDSImportOffersPrefs, "ROWS_MANAGEMENT", 2);
    ASSERT_TRUE(load(file(offer("<OOI_HEAD_DOCUMENT_NUMBER>9701</OOI_HEAD_DOCUMENT_NUMBER>",
                                row("<OOI_ROW_ARTICLE_NUMBER>A300</OOI_ROW_ARTICLE_NUMBER>"))
                              + offer("<OOI_HEAD_DOCUMENT_NUMBER>" + offerNo.toLatin1() + "</OOI_HEAD_DOCUMENT_NUMBER>",
                                      row("<OOI_ROW_ARTICLE_NUMBER>A300</OOI_ROW_ARTICLE_NUMBER>"
                                          "<OOI_ROW_QUANTITY1>x</OOI_ROW_QUANTITY1>")),
                          "offers")));
    EXPECT_FALSE(imp->ImportOffers());
    EXPECT_TRUE(rec.has(QStringLiteral("Rader borta (1 st)"), level::Detail)) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
    EXPECT_EQ(rows(*dm->AdkOffert, asOffertNr, QStringLiteral("9701")), QStringLiteral("A300:0"));
    EXPECT_EQ(rows(*dm->AdkOffert, asOffertNr, offerNo), QStringLiteral("A200:5 A400:8 A100:2"));

    // The customer key is always required.
    rec.clear();
    set(dm->CDSImportOrderPrefs, "CHECK_CUSTOMER_ON_IMPORT", 0);
    ASSERT_TRUE(load(file(offer("<OOI_HEAD_DOCUMENT_NUMBER>9702</OOI_HEAD_DOCUMENT_NUMBER>", "", ""), "offers")));
    EXPECT_FALSE(imp->ImportOffers());
    EXPECT_TRUE(rec.has(QStringLiteral("Offert #0 saknar customerkey attribut"), level::Error));
}

} // namespace

namespace {

// A web shop names its orders by its own keys only: each is created once
// and the key then stands for the ERP number the run gave it.
// A customer key of the file whose customer the ERP does not hold (noedit,
// not found) refuses its document before anything of it is written; with
// the customer check off, an order takes the customer its head names.
TEST_F(OrderImport, ADocumentWhoseCustomerIsNotInTheErpIsRefused)
{
    const struct {
        const char *name;
        bool offer;
        const char *attrs;
        int check;            // CHECK_CUSTOMER_ON_IMPORT
        const char *customer; // of the written document; nullptr: refused
    } cases[] = {
        {"order", false, " customerkey=\"K9999\"", 1, nullptr},
        {"offer", true, " customerkey=\" K9999 \"", 1, nullptr},
        {"offer, check off", true, " customerkey=\"K9999\"", 0, nullptr}, // offers always resolve it
        {"order, check off", false, " customerkey=\"K9999\"", 0, "K1002"},
        {"order, customer in the ERP", false, " customerkey=\"kund4\"", 1, "K1004"},
    };
    int number = 9710;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray no = QByteArray::number(++number);
        const QByteArray head = "<OOI_HEAD_DOCUMENT_NUMBER>" + no
            + "</OOI_HEAD_DOCUMENT_NUMBER><OOI_HEAD_CUSTOMER_NUMBER>K1002</OOI_HEAD_CUSTOMER_NUMBER>";
        rec.clear();
        imp->clearImportedItems(QString());
        set(dm->CDSImportOrderPrefs, "CHECK_CUSTOMER_ON_IMPORT", c.check);
        ASSERT_TRUE(load(c.offer ? file(offer(head, "", c.attrs), "offers") : file(order(head, "", c.attrs))));
        EXPECT_EQ(c.offer ? imp->ImportOffers() : imp->ImportOrders(), c.customer != nullptr)
            << rec.dump().toStdString();
        TAdkDataSet &erp = c.offer ? *dm->AdkOffert : *dm->AdkOrder;
        const TAdkSortOrder order = c.offer ? asOffertNr : asOrderNr;
        if (c.customer) {
            EXPECT_EQ(erpText(erp, order, QString::fromLatin1(no), 14), QString::fromLatin1(c.customer));
            continue;
        }
        EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
        EXPECT_TRUE(rec.has(QStringLiteral("Kunden med nyckel [K9999] finns inte i Visma"), level::Error))
            << rec.dump().toStdString();
        EXPECT_EQ(erpText(erp, order, QString::fromLatin1(no), 0), QStringLiteral("<none>"));
        EXPECT_TRUE(imp->getImportedItems().isEmpty());
    }
}

TEST_F(OrderImport, DocumentsNamedOnlyByTheirKeyAreCreated)
{
    set(dm->CDSImportOffersPrefs, "ON_DOES_NOT_EXIST", 0);
    const int orders = count(*dm->AdkOrder, asOrderNr);
    const int offers = count(*dm->AdkOffert, asOffertNr);
    const QByteArray rowA = row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"");
    ASSERT_TRUE(load(
        file(order("<OOI_HEAD_OUR_REFERENCE>Webb</OOI_HEAD_OUR_REFERENCE>", rowA,
                   " customerkey=\"kund1\" key=\"webb-5001\"")
             + order("", rowA, " customerkey=\"kund1\" key=\"webb-5002\""))
            .replace("</kvl>",
                     "<offers>" + offer("", rowA, " customerkey=\"kund4\" key=\"offert-77\"") + "</offers></kvl>")));
    ASSERT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
    ASSERT_TRUE(imp->CheckOffers()) << rec.dump().toStdString();
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_TRUE(imp->ImportOffers()) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 0) << rec.dump().toStdString();
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), orders + 2);
    EXPECT_EQ(count(*dm->AdkOffert, asOffertNr), offers + 1);
    const QStringList items = imp->getImportedItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, items[0], 27), QStringLiteral("Webb"));
    // The log has the number each key now has in the ERP.
    EXPECT_TRUE(rec.has(QStringLiteral("Ordernummer i Visma: %1 (nyckel [webb-5001])").arg(items[0]), level::Info))
        << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Offertnummer i Visma: %1 (nyckel [offert-77])").arg(items[2]), level::Info))
        << rec.dump().toStdString();
    EXPECT_EQ(keytable::VismaValue(*imp->ValidOrderKeys, QStringLiteral("WEBB-5002")), items[1]);
}

// New orders are mapped ahead of their writes (for their intents): each is
// written with all the file gave it, its text rows and marks included, and
// one whose references changed meanwhile (here by the rule of the order
// before it) is written as they resolve now.
TEST_F(OrderImport, OrdersMappedAheadAreWrittenAsTheirMappingGivesThem)
{
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_RUN_RULE", QStringLiteral("efter"));
    const QString longText = QString(60, QLatin1Char('a')) + QStringLiteral("b");
    const QByteArray rowA = row("<OOI_ROW_QUANTITY1>4</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"");
    ASSERT_TRUE(load(file(order("<OOI_HEAD_OUR_REFERENCE>Först</OOI_HEAD_OUR_REFERENCE>"
                                "<OOI_HEAD_PRINTED>true</OOI_HEAD_PRINTED>",
                                rowA
                                    + row("<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>"
                                          + longText.toUtf8() + "</OOI_ROW_TEXT>"),
                                " customerkey=\"kund1\" key=\"webb-8001\"")
                          + order("<OOI_HEAD_OUR_REFERENCE>Sedan</OOI_HEAD_OUR_REFERENCE>", rowA,
                                  " customerkey=\"kund4\" key=\"webb-8002\""))));
    ASSERT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
    rules.effect = [&] {
        rules.effect = nullptr;
        registerKey(imp->ValidArticleKeys, "skruv", "A200");
    };
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 0) << rec.dump().toStdString();
    const QStringList items = imp->getImportedItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(orderRows(items[0]), QStringLiteral("A100:4 T:") + longText.left(60) + QStringLiteral(" T:b"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, items[0], 27), QStringLiteral("Först"));
    EXPECT_EQ(marks(items[0]), QStringLiteral("01000"));
    EXPECT_EQ(orderRows(items[1]), QStringLiteral("A200:4"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, items[1], 14), QStringLiteral("K1004"));
    EXPECT_EQ(marks(items[1]), QStringLiteral("00000"));
    EXPECT_EQ(rec.dump().count(QStringLiteral("Lägger till rad.")), 3) << rec.dump().toStdString();
}

// New orders mapped ahead of their writes are checked as any other: one
// whose text the ERP cannot take is refused with the same first error and
// nothing of it written, while the one before it is written in full.
TEST_F(OrderImport, OrdersMappedAheadWithTextsTheErpCannotTakeAreRefused)
{
    const struct {
        const char *name;
        QByteArray head, rows;
        QString line;
    } cases[] = {
        {"a reference longer than its field",
         "<OOI_HEAD_OUR_REFERENCE>" + QByteArray(51, 'r') + "</OOI_HEAD_OUR_REFERENCE>", "",
         QStringLiteral("(51 tecken, högst 50)")},
        {"another alphabet in a row text", "",
         "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>田中</OOI_ROW_TEXT>",
         QStringLiteral("innehåller tecken som Visma inte kan lagra")},
        {"an unknown element beside a text refused", "",
         "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>田中</OOI_ROW_TEXT><OOI_ROW_QUANTITY>3</OOI_ROW_QUANTITY>",
         QStringLiteral("Okänt element <OOI_ROW_QUANTITY> i Order - #2")},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        imp->clearImportedItems(QString());
        const QByteArray n = QByteArray::number(++round);
        ASSERT_TRUE(load(afterAWholeOrder("webb-91" + n, c.head, row(c.rows))));
        ASSERT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
        const int orders = count(*dm->AdkOrder, asOrderNr);
        EXPECT_FALSE(imp->ImportOrders());
        EXPECT_TRUE(rec.dump().contains(c.line)) << rec.dump().left(2000).toStdString();
        const QStringList items = imp->getImportedItems();
        ASSERT_EQ(items.size(), 1) << rec.dump().toStdString();
        EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), orders + 1);
        EXPECT_EQ(orderRows(items[0]), QStringLiteral("A100:2"));
    }
}

// New orders mapped ahead of their writes have their elements checked as
// any other: one the constants do not know refuses the order, in the head
// or in a row, while the computed VAT figures of an export are passed over
// with their line and the order is written.
TEST_F(OrderImport, OrdersMappedAheadWithElementsTheConstantsDoNotKnow)
{
    const struct {
        const char *name;
        QByteArray head, rows;
        QString line;
        bool refused;
    } cases[] = {
        {"an unknown element in the head", "<OOI_HEAD_NO_SUCH>1</OOI_HEAD_NO_SUCH>", "",
         QStringLiteral("Okänt element <OOI_HEAD_NO_SUCH> i Order - #2"), true},
        {"an unknown element in the last row", "", "<OOI_ROW_QUANTITY>3</OOI_ROW_QUANTITY>",
         QStringLiteral("Okänt element <OOI_ROW_QUANTITY> i Order - #2"), true},
        {"an export's computed VAT in a row", "", "<OOI_ROW_CALCULATED_VAT>5</OOI_ROW_CALCULATED_VAT>",
         QStringLiteral("beräknade momsfält från en export läses inte in"), false},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        imp->clearImportedItems(QString());
        const QByteArray n = QByteArray::number(++round);
        ASSERT_TRUE(load(afterAWholeOrder("webb-92" + n, c.head, row(c.rows, " artkey=\"skruv\""))));
        ASSERT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
        const int orders = count(*dm->AdkOrder, asOrderNr);
        EXPECT_EQ(imp->ImportOrders(), !c.refused);
        EXPECT_TRUE(rec.dump().contains(c.line)) << rec.dump().left(2000).toStdString();
        EXPECT_EQ(imp->getImportedItems().size(), c.refused ? 1 : 2) << rec.dump().toStdString();
        EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), orders + (c.refused ? 1 : 2));
    }
}

// A file read record by record (as a large one is) is imported as a whole
// one would be: every order in its turn with its own fields, those read
// ahead of their writes among them, and each freed once done; delivered
// again, its keys find the orders they created.
TEST_F(OrderImport, AFileReadRecordByRecordIsImportedAsAWholeOne)
{
    imp->ReadRecordsFrom = 0;
    const int before = count(*dm->AdkOrder, asOrderNr);
    constexpr int kOrders = 300; // more than are read ahead at once
    QByteArray orders;
    for (int i = 0; i < kOrders; ++i) {
        const QByteArray n = QByteArray::number(i);
        orders += "\n  "
            + order("<OOI_HEAD_OUR_REFERENCE>Webb " + n + "</OOI_HEAD_OUR_REFERENCE>",
                    row("<OOI_ROW_QUANTITY1>" + QByteArray::number(i % 7 + 1) + "</OOI_ROW_QUANTITY1>",
                        " artkey=\"skruv\""),
                    " customerkey=\"kund1\" key=\"webb-" + n + "\"");
        if (i % 100 == 50)
            orders += "<!-- mitt i -->";
    }
    const QByteArray bytes = file(orders + "\n");
    QStringList first;
    for (int delivery = 0; delivery < 2; ++delivery) {
        SCOPED_TRACE(delivery);
        rec.clear();
        imp->clearImportedItems(QString());
        ASSERT_TRUE(load(bytes)) << rec.dump().toStdString();
        ASSERT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
        EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
        EXPECT_EQ(rec.count(level::Error), 0) << rec.dump().toStdString();
        EXPECT_EQ(rec.eventCount, kOrders + 3); // the comments are children of the section too
        EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), before + kOrders);
        const xml::XmlNode section = importframe::Section(imp->XMLDocument1, QStringLiteral("orders"));
        ASSERT_FALSE(section.isNull());
        EXPECT_EQ(section.childCount(), 0) << "no record is held after its walk";
        if (delivery == 0)
            first = imp->getImportedItems();
        ASSERT_EQ(first.size(), kOrders);
        for (int i = 0; i < kOrders; ++i) {
            const QString key = QStringLiteral("webb-%1").arg(i);
            if (delivery == 0) {
                ASSERT_EQ(keytable::VismaValue(*imp->ValidOrderKeys, key), first[i]) << key.toStdString();
            }
            ASSERT_EQ(erpText(*dm->AdkOrder, asOrderNr, first[i], 27), QStringLiteral("Webb %1").arg(i));
            ASSERT_EQ(orderRows(first[i]), QStringLiteral("A100:%1").arg(i % 7 + 1));
        }
    }
}

// The keys of the file's orders are all reserved before the first order is
// written, those of its first orders section only (the one imported), the
// same whether the file is held whole or read record by record.
TEST_F(OrderImport, TheFirstOrdersSectionsKeysAreReservedBeforeItsFirstOrder)
{
    const QByteArray rowA = row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"");
    const QString folder =
        QFileInfo(TMainDM::settingText(dm->InstallningarCDS, "SPCSPathSRC").trimmed()).canonicalFilePath();
    const QByteArray store = QFile::encodeName(folder + QStringLiteral("/kvarnlink/dokumentnycklar.db"));
    for (const qint64 from : {qint64(-1), qint64(0)}) {
        SCOPED_TRACE(from);
        // Keys of their own each round: a key with an entry is not reserved again.
        const QByteArray round = QByteArray::number(from + 1);
        const auto keyed = [&](const char *key) {
            return order("<OOI_HEAD_OUR_REFERENCE>Ref</OOI_HEAD_OUR_REFERENCE>", rowA,
                         " customerkey=\"kund1\" key=\"" + QByteArray(key) + round + "\"");
        };
        const QByteArray bytes = "<?xml version=\"1.0\"?><kvl><orders>" + keyed("webb-a") + "<!-- c -->"
            + keyed("webb-b") + "</orders><offers><offer><atOffert customerkey=\"kund1\" key=\"webb-o" + round
            + "\"/></offer></offers><orders>" + keyed("webb-x") + "</orders></kvl>";
        imp->ReadRecordsFrom = from;
        rec.clear();
        imp->clearImportedItems(QString());
        ASSERT_TRUE(load(bytes)) << rec.dump().toStdString();
        QStringList reserved;
        bool seen = false;
        rec.onReport = [&](const QString &msg, int) {
            if (seen || !msg.startsWith(QStringLiteral("Skapade order")))
                return;
            seen = true;
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(store.constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            sqlite3_stmt *st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT key FROM intents WHERE kind='order' ORDER BY key", -1, &st, nullptr),
                      SQLITE_OK);
            while (sqlite3_step(st) == SQLITE_ROW)
                reserved << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            sqlite3_close(db);
        };
        EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
        rec.onReport = nullptr;
        EXPECT_EQ(imp->getImportedItems().size(), 2);
        EXPECT_EQ(reserved, (QStringList{QStringLiteral("webb-a") + QString::fromLatin1(round),
                                         QStringLiteral("webb-b") + QString::fromLatin1(round)}));
    }
}

// The number a key was given stands for the key only while it is the order
// the key created: deleted and given by the ERP to another customer's order,
// the key is new again (said as a warning), and the other order is left as
// it is, also when existing orders are to be changed. One key in composed
// and decomposed Unicode, and in any letter case, is one order.
TEST_F(OrderImport, AKeyStandsForItsOwnOrderOnly)
{
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0); // change an existing order
    const QByteArray rowA = row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"");
    auto deliver = [&](const QByteArray &key, const QByteArray &reference, const char *customer = "kund1") {
        rec.clear();
        imp->clearImportedItems(QString());
        const QByteArray attrs =
            " customerkey=\"" + QByteArray(customer) + "\"" + (key.isEmpty() ? QByteArray() : " key=\"" + key + "\"");
        EXPECT_TRUE(
            load(file(order("<OOI_HEAD_OUR_REFERENCE>" + reference + "</OOI_HEAD_OUR_REFERENCE>", rowA, attrs))));
        EXPECT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
        EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
        const QStringList items = imp->getImportedItems();
        return items.isEmpty() ? QString() : items[0];
    };
    const QString first = deliver("webb-\xc3\xa9-7", "Webb");
    ASSERT_FALSE(first.isEmpty());
    // Decomposed and in capitals: the same key, so the same order is changed.
    EXPECT_EQ(deliver("WEBB-E\xcc\x81-7", "Webb igen"), first);
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, first, 27), QStringLiteral("Webb igen"));

    // The operator deletes it; the next order, a phone order of another customer, gets its number.
    dm->AdkOrder->SetAdkSortOrder(asOrderNr);
    ASSERT_TRUE(dm->AdkOrder->AdkNavFind(first, true, true));
    dm->AdkOrder->Delete();
    ASSERT_EQ(deliver(QByteArray(), "Telefon", "kund4"), first);

    const int before = count(*dm->AdkOrder, asOrderNr);
    const QString again = deliver("webb-\xc3\xa9-7", "Webb tredje");
    EXPECT_TRUE(
        rec.has(QStringLiteral("Nyckeln [webb-\u00e9-7] fick nummer %1 i en tidigare import, men nummer %1 är nu ett "
                               "annat dokument; nyckeln räknas som ny")
                    .arg(first),
                level::Warning))
        << rec.dump().toStdString();
    EXPECT_NE(again, first);
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), before + 1);
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, first, 27), QStringLiteral("Telefon"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, first, 14), QStringLiteral("K1004"));
    // From now on the key names the new order.
    EXPECT_EQ(deliver("webb-\xc3\xa9-7", "Webb fjärde"), again);
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), before + 1);
}

// The highest order number is known from one look per order: a record
// another writer adds between two orders of a file (here while the first
// one's rule runs) is seen by the next, whose key is that record's number,
// and the key names that record instead of a new one.
TEST_F(OrderImport, ARecordAddedBetweenTwoOrdersIsSeenByTheNext)
{
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0); // change an existing order
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_RUN_RULE", QStringLiteral("efter"));
    dm->AdkOrder->SetAdkSortOrder(asOrderNr);
    ASSERT_TRUE(dm->AdkOrder->AdkNavLast(false));
    const qint64 top = qint64(dm->AdkOrder->FieldByAdkIndex(0)->AsFloat());
    const int before = count(*dm->AdkOrder, asOrderNr);
    const QByteArray rowA = row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"");
    const auto keyed = [&](qint64 key, const char *reference) {
        return order("<OOI_HEAD_OUR_REFERENCE>" + QByteArray(reference) + "</OOI_HEAD_OUR_REFERENCE>", rowA,
                     " customerkey=\"kund1\" key=\"" + QByteArray::number(key) + "\"");
    };
    ASSERT_TRUE(load(file(keyed(top + 10, "Först") + keyed(top + 2, "Andra"))));
    ASSERT_TRUE(imp->CheckOrders()) << rec.dump().toStdString();
    rules.effect = [&] {
        rules.effect = nullptr;
        TAdkData head = AdkCreateData(adkcat::tableInfo(atOrder)->adkId);
        ASSERT_EQ(AdkSetStr(head, 14, "K1004").lRc, 0);
        ASSERT_EQ(AdkSetStr(head, 27, "Telefon").lRc, 0);
        ASSERT_EQ(AdkAdd(head).lRc, 0);
        AdkDeleteStruct(head);
    };
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(level::Error), 0) << rec.dump().toStdString();
    const QString mine = QString::number(top + 1), theirs = QString::number(top + 2);
    EXPECT_EQ(imp->getImportedItems(), QStringList({mine, theirs}));
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), before + 2);
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, mine, 27), QStringLiteral("Först"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, theirs, 27), QStringLiteral("Andra"));
    EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QString::number(top + 3), 27), QStringLiteral("<none>"));
}

// An order written by a run that ended before its marks and its rule (here
// the ERP refused the mark) gets them from the next delivery of its file,
// and is not written a second time.
TEST_F(OrderImport, AnOrderLeftWithoutItsMarksIsFinishedByTheNextRun)
{
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", true);
    set(dm->CDSImportOrderPrefs, "ON_IMPORT_RUN_RULE", QStringLiteral("efter"));
    const QByteArray xml = file(order("<OOI_HEAD_OUR_REFERENCE>Halv</OOI_HEAD_OUR_REFERENCE>",
                                      row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>", " artkey=\"skruv\""),
                                      " customerkey=\"kund1\" key=\"webb-halv-1\""));
    const int before = count(*dm->AdkOrder, asOrderNr);
    ASSERT_TRUE(load(xml));
    ASSERT_TRUE(imp->CheckOrders());
    failNextWrite("atOrder,update,120");
    EXPECT_FALSE(imp->ImportOrders()) << rec.dump().toStdString();
    ASSERT_EQ(count(*dm->AdkOrder, asOrderNr), before + 1);
    const QString number = imp->getImportedItems().value(0);
    ASSERT_FALSE(number.isEmpty());
    EXPECT_EQ(marks(number), QStringLiteral("00000"));
    EXPECT_TRUE(rules.calls.empty());

    rec.clear();
    ASSERT_TRUE(load(xml));
    ASSERT_TRUE(imp->CheckOrders());
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), before + 1);
    EXPECT_EQ(marks(number), QStringLiteral("01000"));
    EXPECT_EQ(rules.calls.size(), 1u);
    EXPECT_TRUE(rec.has(QStringLiteral("Order %1 (nyckel [webb-halv-1]) skrevs av en tidigare import som avbröts; dess "
                                       "markeringar och efterbehandling görs nu")
                            .arg(number),
                        level::Info))
        << rec.dump().toStdString();
    // Done now: the third delivery finds it as any existing order.
    rec.clear();
    ASSERT_TRUE(load(xml));
    ASSERT_TRUE(imp->CheckOrders());
    EXPECT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    EXPECT_EQ(rules.calls.size(), 1u);
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), before + 1);
}

// Nothing is cut and nothing becomes '?': a text the ERP cannot hold, or an
// element it does not know, refuses the document before anything of it is
// written, with the field, length and limit named.
TEST_F(OrderImport, TextsAndElementsTheErpCannotTakeRefuseTheDocument)
{
    // An existing printed order: refusing its change must leave it as it was.
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0);
    ASSERT_TRUE(load(
        file(order("<OOI_HEAD_DOCUMENT_NUMBER>9501</OOI_HEAD_DOCUMENT_NUMBER><OOI_HEAD_PRINTED>true</OOI_HEAD_PRINTED>"
                   "<OOI_HEAD_OUR_REFERENCE>Före</OOI_HEAD_OUR_REFERENCE>",
                   row("<OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>", " artkey=\"skruv\"")))));
    ASSERT_TRUE(imp->ImportOrders()) << rec.dump().toStdString();
    const QString printedBefore = marks(QStringLiteral("9501"));
    const QString tenMb(10 * 1024 * 1024, QLatin1Char('x'));
    const struct {
        const char *name;
        QByteArray head, rows;
        QString line;
    } cases[] = {
        {"another alphabet in the head", "<OOI_HEAD_OUR_REFERENCE>Łódź</OOI_HEAD_OUR_REFERENCE>", "",
         QStringLiteral("innehåller tecken som Visma inte kan lagra")},
        {"another alphabet in a row text", "",
         "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>田中</OOI_ROW_TEXT>",
         QStringLiteral("innehåller tecken som Visma inte kan lagra")},
        {"a reference longer than its field",
         "<OOI_HEAD_OUR_REFERENCE>" + QByteArray(51, 'r') + "</OOI_HEAD_OUR_REFERENCE>", "",
         QStringLiteral("(51 tecken, högst 50)")},
        {"a row text of 10 MB", "",
         "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>" + tenMb.toLatin1() + "</OOI_ROW_TEXT>",
         QStringLiteral("(10485760 tecken, högst 6000000)")},
        {"an element the constants do not know", "", "<OOI_ROW_QUANTITY>3</OOI_ROW_QUANTITY>",
         QStringLiteral("Okänt element <OOI_ROW_QUANTITY> i Order - #1")},
        // An unknown element is said before a text, and the head's text before a row's.
        {"an unknown element beside a text refused", "",
         "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>田中</OOI_ROW_TEXT><OOI_ROW_QUANTITY>3</OOI_ROW_QUANTITY>",
         QStringLiteral("Okänt element <OOI_ROW_QUANTITY> i Order - #1")},
        {"a head text and a row text refused", "<OOI_HEAD_OUR_REFERENCE>Łódź</OOI_HEAD_OUR_REFERENCE>",
         "<OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>田中</OOI_ROW_TEXT>",
         QStringLiteral("Texten för fältet OOI_HEAD_OUR_REFERENCE innehåller tecken")},
    };
    const int orders = count(*dm->AdkOrder, asOrderNr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>9501</OOI_HEAD_DOCUMENT_NUMBER>" + c.head,
                                    row(c.rows, " artkey=\"skruv\""))
                              + order(c.head, row(c.rows)))));
        EXPECT_FALSE(imp->ImportOrders());
        EXPECT_TRUE(rec.dump().contains(c.line)) << rec.dump().left(2000).toStdString();
        EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), orders);
        EXPECT_EQ(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("9501"), 27), QStringLiteral("Före"));
        EXPECT_EQ(marks(QStringLiteral("9501")), printedBefore);
        EXPECT_EQ(orderRows(QStringLiteral("9501")), QStringLiteral("A100:1"));
    }

    // A value a number field cannot read is named in one wording.
    rec.clear();
    ASSERT_TRUE(load(file(order("", row("<OOI_ROW_QUANTITY1>tre</OOI_ROW_QUANTITY1>")))));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_TRUE(
        rec.has(QStringLiteral("Fältet OOI_ROW_QUANTITY1 har värdet 'tre', som inte är ett giltigt tal eller datum"),
                level::Error))
        << rec.dump().toStdString();
    EXPECT_EQ(count(*dm->AdkOrder, asOrderNr), orders);
}

} // namespace

TEST_F(OrderImport, AFailedChangeLeavesAPrintedDocumentPrinted)
{
    // The second row's quantity is no number: the change fails after the
    // import took the printed mark off to make it.
    const QByteArray rowsOfTheFile =
        row("<OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>")
        + row("<OOI_ROW_ARTICLE_NUMBER>A100</OOI_ROW_ARTICLE_NUMBER><OOI_ROW_QUANTITY1>tre</OOI_ROW_QUANTITY1>");
    set(dm->CDSImportOrderPrefs, "ON_ORDER_EXIST", 0);
    set(dm->CDSImportOrderPrefs, "ORDER_ROWS_MANAGEMENT", 2);
    imp->SetOrderPrinted(QStringLiteral("1"));
    const QString before = orderRows(QStringLiteral("1"));
    ASSERT_EQ(marks(QStringLiteral("1")), QStringLiteral("01000"));
    ASSERT_TRUE(load(file(order("<OOI_HEAD_DOCUMENT_NUMBER>1</OOI_HEAD_DOCUMENT_NUMBER>"
                                "<OOI_HEAD_OUR_REFERENCE>Ändrad</OOI_HEAD_OUR_REFERENCE>",
                                rowsOfTheFile))));
    EXPECT_FALSE(imp->ImportOrders());
    EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString(); // the quantity, and no failed re-print
    EXPECT_EQ(marks(QStringLiteral("1")), QStringLiteral("01000"));
    EXPECT_EQ(orderRows(QStringLiteral("1")), before);
    EXPECT_NE(erpText(*dm->AdkOrder, asOrderNr, QStringLiteral("1"), 27), QStringLiteral("Ändrad"));
}
