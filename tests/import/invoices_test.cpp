// Invoices, agreements and customer payments imported into a simulated
// company: one file whose payments are booked against its own invoices, the
// existence and rows options, long texts, dates and printed marks, and the
// searches that land on another record.
#include "import/documentkeystore.h"
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/win/exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace {

using importtest::Recorder;

class Invoices : public importtest::ImportTest {
protected:
    void SetUp() override
    {
        ImportTest::SetUp();
        if (HasFatalFailure())
            return;
        addConstants({
            QStringLiteral("atFakturor;;14;OOI_HEAD_CUSTOMER_NUMBER"),
            QStringLiteral("atFakturor;;27;OOI_HEAD_OUR_REFERENCE"),
            QStringLiteral("atFakturor;;6;OOI_HEAD_DOCUMENT_PRINTED"),
            QStringLiteral("atFakturor;;8;OOI_HEAD_DOCUMENT_DATE1"),
            QStringLiteral("atFakturor;;9;OOI_HEAD_DOCUMENT_DATE2"),
            QStringLiteral("atFakturor;;99;OOI_HEAD_SUM"), // read-only in the ERP
            QStringLiteral("atFakturaRader;;0;OOI_ROW_ARTICLE_NUMBER"),
            QStringLiteral("atFakturaRader;;2;OOI_ROW_QUANTITY1"),
            QStringLiteral("atFakturaRader;;14;OOI_ROW_TEXT"),
            QStringLiteral("atFakturaRader;;19;OOI_ROW_TYPE_OF_ROW"),
            QStringLiteral("atFakturaRader;;21;OOI_ROW_PROFIT_CENTRE"),
            QStringLiteral("atFakturaRader;;26;OOI_ROW_DATE3"),
            QStringLiteral("atKundInbetalningar;;1;CUSTOMERPAYMENT_INVOICE_NUMBER"),
            QStringLiteral("atKundInbetalningar;;3;CUSTOMERPAYMENT_AMOUNT"),
            QStringLiteral("atAvtal;;5;AGREEMENT_HEAD_CUSTOMER_NUMBER"),
            QStringLiteral("atAvtal;;41;AGREEMENT_HEAD_TEXT"),
            QStringLiteral("atAvtal;;95;AGREEMENT_HEAD_END_DATE"),
            QStringLiteral("atAvtalRader;;0;OOI_ROW_ARTICLE_NUMBER"),
            QStringLiteral("atAvtalRader;;2;OOI_ROW_QUANTITY1"),
            QStringLiteral("atAvtalRader;;14;OOI_ROW_TEXT"),
            QStringLiteral("atAvtalRader;;19;OOI_ROW_TYPE_OF_ROW"),
        });
    }

    // The file's customers and articles as their import leaves them: the
    // check registered the keys, the import stored the ERP numbers.
    void registers()
    {
        ASSERT_TRUE(imp->CheckCustomers()) << rec.dump().toStdString();
        ASSERT_TRUE(imp->CheckArticles()) << rec.dump().toStdString();
        const struct {
            TClientDataSet *table;
            const char *key, *number;
        } numbers[] = {{imp->ValidCustomerKyes, "kund1", "K1001"},
                       {imp->ValidCustomerKyes, "kund2", "K1002"},
                       {imp->ValidArticleKeys, "art1", "A100"},
                       {imp->ValidArticleKeys, "art2", "A200"}};
        for (const auto &n : numbers) {
            if (keytable::Locate(*n.table, QString::fromLatin1(n.key)))
                keytable::StoreVismaKeyValue(*n.table, QString::fromLatin1(n.key), QString::fromLatin1(n.number),
                                             QString());
        }
    }

    TAdkDataSet &heads() { return *dm->ADKFakturor; }
    // Positions the invoice heads on the invoice (with its rows); false when it is not there.
    bool invoice(const QString &number)
    {
        TAdkDataSet &h = heads();
        h.SetAdkSortOrder(asFakturaNr);
        return h.AdkNavFind(number, true, true) && h.FieldByAdkIndex(0)->AsString() == number;
    }
    QString head(int field) { return heads().FieldByAdkIndex(field)->AsString(); }
    // One field of every row of the positioned invoice, joined by '|'.
    QString rowsOf(TAdkDataSet &rows, int field)
    {
        QStringList out;
        for (rows.First(); !rows.Eof(); rows.Next())
            out << rows.FieldByAdkIndex(field)->AsString();
        return out.join(QLatin1Char('|'));
    }
    int count(TAdkDataSet &ds)
    {
        int n = 0;
        ds.EmptyDataSet();
        for (bool ok = ds.AdkNavFirst(false); ok; ok = ds.AdkNavNext(false))
            ++n;
        return n;
    }
};

const QString kLongText = QString(60, QLatin1Char('a')) + QString(60, QLatin1Char('b')) + QString(30, QLatin1Char('c'));

TEST_F(Invoices, OneFileWithRegistersInvoicesAndPayments)
{
    set(dm->CDSImportInvoicesPrefs, "ON_IMPORT_SET_PRINTED", 2);
    const QByteArray xml = "<r><customers><c key=' Kund1 '/><c key='kund2'/></customers><articles><a key='art1'/><a "
                           "key='Art2'/></articles>"
                           "<invoices>"
                           "<i><atFakturor customerkey='KUND1' key=' F-1 '>"
                           "<OOI_HEAD_OUR_REFERENCE>Anna Lind</OOI_HEAD_OUR_REFERENCE><OOI_HEAD_SUM>5</OOI_HEAD_SUM>"
                           "<OOI_HEAD_DOCUMENT_DATE1>45000</OOI_HEAD_DOCUMENT_DATE1><OOI_HEAD_DOCUMENT_DATE2> 45030 "
                           "</OOI_HEAD_DOCUMENT_DATE2>"
                           "<OOI_HEAD_DOCUMENT_PRINTED>tRUE</OOI_HEAD_DOCUMENT_PRINTED></atFakturor>"
                           "<rows><r artkey='ART1'><OOI_ROW_QUANTITY1>3</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>"
        + kLongText.toUtf8()
        + "</OOI_ROW_TEXT><OOI_ROW_DATE3>2023-03-25</OOI_ROW_DATE3></r>"
          "<r artkey='art1'><OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>Bara text</OOI_ROW_TEXT>"
          "<OOI_ROW_QUANTITY1>9</OOI_ROW_QUANTITY1><OOI_ROW_PROFIT_CENTRE>RE1</OOI_ROW_PROFIT_CENTRE></r>"
          "<r artkey=' art2 '><OOI_ROW_TYPE_OF_ROW></OOI_ROW_TYPE_OF_ROW><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></r>"
          "</rows></i>"
          "<!-- a comment is no invoice -->"
          "<i><atFakturor customerkey='kund2'><OOI_HEAD_DOCUMENT_NUMBER>F-2</OOI_HEAD_DOCUMENT_NUMBER>"
          "<OOI_HEAD_DOCUMENT_PRINTED>yes</OOI_HEAD_DOCUMENT_PRINTED></atFakturor>"
          "<rows><r><OOI_ROW_TEXT>Utan artikel</OOI_ROW_TEXT></r></rows></i>"
          "</invoices>"
          "<customerpayments>"
          "<p invoiceKey='f-1'><CUSTOMERPAYMENT_AMOUNT>100</CUSTOMERPAYMENT_AMOUNT></p>"
          "<p invoiceKey=' F-2 ' key='not searched'><CUSTOMERPAYMENT_AMOUNT>40</CUSTOMERPAYMENT_AMOUNT></p>"
          "</customerpayments></r>";
    ASSERT_TRUE(load(xml));
    registers();
    ASSERT_TRUE(imp->CheckInvoices()) << rec.dump().toStdString();
    ASSERT_TRUE(imp->CheckCustomerPayments()) << rec.dump().toStdString();
    rec.clear();

    ASSERT_TRUE(imp->ImportInvoices()) << rec.dump().toStdString();
    EXPECT_EQ(rec.headers, QStringList{QStringLiteral("Importerar fakturor")});
    EXPECT_EQ(rec.open, 0);
    EXPECT_TRUE(rec.events.contains(QStringLiteral("Faktura - #1")));
    EXPECT_TRUE(rec.events.contains(QStringLiteral("Faktura - #3"))); // the position counts the comment
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade faktura : 3"), 4)) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade faktura : 4"), 4));
    EXPECT_EQ(imp->getImportedItems(), (QStringList{QStringLiteral("3"), QStringLiteral("4")}));
    EXPECT_EQ(keytable::VismaValue(*imp->ValidInvoiceKeys, QStringLiteral("F-1")), QStringLiteral("3"));
    EXPECT_EQ(keytable::VismaValue(*imp->ValidInvoiceKeys, QStringLiteral("f-2")), QStringLiteral("4"));
    const xml::XmlNode invoices = imp->XMLDocument1.documentElement().firstChildElement(QStringLiteral("invoices"));
    EXPECT_EQ(invoices.child(0).attribute(QStringLiteral("vismakey")), QStringLiteral("3"));
    EXPECT_EQ(invoices.child(0)
                  .firstChildElement(QStringLiteral("atFakturor"))
                  .firstChildElement(QStringLiteral("OOI_HEAD_CUSTOMER_NUMBER"))
                  .text(),
              QStringLiteral("K1001"));

    ASSERT_TRUE(invoice(QStringLiteral("3")));
    EXPECT_EQ(head(14), QStringLiteral("K1001"));
    EXPECT_EQ(head(27), QStringLiteral("Anna Lind"));
    EXPECT_DOUBLE_EQ(heads().FieldByAdkIndex(8)->AsDateTime(), 45000);
    EXPECT_DOUBLE_EQ(heads().FieldByAdkIndex(9)->AsDateTime(), 45030);
    EXPECT_TRUE(heads().FieldByAdkIndex(6)->AsBoolean()); // "tRUE" with ON_IMPORT_SET_PRINTED 2
    TAdkDataSet &rows = *dm->AdkFakturaRader;
    // The long text: the row and two text rows; the text row kept only its
    // text-row fields; an empty row type maps as an ordinary row, which the
    // ERP gives its article's name.
    EXPECT_EQ(rowsOf(rows, 0), QStringLiteral("A100||||A200"));
    EXPECT_EQ(rowsOf(rows, 14),
              QString(60, QLatin1Char('a')) + QLatin1Char('|') + QString(60, QLatin1Char('b')) + QLatin1Char('|')
                  + QString(30, QLatin1Char('c')) + QStringLiteral("|Bara text|Borrmaskin 18 V"));
    EXPECT_EQ(rowsOf(rows, 19), QStringLiteral("|T|T|T|"));
    EXPECT_EQ(rowsOf(rows, 21), QStringLiteral("|||RE1|"));
    EXPECT_EQ(rowsOf(rows, 2), QStringLiteral("3|0|0|0|1")); // the text row maps no quantity
    rows.First();
    EXPECT_DOUBLE_EQ(rows.FieldByAdkIndex(26)->AsDateTime(), 45010); // written after saving

    ASSERT_TRUE(invoice(QStringLiteral("4")));
    EXPECT_FALSE(heads().FieldByAdkIndex(6)->AsBoolean());          // "yes" is not true
    EXPECT_TRUE(dm->AdkFakturaRader->FieldByAdkIndex(0)->IsNull()); // no article: null

    const int paymentsBefore = count(*dm->ADKKundinbetalningar);
    imp->clearImportedItems(QString());
    rec.clear();
    ASSERT_TRUE(imp->ImportCustomerPayments()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade inbetalning för faktura : 3"), 4)) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade inbetalning för faktura : 4"), 4));
    const xml::XmlNode payments =
        imp->XMLDocument1.documentElement().firstChildElement(QStringLiteral("customerpayments"));
    EXPECT_EQ(payments.child(0).attribute(QStringLiteral("vismakey")), QStringLiteral("3"));
    EXPECT_EQ(payments.child(1).firstChildElement(QStringLiteral("CUSTOMERPAYMENT_INVOICE_NUMBER")).text(),
              QStringLiteral("4"));
    EXPECT_EQ(count(*dm->ADKKundinbetalningar), paymentsBefore + 2);
    // The imported items are the payments' own numbers, not the invoices'.
    const QStringList items = imp->getImportedItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_NE(items[0], QStringLiteral("3"));
    EXPECT_EQ(erpText(*dm->ADKKundinbetalningar, asKundInbetFaktura, QStringLiteral("4"), 3), QStringLiteral("40"));

    // A payment of the file's invoice is known by its key: the same file books it once.
    rec.clear();
    ASSERT_TRUE(imp->ImportCustomerPayments()) << rec.dump().toStdString();
    EXPECT_EQ(count(*dm->ADKKundinbetalningar), paymentsBefore + 2);
    EXPECT_EQ(rec.count(level::Record), 0) << rec.dump().toStdString();
}

// An invoice and its payment in one file: whatever stopped the run between
// or in them (the ERP refusing the payment, a run that died after the
// payment went in but before its number was kept), the file delivered again
// passes the invoice over, gives its number to the payment and books the
// payment once; where two payments fit what the dead run wrote, nothing
// decides and the file is left.
TEST_F(Invoices, APaymentAndItsInvoiceGoInOnceWhateverStoppedTheRun)
{
    const QByteArray xml =
        "<r><customers><c key='kund1'/></customers><articles><a key='art1'/></articles>"
        "<invoices><i><atFakturor customerkey='kund1' key='webb-f-9'/>"
        "<rows><r artkey='art1'><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></r></rows></i></invoices>"
        "<customerpayments><p invoiceKey='WEBB-F-9'><CUSTOMERPAYMENT_AMOUNT>250</CUSTOMERPAYMENT_AMOUNT>"
        "</p></customerpayments></r>";
    TAdkDataSet &payments = *dm->ADKKundinbetalningar;
    const int before = count(payments);
    // The payment's key names the file by its content.
    const QString file = QString::fromLatin1(QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex());
    const QString shown = QStringLiteral("WEBB-F-9  250 #1 fil ") + file.left(8);
    // One delivery of the file: the checks, the invoices, the payments.
    auto deliver = [&] {
        EXPECT_TRUE(load(xml));
        registers();
        EXPECT_TRUE(imp->CheckInvoices());
        EXPECT_TRUE(imp->CheckCustomerPayments());
        rec.clear();
        EXPECT_TRUE(imp->ImportInvoices()) << rec.dump().toStdString();
        return imp->ImportCustomerPayments();
    };

    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atKundinbetalningar,add,120"));
    EXPECT_FALSE(deliver());
    EXPECT_EQ(count(payments), before);
    const QString invoiceNumber = keytable::VismaValue(*imp->ValidInvoiceKeys, QStringLiteral("webb-f-9"));
    ASSERT_FALSE(invoiceNumber.isEmpty());
    // Delivered again: the invoice is passed over and gives the payment its number.
    EXPECT_TRUE(deliver()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Hoppar över faktura : ") + invoiceNumber, level::Record));
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade inbetalning för faktura : ") + invoiceNumber, level::Record));
    EXPECT_EQ(count(payments), before + 1);
    const QString paymentNumber = imp->getImportedItems().constLast();
    EXPECT_TRUE(deliver()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Inbetalning %1 (nyckel [%2]) finns redan i Visma och hoppas "
                                       "över; filen ändrade den inte")
                            .arg(paymentNumber, shown),
                        level::Info))
        << rec.dump().toStdString();
    EXPECT_EQ(count(payments), before + 1);

    // A run that died after the ERP took the payment left its intent open:
    // the payment it wrote is found by what the file gave it.
    const QString folder =
        QFileInfo(TMainDM::settingText(dm->InstallningarCDS, "SPCSPathSRC").trimmed()).canonicalFilePath();
    const QString kind = QStringLiteral("customerpayment");
    const QString key = QStringLiteral("webb-f-9  250 #1 fil ") + file; // the store compares keys in lower case
    auto interrupt = [&] {
        TDocumentKeyStore store(folder + QStringLiteral("/kvarnlink/dokumentnycklar.db"));
        const auto entry = store.find(folder, kind, key);
        ASSERT_TRUE(entry);
        store.update(folder, kind, key, QString(), TDocumentKeyStore::State::Armed, entry->data);
    };
    interrupt();
    EXPECT_TRUE(deliver()) << rec.dump().toStdString();
    EXPECT_TRUE(
        rec.has(QStringLiteral("Nyckeln [%1]: nummer %2 skrevs av en import som avbröts").arg(shown, paymentNumber),
                level::Warning))
        << rec.dump().toStdString();
    EXPECT_EQ(count(payments), before + 1);

    // Two payments alike after the intent: the file is left for the operator.
    interrupt();
    payments.Append();
    payments.FieldByAdkIndex(1)->SetAsString(invoiceNumber);
    payments.FieldByAdkIndex(3)->SetAsString(QStringLiteral("250"));
    payments.Post();
    EXPECT_FALSE(deliver());
    EXPECT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
    EXPECT_TRUE(std::any_of(rec.lines.begin(), rec.lines.end(), [](const auto &l) {
        return l.level == level::Error && l.text.contains(QStringLiteral("kontrollera dem i Visma"));
    })) << rec.dump().toStdString();
    EXPECT_EQ(count(payments), before + 2);
}

// A payment belongs to the file it came in, whatever the file's name: two
// files that start alike book their payments each, the same file again books
// nothing twice, and a file whose run was refused half way books the rest
// once when it is put back.
TEST_F(Invoices, APaymentBelongsToTheFileItCameIn)
{
    const QByteArray payment = "<CUSTOMERPAYMENT_DATE>2026-03-20</CUSTOMERPAYMENT_DATE>"
                               "<CUSTOMERPAYMENT_AMOUNT>100,00</CUSTOMERPAYMENT_AMOUNT></p>";
    const QByteArray invoice = "<customers><c key='kund1'/></customers><articles><a key='art1'/></articles>"
                               "<invoices><i><atFakturor customerkey='kund1' key='webb-f-9'/><rows><r artkey='art1'>"
                               "<OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1></r></rows></i></invoices>";
    // Files of a bank (by key) and of a shop (by invoiceKey); each differs
    // from the others in its first line only.
    const std::map<char, QByteArray> files{
        {'A', "<r><!-- bank 1 --><customerpayments><p key='1'>" + payment + "</customerpayments></r>"},
        {'B', "<r><!-- bank 2 --><customerpayments><p key='1'>" + payment + "</customerpayments></r>"},
        {'C',
         "<r><!-- bank 3 --><customerpayments><p key='1'>" + payment
             + "<p key='1'><CUSTOMERPAYMENT_AMOUNT>50</CUSTOMERPAYMENT_AMOUNT></p></customerpayments></r>"},
        {'I',
         "<r><!-- order 1 -->" + invoice + "<customerpayments><p invoiceKey='webb-f-9'>" + payment
             + "</customerpayments></r>"},
        {'J',
         "<r><!-- order 1, the rest -->" + invoice + "<customerpayments><p invoiceKey='webb-f-9'>" + payment
             + "</customerpayments></r>"},
    };
    struct Step {
        char file;
        bool refuseSecond; // the ERP refuses the file's second payment
        bool result;
        int booked; // payments in the ERP since the case began
    };
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"by key, two files that start alike", {{'A', false, true, 1}, {'B', false, true, 2}}},
        {"by invoiceKey, the rest in a later file", {{'I', false, true, 1}, {'J', false, true, 2}}},
        {"the same files again, under other names",
         {{'A', false, true, 1}, {'B', false, true, 2}, {'A', false, true, 2}, {'B', false, true, 2}}},
        {"a run refused after the first of two payments",
         {{'A', false, true, 1}, {'C', true, false, 2}, {'C', false, true, 3}, {'C', false, true, 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addConstants({QStringLiteral("atKundInbetalningar;;2;CUSTOMERPAYMENT_DATE")});
        TAdkDataSet &payments = *dm->ADKKundinbetalningar;
        const int before = count(payments);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(std::string(1, s.file));
            ASSERT_TRUE(load(files.at(s.file)));
            registers();
            ASSERT_TRUE(imp->CheckInvoices()) << rec.dump().toStdString();
            ASSERT_TRUE(imp->CheckCustomerPayments()) << rec.dump().toStdString();
            ASSERT_TRUE(imp->ImportInvoices()) << rec.dump().toStdString();
            rec.clear();
            rec.onReport = [&](const QString &text, int) {
                if (s.refuseSecond && text.startsWith(QStringLiteral("Skapade inbetalning")))
                    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                                         QStringLiteral("atKundinbetalningar,add,120"));
            };
            EXPECT_EQ(imp->ImportCustomerPayments(), s.result) << rec.dump().toStdString();
            rec.onReport = nullptr;
            EXPECT_EQ(count(payments) - before, s.booked) << rec.dump().toStdString();
        }
    }
}

// An earlier version kept a payment's entry without its file: a file that
// meets such an entry may be the one it came from or another that starts
// alike. Where the payment is in the ERP nothing tells, and no payment of
// the file is booked (level 2); an intent of a dead run that wrote nothing
// says nothing.
TEST_F(Invoices, AnEarlierVersionsPaymentEntryLeavesTheFileToTheOperator)
{
    const QByteArray xml = "<r><customerpayments><p key='1'><CUSTOMERPAYMENT_DATE>2026-03-20</CUSTOMERPAYMENT_DATE>"
                           "<CUSTOMERPAYMENT_AMOUNT>100,00</CUSTOMERPAYMENT_AMOUNT></p>"
                           "<p key='1'><CUSTOMERPAYMENT_AMOUNT>50</CUSTOMERPAYMENT_AMOUNT></p></customerpayments></r>";
    const struct {
        const char *name;
        bool booked; // the earlier entry names a payment in the ERP; else it is an intent that wrote nothing
        bool result;
        int added;
    } cases[] = {
        {"its payment is in the ERP", true, false, 0},
        {"a dead run's intent that wrote nothing", false, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        addConstants({QStringLiteral("atKundInbetalningar;;2;CUSTOMERPAYMENT_DATE")});
        TAdkDataSet &payments = *dm->ADKKundinbetalningar;
        QString number;
        if (c.booked) {
            payments.Append();
            payments.FieldByAdkIndex(1)->SetAsString(QStringLiteral("1"));
            payments.FieldByAdkIndex(3)->SetAsString(QStringLiteral("100"));
            payments.Post();
            payments.RefreshAdkRow();
            number = payments.FieldByAdkIndex(0)->AsString();
        }
        {
            const QString folder =
                QFileInfo(TMainDM::settingText(dm->InstallningarCDS, "SPCSPathSRC").trimmed()).canonicalFilePath();
            TDocumentKeyStore store(folder + QStringLiteral("/kvarnlink/dokumentnycklar.db"));
            // The entry as the earlier version kept it.
            store.update(folder, QStringLiteral("customerpayment-search"), QStringLiteral("1 2026-03-20 100,00 #1"),
                         number, c.booked ? TDocumentKeyStore::State::Done : TDocumentKeyStore::State::Armed,
                         c.booked ? QStringLiteral(R"({"f":{"1":"1","3":"100"},"hw":""})")
                                  : QStringLiteral(R"({"f":{"1":"1","3":"100"},"hw":"999999"})"));
        }
        const int before = count(payments);
        // Delivered twice: the operator's answer is needed each time.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(load(xml));
            rec.clear();
            EXPECT_EQ(imp->ImportCustomerPayments(), c.result) << rec.dump().toStdString();
            EXPECT_EQ(rec.count(level::Error), c.result ? 0 : 1) << rec.dump().toStdString();
            EXPECT_EQ(c.result,
                      std::none_of(rec.lines.begin(), rec.lines.end(),
                                   [&](const auto &l) {
                                       return l.text.startsWith(
                                           QStringLiteral("Inbetalning %1 (nyckel [1 2026-03-20 100,00 #1]) "
                                                          "bokades av en tidigare version")
                                               .arg(number));
                                   }))
                << rec.dump().toStdString();
            EXPECT_EQ(count(payments) - before, c.added) << rec.dump().toStdString();
        }
    }
}

TEST_F(Invoices, ExistenceAndRowsOptions)
{
    // Demo invoice 1 has two rows (A100, A400); invoice 2 one row.
    struct Case {
        const char *name;
        int onExist, onDoesNotExist, rowsManagement, ignoresPrinted;
        bool printedBefore;
        const char *key;
        bool result;
        const char *line; // expected report (level in `level`), or nullptr
        int level;
        const char *rowsAfter; // articles of invoice 1 afterwards
        const char *referenceAfter;
        bool printedAfter;
        int invoicesAdded;
    } cases[] = {
        {"default skips a found invoice", 1, 0, 0, 0, false, "1", true, "Hoppar över faktura : 1", 4, "A100|A400",
         "Anna Lind", false, 0},
        {"fail when found", 2, 0, 0, 0, false, "1", false, "Faktura existerar redan 1", 2, "A100|A400", "Anna Lind",
         false, 0},
        {"printed is skipped before the option", 2, 0, 0, 1, true, "1", true,
         "Hoppar över faktura : 1, redan fakturerad", 4, "A100|A400", "Anna Lind", true, 0},
        {"printed only skips with 1", 0, 0, 0, 2, true, "1", true, "Ändrade faktura : 1", 4, "A100|A400", "Ny ref",
         true, 0},
        {"update leaves the rows", 0, 0, 0, 0, false, "1", true, "Ändrade faktura : 1", 4, "A100|A400", "Ny ref", false,
         0},
        {"update appends the rows", 0, 0, 1, 0, false, "1", true, "Ändrade faktura : 1", 4, "A100|A400|A200", "Ny ref",
         false, 0},
        {"other rows values append", 0, 0, 7, 0, false, "1", true, "Ändrade faktura : 1", 4, "A100|A400|A200", "Ny ref",
         false, 0},
        {"replace un-prints and replaces", 0, 0, 2, 0, true, "1", true, "Ändrade faktura : 1", 4, "A200", "Ny ref",
         false, 0},
        {"not found is created", 1, 0, 0, 0, false, "999", true, "Skapade faktura : 3", 4, "A100|A400", "Anna Lind",
         false, 1},
        {"not found skipped silently", 1, 1, 0, 0, false, "999", true, nullptr, 0, "A100|A400", "Anna Lind", false, 0},
        {"not found fails", 1, 2, 0, 0, false, "999", false, "Faktura existerar inte 999", 2, "A100|A400", "Anna Lind",
         false, 0},
        {"invalid option", 3, 0, 0, 0, false, "1", false, "Ogiltligt alternativ", 2, "A100|A400", "Anna Lind", false,
         0},
        {"no key is not searched", 2, 1, 0, 0, false, nullptr, true, nullptr, 0, "A100|A400", "Anna Lind", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a company of its own.
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        TClientDataSet *p = dm->CDSImportInvoicesPrefs;
        set(p, "ON_INVOICE_EXIST", c.onExist);
        set(p, "ON_INVOICE_DOES_NOT_EXIST", c.onDoesNotExist);
        set(p, "INVOICE_ROWS_MANAGEMENT", c.rowsManagement);
        set(p, "UPDATE_IGNORES_PRINTED", c.ignoresPrinted);
        if (c.printedBefore)
            TDMImport::SetInvoicePrinted(QStringLiteral("1"), true);
        const QByteArray key = c.key ? QByteArray(" key='") + c.key + "'" : QByteArray();
        ASSERT_TRUE(
            load("<r><customers><c key='kund1'/></customers><articles><a key='art1'/></articles><invoices>"
                 "<i><atFakturor customerkey='kund1'"
                 + key
                 + "><OOI_HEAD_OUR_REFERENCE>Ny ref</OOI_HEAD_OUR_REFERENCE></atFakturor>"
                   "<rows><r artkey='A200'><OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1></r></rows></i></invoices></r>"));
        registers();
        const int before = count(heads());
        rec.clear();
        EXPECT_EQ(imp->ImportInvoices(), c.result) << rec.dump().toStdString();
        if (c.line) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.line), c.level)) << rec.dump().toStdString();
        } else {
            EXPECT_TRUE(rec.lines.empty()) << rec.dump().toStdString();
        }
        EXPECT_EQ(count(heads()), before + c.invoicesAdded);
        ASSERT_TRUE(invoice(QStringLiteral("1")));
        EXPECT_EQ(rowsOf(*dm->AdkFakturaRader, 0), QString::fromLatin1(c.rowsAfter));
        EXPECT_EQ(head(27), QString::fromUtf8(c.referenceAfter));
        EXPECT_EQ(heads().FieldByAdkIndex(6)->AsBoolean(), c.printedAfter);
        EXPECT_EQ(heads().AdkSortOrder(), asFakturaNr);
    }
}

TEST_F(Invoices, SearchesThatLandOnAnotherInvoiceChangeNothing)
{
    // An SQL search may give a number the register does not hold; the find
    // would land on the next invoice (1), which must stay as it is.
    TClientDataSet *p = dm->CDSImportInvoicesPrefs;
    set(p, "SEARCH_INVOICE_MODE", 1);
    set(p, "SEARCH_INVOICE_SQL", QStringLiteral("select '0' where :key is not null"));
    set(p, "ON_INVOICE_EXIST", 0);
    set(p, "INVOICE_ROWS_MANAGEMENT", 2);
    ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><invoices><i><atFakturor customerkey='kund1' key='x'>"
                     "<OOI_HEAD_OUR_REFERENCE>Ny ref</OOI_HEAD_OUR_REFERENCE></atFakturor>"
                     "<rows><r><OOI_ROW_TEXT>Ny rad</OOI_ROW_TEXT></r></rows></i></invoices></r>"));
    registers();
    ASSERT_TRUE(imp->ImportInvoices()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade faktura : 3"), 4)) << rec.dump().toStdString();
    ASSERT_TRUE(invoice(QStringLiteral("1")));
    EXPECT_EQ(head(27), QStringLiteral("Anna Lind"));
    EXPECT_EQ(rowsOf(*dm->AdkFakturaRader, 0), QStringLiteral("A100|A400"));

    // A failing SQL search fails the invoice; nothing is created on its strength.
    set(p, "SEARCH_INVOICE_SQL", QStringLiteral("select nothing from nowhere where :key"));
    const int before = count(heads());
    rec.clear();
    EXPECT_FALSE(imp->ImportInvoices());
    EXPECT_EQ(rec.count(2), 1) << rec.dump().toStdString();
    EXPECT_EQ(count(heads()), before);
    set(p, "SEARCH_INVOICE_SQL", QStringLiteral("  "));
    rec.clear();
    EXPECT_FALSE(imp->ImportInvoices());
    EXPECT_TRUE(rec.has(QStringLiteral("Inget SQL uttryck satt"), 2)) << rec.dump().toStdString();
}

TEST_F(Invoices, AFailureAfterTheUnprintLeavesTheInvoicePrinted)
{
    TClientDataSet *p = dm->CDSImportInvoicesPrefs;
    set(p, "ON_INVOICE_EXIST", 0);
    set(p, "INVOICE_ROWS_MANAGEMENT", 2);
    TDMImport::SetInvoicePrinted(QStringLiteral("1"), true);
    // The second row's quantity is no number: the invoice fails while its rows are written.
    ASSERT_TRUE(load(
        "<r><customers><c key='kund1'/></customers><invoices><i><atFakturor customerkey='kund1' key='1'>"
        "<OOI_HEAD_OUR_REFERENCE>Ny ref</OOI_HEAD_OUR_REFERENCE></atFakturor>"
        "<rows><r><OOI_ROW_TEXT>Ny rad</OOI_ROW_TEXT></r><r><OOI_ROW_QUANTITY1>tre</OOI_ROW_QUANTITY1></r></rows></i>"
        "<i><atFakturor customerkey='kund1' key='2'/></i></invoices></r>"));
    registers();
    rec.clear();
    EXPECT_FALSE(imp->ImportInvoices());
    EXPECT_TRUE(rec.has(
        QStringLiteral("Fältet OOI_ROW_QUANTITY1 har värdet 'tre', som inte är ett giltigt tal eller datum"), 2))
        << rec.dump().toStdString();
    EXPECT_EQ(rec.count(2), 1);
    EXPECT_FALSE(rec.events.contains(QStringLiteral("Faktura - #2"))); // the run ended
    ASSERT_TRUE(invoice(QStringLiteral("1")));
    EXPECT_TRUE(heads().FieldByAdkIndex(6)->AsBoolean());
    EXPECT_EQ(rowsOf(*dm->AdkFakturaRader, 0), QStringLiteral("A100|A400")); // the old rows are kept
    EXPECT_EQ(head(27), QStringLiteral("Anna Lind"));
    EXPECT_NE(dm->ADKFakturor->State(), dsEdit);

    // The printed routine addresses the invoice by its number.
    try {
        TDMImport::SetInvoicePrinted(QStringLiteral("77"), true);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Misslyckades att sätta utskriven för faktura 77"));
    }
}

TEST_F(Invoices, FormatFaultsOfTheFile)
{
    struct Case {
        const char *name;
        const char *invoices;
        bool result;
        std::vector<std::pair<int, const char *>> lines;
        int created;
    } cases[] = {
        {"empty section", "<invoices/>", true, {{1, "Inga fakturor att importera"}}, 0},
        {"no customerkey fails only its invoice",
         "<invoices><i><atFakturor/></i><i><atFakturor customerkey='kund1'/></i></invoices>",
         false,
         {{2, "Faktura #0 saknar customerkey attribut"}, {4, "Skapade faktura : "}},
         1},
        {"a missing head ends the run",
         "<invoices><i><atFakturor customerkey='kund1'/></i><i><x/></i><i><atFakturor "
         "customerkey='kund1'/></i></invoices>",
         false,
         {{4, "Skapade faktura : "}, {2, "Faktura #1 saknar taggen atFakturor"}},
         1},
        {"an unknown customer ends the run",
         "<invoices><i><atFakturor customerkey='okänd'/></i><i><atFakturor customerkey='kund1'/></i></invoices>",
         false,
         {{2, "Nyckeln fanns ej i systemet"}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(QByteArray("<r><customers><c key='kund1'/></customers>") + c.invoices + "</r>"));
        registers();
        const int before = count(heads());
        rec.clear();
        EXPECT_EQ(imp->ImportInvoices(), c.result);
        ASSERT_EQ(rec.lines.size(), c.lines.size()) << rec.dump().toStdString();
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            EXPECT_EQ(rec.lines[k].level, c.lines[k].first);
            EXPECT_TRUE(rec.lines[k].text.startsWith(QString::fromUtf8(c.lines[k].second)))
                << rec.lines[k].text.toStdString();
        }
        EXPECT_EQ(count(heads()) - before, c.created);
        EXPECT_EQ(rec.open, 0);
    }
}

TEST_F(Invoices, PaymentOptions)
{
    // Invoice keys of the file that the invoice import did not save have no number.
    struct Case {
        const char *name;
        int onDoesNotExist, onErrorContinue;
        const char *payments;
        bool result;
        std::vector<std::pair<int, const char *>> lines;
        int booked;
    } cases[] = {
        {"unsaved invoice fails", 0, 0, "<p invoiceKey='f-1'/>", false, {{2, "Inget värde på fakturanyckeln"}}, 0},
        {"unsaved invoice skipped",
         1,
         0,
         "<p invoiceKey='f-1'/><p key='1'/>",
         true,
         {{3, "Fakturan finns inte i spcs [], hoppar över ..."}, {4, "Skapade inbetalning för faktura : 1"}},
         1},
        {"unsaved invoice booked without number",
         2,
         0,
         "<p invoiceKey='f-1'/>",
         true,
         {{4, "Skapade inbetalning för faktura : "}},
         1},
        {"searched invoice missing fails",
         0,
         0,
         "<p key='99'/>",
         false,
         {{2, "Inget värde på fakturanyckeln: [99]"}},
         0},
        {"searched invoice missing skipped",
         1,
         0,
         "<p key='99'/>",
         true,
         {{3, "Fakturan finns inte i spcs [], key=[99]"}},
         0},
        {"empty invoiceKey", 0, 1, "<p invoiceKey=' '/>", false, {{2, "DataError: invoiceKey får inte vara tom"}}, 0},
        {"unregistered invoiceKey ends the run even with continue",
         0,
         1,
         "<p invoiceKey='f-9'/><p key='1'/>",
         false,
         {{2, "Nyckeln fanns ej i systemet [f-9]"}},
         0},
        {"continue past a payment that cannot be posted",
         0,
         1,
         "<p key='1'/><p key='2'><CUSTOMERPAYMENT_AMOUNT>mycket</CUSTOMERPAYMENT_AMOUNT></p><p key='2'/>",
         false,
         {{4, "Skapade inbetalning för faktura : 1"},
          {2, "Ett fel uppstod för key [2]: "},
          {4, "Skapade inbetalning för faktura : 2"}},
         2},
        {"stop at a payment that cannot be posted",
         0,
         0,
         "<p key='2'><CUSTOMERPAYMENT_AMOUNT>mycket</CUSTOMERPAYMENT_AMOUNT></p><p key='1'/>",
         false,
         {{2, "Ett fel uppstod för key [2]: "}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(dm->CDSImportCustomerPaymentsPrefs, "ON_INVOICE_DOES_NOT_EXIST", c.onDoesNotExist);
        set(dm->CDSImportCustomerPaymentsPrefs, "ON_ERROR_CONTINUE", c.onErrorContinue);
        ASSERT_TRUE(
            load(QByteArray("<r><invoices><i><atFakturor customerkey='k' key='F-1'/></i></invoices><customerpayments>")
                 + c.payments + "</customerpayments></r>"));
        keytable::Register(*imp->ValidInvoiceKeys, QStringLiteral("F-1"), QString());
        const int before = count(*dm->ADKKundinbetalningar);
        rec.clear();
        EXPECT_EQ(imp->ImportCustomerPayments(), c.result) << rec.dump().toStdString();
        ASSERT_EQ(rec.lines.size(), c.lines.size()) << rec.dump().toStdString();
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            EXPECT_EQ(rec.lines[k].level, c.lines[k].first);
            EXPECT_TRUE(rec.lines[k].text.startsWith(QString::fromUtf8(c.lines[k].second)))
                << rec.lines[k].text.toStdString();
        }
        EXPECT_EQ(count(*dm->ADKKundinbetalningar) - before, c.booked);
        EXPECT_EQ(rec.open, 0);
    }
}

// Options that cannot be read (settings not loaded) count as 0, each with a
// warning.
TEST_F(Invoices, UnreadablePaymentOptionsAreReportedAndCountAsZero)
{
    ASSERT_TRUE(load("<r><customerpayments/></r>"));
    dm->CDSImportCustomerPaymentsPrefs->Close();
    rec.clear();
    imp->ImportCustomerPayments();
    for (const char *field : {"ON_INVOICE_DOES_NOT_EXIST", "ON_ERROR_CONTINUE"})
        EXPECT_TRUE(
            rec.has(QStringLiteral("Inställningen %1 kunde inte läsas, 0 används: Inställningarna är inte inlästa")
                        .arg(QLatin1String(field)),
                    level::Warning))
            << field << rec.dump().toStdString();
}

TEST_F(Invoices, AgreementsNewAndExisting)
{
    ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><articles><a key='art1'/></articles><agreements>"
                     "<a><atAvtal customerkey='KUND1' key='AV-1'><AGREEMENT_HEAD_TEXT>Service</AGREEMENT_HEAD_TEXT>"
                     "<AGREEMENT_HEAD_END_DATE>2023-06-23</AGREEMENT_HEAD_END_DATE></atAvtal>"
                     "<rows><r artkey='art1'><OOI_ROW_QUANTITY1>2</OOI_ROW_QUANTITY1><OOI_ROW_TEXT>"
                     + kLongText.left(60).toUtf8()
                     + "</OOI_ROW_TEXT></r><!-- no row -->"
                       "<r><OOI_ROW_TYPE_OF_ROW>T</OOI_ROW_TYPE_OF_ROW><OOI_ROW_TEXT>Text</"
                       "OOI_ROW_TEXT><OOI_ROW_QUANTITY1>5</OOI_ROW_QUANTITY1></r>"
                       "</rows></a></agreements></r>"));
    registers();
    ASSERT_TRUE(imp->CheckAgreements()) << rec.dump().toStdString();
    rec.clear();
    ASSERT_TRUE(imp->ImportAgreements()) << rec.dump().toStdString();
    EXPECT_EQ(rec.headers, QStringList{QStringLiteral("Importerar avtal")});
    ASSERT_EQ(imp->getImportedItems().size(), 1);
    const QString number = imp->getImportedItems().at(0);
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade avtal : ") + number, 4)) << rec.dump().toStdString();
    EXPECT_EQ(keytable::VismaValue(*imp->ValidAgreementKeys, QStringLiteral("av-1")), number);
    TAdkDataSet &h = *dm->AdkAvtal;
    TAdkDataSet &rows = *dm->AdkAvtalRader;
    ASSERT_TRUE(h.AdkNavFind(number, true, true));
    EXPECT_EQ(h.FieldByAdkIndex(5)->AsString(), QStringLiteral("K1001"));
    EXPECT_DOUBLE_EQ(h.FieldByAdkIndex(95)->AsDateTime(), 45100);
    EXPECT_EQ(rowsOf(rows, 0), QStringLiteral("A100|"));
    EXPECT_FALSE(rowsOf(rows, 2).endsWith(QLatin1Char('5'))); // the text row maps no quantity
    EXPECT_EQ(h.AdkSortOrder(), asAvtalnr);

    // The same agreement again (found through its number): an empty end date
    // clears the end date; the rows are replaced with option 2.
    set(dm->CDSImportAgreementPrefs, "AGREEMENT_ROWS_MANAGEMENT", 2);
    ASSERT_TRUE(
        load("<r><customers><c key='kund1'/></customers><articles><a key='art2'/></articles><agreements>"
             "<a><atAvtal customerkey='kund1' key='"
             + number.toUtf8()
             + "'><AGREEMENT_HEAD_TEXT>Ny</AGREEMENT_HEAD_TEXT>"
               "<AGREEMENT_HEAD_END_DATE></AGREEMENT_HEAD_END_DATE></atAvtal>"
               "<rows><r artkey='ART2'><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></r></rows></a></agreements></r>"));
    registers();
    ASSERT_TRUE(imp->CheckAgreements()) << rec.dump().toStdString();
    rec.clear();
    ASSERT_TRUE(imp->ImportAgreements()) << rec.dump().toStdString();
    EXPECT_TRUE(rec.has(QStringLiteral("Ändrade avtal : ") + number, 4)) << rec.dump().toStdString();
    h.EmptyDataSet();
    ASSERT_TRUE(h.AdkNavFind(number, true, true));
    EXPECT_EQ(h.FieldByAdkIndex(41)->AsString(), QStringLiteral("Ny"));
    EXPECT_TRUE(h.FieldByAdkIndex(95)->IsNull() || h.FieldByAdkIndex(95)->AsDateTime() == 0)
        << h.FieldByAdkIndex(95)->AsString().toStdString();
    EXPECT_EQ(rowsOf(rows, 0), QStringLiteral("A200"));

    // Without an end-date element the end date stays; existing agreements are skipped by option 1.
    set(dm->CDSImportAgreementPrefs, "ON_AGREEMENT_EXIST", 1);
    rec.clear();
    ASSERT_TRUE(imp->ImportAgreements());
    EXPECT_TRUE(rec.has(QStringLiteral("Hoppar över avtal : ") + number, 4)) << rec.dump().toStdString();
}

} // namespace

namespace {

// The invoices of a run named by keys only: each key's number is in the
// company's store for another run as soon as its invoice is written.
TEST_F(Invoices, TheKeysOfARunAreKeptAsItGoes)
{
    auto invoice = [](const char *key) {
        return QByteArray("<i><atFakturor customerkey='kund1' key='") + key
            + "'/><rows><r artkey='art1'><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1></r></rows></i>";
    };
    ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><articles><a key='art1'/></articles><invoices>"
                     + invoice("webb-f-1") + invoice("webb-f-2") + "</invoices></r>"));
    registers();
    ASSERT_TRUE(imp->CheckInvoices()) << rec.dump().toStdString();
    const QString company =
        QFileInfo(TMainDM::settingText(dm->InstallningarCDS, "SPCSPathSRC").trimmed()).canonicalFilePath();
    const QString store = company + QStringLiteral("/kvarnlink/dokumentnycklar.db");
    auto numberOf = [&](const char *key) {
        const auto e = TDocumentKeyStore(store).find(company, QStringLiteral("invoice"), QString::fromLatin1(key));
        return e ? e->number : QString();
    };
    // At each invoice created: the first key's number as another run sees
    // it. A record's number is committed with the next record's intent (or
    // at the run's end); until then another run sees the key taken.
    QStringList seen;
    rec.onReport = [&](const QString &text, int) {
        if (text.startsWith(QStringLiteral("Skapade faktura : ")))
            seen << numberOf("WEBB-F-1");
    };
    ASSERT_TRUE(imp->ImportInvoices()) << rec.dump().toStdString();
    rec.onReport = nullptr;
    const QStringList items = imp->getImportedItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(seen, (QStringList{QString(), items[0]}));
    EXPECT_EQ(numberOf("webb-f-2"), items[1]);
    EXPECT_EQ(TDocumentKeyStore(store).find(company, QStringLiteral("invoice"), QStringLiteral("webb-f-2"))->state,
              TDocumentKeyStore::State::Done);
}

TEST_F(Invoices, AFailedRevisitLeavesTheSavedInvoice)
{
    // The revisit after saving (printed mark and due date) cannot be posted:
    // the invoice stays as it was saved, and the run ends with false.
    set(dm->CDSImportInvoicesPrefs, "ON_IMPORT_SET_PRINTED", 1);
    ASSERT_TRUE(load(
        "<r><customers><c key='kund1'/></customers><invoices>"
        "<i><atFakturor customerkey='kund1'><OOI_HEAD_DOCUMENT_DATE2>45030</OOI_HEAD_DOCUMENT_DATE2></atFakturor></i>"
        "<i><atFakturor customerkey='kund1'/></i></invoices></r>"));
    registers();
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("FailNext"),
                         QStringLiteral("atFakturor,update,120"));
    rec.clear();
    EXPECT_FALSE(imp->ImportInvoices());
    EXPECT_TRUE(rec.has(QStringLiteral("Skapade faktura : 3"), 4)) << rec.dump().toStdString();
    EXPECT_EQ(rec.count(2), 1) << rec.dump().toStdString();
    EXPECT_FALSE(rec.events.contains(QStringLiteral("Faktura - #2")));
    ASSERT_TRUE(invoice(QStringLiteral("3")));
    EXPECT_FALSE(heads().FieldByAdkIndex(6)->AsBoolean());
    EXPECT_DOUBLE_EQ(heads().FieldByAdkIndex(9)->AsDateTime(), 45030); // written before saving
}

// A customer the file names with noedit that the ERP does not hold (its key
// has no ERP number) refuses its invoice or agreement at level 2, before
// anything of it is written; the document after it is not reached.
TEST_F(Invoices, ADocumentWhoseCustomerIsNotInTheErpIsRefused)
{
    const struct {
        const char *name;
        QByteArray documents;
        bool (TDMImport::*import)();
        TAdkDataSet *heads;
        const char *line; // the key as the file gives it, trimmed
    } cases[] = {
        {"invoice",
         "<invoices><i><atFakturor customerkey=' k9999 ' key='F-9'/></i><i><atFakturor customerkey='kund1'/></i>"
         "</invoices>",
         &TDMImport::ImportInvoices, dm->ADKFakturor, "Kunden med nyckel [k9999] finns inte i Visma"},
        {"agreement",
         "<agreements><a><atAvtal customerkey='K9999' key='AV-9'/></a><a><atAvtal customerkey='kund1'/></a>"
         "</agreements>",
         &TDMImport::ImportAgreements, dm->AdkAvtal, "Kunden med nyckel [K9999] finns inte i Visma"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            load("<r><customers><c key='kund1'/><c key='K9999' option='noedit'/></customers>" + c.documents + "</r>"));
        registers();
        const int before = count(*c.heads);
        rec.clear();
        EXPECT_FALSE((imp.get()->*c.import)());
        ASSERT_EQ(rec.count(level::Error), 1) << rec.dump().toStdString();
        EXPECT_TRUE(rec.has(QString::fromLatin1(c.line), level::Error)) << rec.dump().toStdString();
        EXPECT_EQ(count(*c.heads), before);
        EXPECT_TRUE(imp->getImportedItems().isEmpty());
    }
}

TEST_F(Invoices, AgreementFaults)
{
    // The default SQL text is a template: its search fails, and no agreement is
    // created on the strength of a failed search.
    set(dm->CDSImportAgreementPrefs, "SEARCH_AGREEMENT_MODE", 1);
    ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><agreements>"
                     "<a><atAvtal customerkey='kund1' key='AV-1'/></a></agreements></r>"));
    registers();
    const int before = count(*dm->AdkAvtal);
    rec.clear();
    EXPECT_FALSE(imp->ImportAgreements());
    EXPECT_EQ(rec.count(2), 1) << rec.dump().toStdString();
    EXPECT_EQ(count(*dm->AdkAvtal), before);

    // A missing head ends the run with false; a missing customerkey fails its agreement only.
    set(dm->CDSImportAgreementPrefs, "SEARCH_AGREEMENT_MODE", 0);
    ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><agreements>"
                     "<a><atAvtal/></a><a><atAvtal customerkey='kund1'/></a><a/><a><atAvtal customerkey='kund1'/></a>"
                     "</agreements></r>"));
    registers();
    rec.clear();
    EXPECT_FALSE(imp->ImportAgreements());
    ASSERT_EQ(rec.lines.size(), 3u) << rec.dump().toStdString();
    EXPECT_EQ(rec.lines[0].text, QStringLiteral("Avtal #0 saknar customerkey attribut"));
    EXPECT_TRUE(rec.lines[1].text.startsWith(QStringLiteral("Skapade avtal : ")));
    EXPECT_EQ(rec.lines[2].text, QStringLiteral("Avtal #2 saknar taggen atAvtal"));
    EXPECT_EQ(rec.lines[2].level, 2);
    EXPECT_EQ(count(*dm->AdkAvtal), before + 1);
    EXPECT_EQ(rec.open, 0);
}

} // namespace

namespace {

TEST_F(Invoices, LongTextsSplitAndTextsTheErpCannotHoldAreRefused)
{
    // A row text longer than its field continues on text rows.
    const QString text = QString(60, QChar(0xE5)) + QStringLiteral("€-mega");
    ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><invoices><i><atFakturor customerkey='kund1'/>"
                     "<rows><r><OOI_ROW_TEXT>"
                     + text.toUtf8() + "</OOI_ROW_TEXT></r></rows></i></invoices></r>"));
    registers();
    rec.clear();
    ASSERT_TRUE(imp->ImportInvoices()) << rec.dump().toStdString();
    ASSERT_TRUE(invoice(QStringLiteral("3")));
    EXPECT_EQ(rowsOf(*dm->AdkFakturaRader, 14), QString(60, QChar(0xE5)) + QStringLiteral("|€-mega"));
    EXPECT_EQ(rowsOf(*dm->AdkFakturaRader, 19), QStringLiteral("|T"));

    // Text of another alphabet, or longer than a field that does not
    // continue, refuses the invoice before anything of it is written.
    const struct {
        const char *name;
        QByteArray head, row;
        const char *line;
    } cases[] = {
        {"a name outside the ERP's character set",
         "<OOI_HEAD_OUR_REFERENCE>\xC5\x81\xC3\xB3"
         "d\xC5\xBA</OOI_HEAD_OUR_REFERENCE>",
         "", "innehåller tecken som Visma inte kan lagra"},
        {"an emoji in a row text", "", "<OOI_ROW_TEXT>\xF0\x9F\x98\x80</OOI_ROW_TEXT>",
         "innehåller tecken som Visma inte kan lagra"},
        {"a reference of 10 000 characters",
         "<OOI_HEAD_OUR_REFERENCE>" + QByteArray(10000, 'r') + "</OOI_HEAD_OUR_REFERENCE>", "",
         "(10000 tecken, högst 50)"},
        {"an unknown element", "", "<OOI_ROW_QUANTITY>2</OOI_ROW_QUANTITY>",
         "Okänt element <OOI_ROW_QUANTITY> i Faktura - #1"},
    };
    const int before = count(heads());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load("<r><customers><c key='kund1'/></customers><invoices><i><atFakturor customerkey='kund1'>"
                         + c.head + "</atFakturor><rows><r><OOI_ROW_QUANTITY1>1</OOI_ROW_QUANTITY1>" + c.row
                         + "</r></rows></i></invoices></r>"));
        registers();
        rec.clear();
        EXPECT_FALSE(imp->ImportInvoices());
        EXPECT_TRUE(rec.dump().contains(QString::fromUtf8(c.line))) << rec.dump().toStdString();
        EXPECT_EQ(count(heads()), before);
    }
}

} // namespace
