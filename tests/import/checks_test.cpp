// The key checks: their shared frame as one table of cases, then each
// kind's content.
#include "import/keytable.h"
#include "importfixture.h"
#include "platform/win/exception.h"

namespace {

using Check = bool (TDMImport::*)();

// Fixture for the key check tests. A test loads a document, runs one check or several in the order
// their keys depend on, and then compares the result text from run, the lines, events and open
// count gathered in rec, and the keys left in the importer's tables or the known key store.
class Checks : public importtest::ImportTest {
protected:
    // Runs a check; a raised text becomes the result "raised: <text>".
    QString run(Check check)
    {
        // Three outcomes share one string, so a single EXPECT_EQ tells a check that returned false
        // from one that let its error out. An exception that is not an Exception passes through
        // and fails the test in GoogleTest.
        try {
            // imp is a smart pointer, and ->* needs the plain pointer it holds.
            return (imp.get()->*check)() ? QStringLiteral("true") : QStringLiteral("false");
        } catch (const Exception &e) {
            return QStringLiteral("raised: ") + e.message();
        }
    }
    // The texts of one column in row order, so a comparison also covers the order in which keys
    // were registered and shows up extra ones. An empty table gives an empty list.
    QStringList keysOf(TClientDataSet *t, const char *field = "KEY_KEY_VALUE")
    {
        QStringList out;
        const int col = t->FieldByName(QString::fromLatin1(field))->Index();
        for (int r = 0; r < t->RecordCount(); ++r)
            out << t->TextAtRow(r, col);
        return out;
    }
};

// What one check must do in the rounds of SharedFrame: title and missing serve the round without a
// section, and title, word and handler the round with closed tables. The round without a document
// expects the same of every check.
struct FrameCase {
    const char *name;
    Check check;
    const char *title;
    const char *missing; // level 1 text for a missing section; nullptr: silent
    const char *word;    // table word of the precondition; nullptr: none
    // Read only when word is set, so its value for CheckArticles, CheckContacts and CheckSuppliers
    // has no effect on the test.
    bool handler;        // false: the failure reaches the caller
};

// CheckCustomers is the one row with a table word and no handler, so it alone covers an error that
// leaves the check. Titles are compared whole: the full stop in "Kontrollerar projekt." counts.
const FrameCase kFrames[] = {
    {"CheckAgreements", &TDMImport::CheckAgreements, "Kontrollerar avtal", "Inga avtal finns i denna fil", "avtal",
     true},
    {"CheckArticles", &TDMImport::CheckArticles, "Kontrollerar artiklar", nullptr, nullptr, true},
    {"CheckBest", &TDMImport::CheckBest, "Kontrollerar beställningar", "Ingen beställningsdata finns i denna fil",
     "beställningar", true},
    {"CheckContacts", &TDMImport::CheckContacts, "Kontrollerar kontakter.", nullptr, nullptr, false},
    {"CheckCustomerPayments", &TDMImport::CheckCustomerPayments, "Kontrollerar kundinbetalningar",
     "Inga kundinbetalningar finns i denna fil", "fakturor", true},
    {"CheckCustomers", &TDMImport::CheckCustomers, "Kontrollerar kunder", nullptr, "kunder", false},
    {"CheckDeliveryNotes", &TDMImport::CheckDeliveryNotes, "Kontrollerar följesedlar",
     "Inga följesedlar finns i denna fil.", "följesedlar", true},
    {"CheckInvoices", &TDMImport::CheckInvoices, "Kontrollerar fakturor", "Ingen fakturainformation finns i denna fil",
     "fakturor", true},
    {"CheckManualDeliveryIn", &TDMImport::CheckManualDeliveryIn, "Kontrollerar manuella inleveranser",
     "Ingen dokument finns i denna fil", "manuella inleveranser", true},
    {"CheckManualDeliveryOut", &TDMImport::CheckManualDeliveryOut, "Kontrollerar manuella utleveranser",
     "Ingen dokument finns i denna fil", "manuella utleveranser", true},
    {"CheckOffers", &TDMImport::CheckOffers, "Kontrollerar offerter", "Ingen offertdata finns i denna fil", "offert",
     true},
    {"CheckOrders", &TDMImport::CheckOrders, "Kontrollerar order", "Ingen orderdata finns i denna fil", "order", true},
    {"CheckProjects", &TDMImport::CheckProjects, "Kontrollerar projekt.", "Ingen projektdata finns i denna fil.",
     "projekt", true},
    {"CheckPurchasePrices", &TDMImport::CheckPurchasePrices, "Kontrollerar inköpspriser",
     "Inga inköpspriser finns i denna fil", "inköpspriser", true},
    {"CheckSalesPrices", &TDMImport::CheckSalesPrices, "Kontrollerar försäljningspriser",
     "Inga försäljningspriser finns i denna fil", "prislistor", true},
    {"CheckSupplierInvoices", &TDMImport::CheckSupplierInvoices, "Kontrollerar leverantörsfakturor",
     "Inga leverantörsfakturor finns i denna fil.", "leverantörsfakturor", true},
    {"CheckSuppliers", &TDMImport::CheckSuppliers, "Kontrollerar leverantörer", nullptr, nullptr, false},
};

// Takes every row of kFrames through three states that end a check early: its section is missing,
// the document has no root element, its table is closed. closeADK comes last because the first
// round expects open tables.
TEST_F(Checks, SharedFrame)
{
    // A sound document with a root and an unrelated child, so none of the checks finds its
    // section.
    ASSERT_TRUE(loadFragment("<r><other/></r>"));
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(c.name);
        // rec gathers across checks; without this the counts below would include the previous
        // row's lines.
        rec.clear();
        EXPECT_EQ(run(c.check), QStringLiteral("true"));
        // A missing section has its event only when the check says something.
        EXPECT_EQ(rec.events, c.missing ? QStringList{QString::fromUtf8(c.title)} : QStringList());
        // Each event opened must be closed again on this early way out too; one left open would
        // take the next check's reports under it.
        EXPECT_EQ(rec.open, 0);
        if (c.missing) {
            ASSERT_EQ(rec.lines.size(), 1u) << rec.dump().toStdString();
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.missing), 1)) << rec.dump().toStdString();
        } else {
            EXPECT_TRUE(rec.lines.empty()) << rec.dump().toStdString();
        }
    }
    // Without a document element every check ends at once with true.
    EXPECT_FALSE(load("kaputt"));
    for (const FrameCase &c : kFrames) {
        rec.clear();
        EXPECT_EQ(run(c.check), QStringLiteral("true")) << c.name;
        EXPECT_TRUE(rec.lines.empty()) << c.name << rec.dump().toStdString();
    }
    // The table precondition: a closed table that the edition has.
    ASSERT_TRUE(loadFragment("<r/>"));
    // The company keeps its edition and just has its tables closed, so the checks meet "inte
    // öppen" here and not the "inte tillgänglig" of the next test.
    dm->closeADK();
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(c.name);
        rec.clear();
        const QString result = run(c.check);
        EXPECT_EQ(rec.open, 0);
        // A check without a word does not ask for an open table before it looks for its section,
        // so <r/> still gives true.
        if (!c.word) {
            EXPECT_EQ(result, QStringLiteral("true"));
            continue;
        }
        // <r/> holds no section, yet these checks fail: the table is tested before the section is
        // looked for. For CheckOrders the text is "Tabellen order är inte öppen. ", with the space
        // at its end.
        const QString text =
            QStringLiteral("Tabellen ") + QString::fromUtf8(c.word) + QStringLiteral(" är inte öppen. ");
        if (c.handler) {
            // The error stands under the check's event.
            EXPECT_EQ(rec.events, QStringList{QString::fromUtf8(c.title)});
            EXPECT_EQ(result, QStringLiteral("false"));
            EXPECT_TRUE(rec.has(text, 2)) << rec.dump().toStdString();
        } else {
            // Here run has caught the error itself. The open count above has already shown that no
            // event stays open when the exception passes through the check.
            EXPECT_EQ(result, QStringLiteral("raised: ") + text);
        }
    }
}

// A table the edition does not have is another case than a closed one, and the kinds differ:
// projects are passed over with a level 8 line and true, agreements fail with a level 2 line and
// false.
TEST_F(Checks, TablesTheEditionLacks)
{
    // The smallest edition has neither projects nor agreements.
    erptest::setFtgValue(company, QStringLiteral("Simulator"), QStringLiteral("Edition"), QStringLiteral("3"));
    // The edition was changed above, before the connection is taken down and set up again, so the
    // new value is in force when openADK opens the tables. Tables are closed before the disconnect
    // and opened after the connect.
    dm->closeADK();
    dm->disconnectSPCSSRC();
    dm->connectSPCS();
    dm->openADK();
    ASSERT_TRUE(load("<r><projects><atProjekt key='p'/></projects></r>"));
    // The project check ends quietly; the others fail.
    EXPECT_EQ(run(&TDMImport::CheckProjects), QStringLiteral("true"));
    EXPECT_TRUE(rec.has(
        QStringLiteral(
            "Tabellen projekt är inte tillgänglig för denna programversionen av Visma Administration/Förening."),
        8))
        << rec.dump().toStdString();
    // The file does hold a project with the key p; passing over the kind must leave no key for it.
    EXPECT_EQ(keys->ValidKeys().RecordCount(), 0);
    // The file has no agreements section, so here too the table decides first: with the table
    // open, a document without the section gives true, as SharedFrame shows.
    EXPECT_EQ(run(&TDMImport::CheckAgreements), QStringLiteral("false"));
    EXPECT_TRUE(
        rec.has(QStringLiteral(
                    "Tabellen avtal är inte tillgänglig för denna programversionen av Visma Administration/Förening."),
                2));
}

// Registers shared by the order and document tests. Keys and options are in mixed case, and one
// key has spaces around it: ' Kund1 ' must be registered as kund1 and AutoCreate as autocreate.
// The comment between the customers must not give a key. The cases use kund7, a9, lev2 and lev9 as
// unknown keys, so these must not be added here.
const QByteArray kRegisters = "<customers><c key=' Kund1 ' option='AutoCreate'/><!-- x --><c key='kund2'/></customers>"
                              "<articles><a key='A1'/><a key='A2' option='NoEdit'/></articles>"
                              "<suppliers><s key='Lev1' option='Edit'/></suppliers>";

// CheckOrders looks references up in the tables that CheckCustomers and CheckArticles fill; it
// does not read the registers in the file itself. The same file therefore fails before those two
// have run and passes after.
TEST_F(Checks, OrdersNeedTheirReferencesRegisteredFirst)
{
    ASSERT_TRUE(
        load("<r>" + kRegisters
             + "<orders><o><atOrder customerkey='KUND1' key='o-1'/><rows><r artkey='a1'/></rows></o></orders></r>"));
    EXPECT_EQ(run(&TDMImport::CheckOrders), QStringLiteral("false"));
    // The message repeats the key as the order wrote it, KUND1, although the lookup that succeeds
    // further down ignores letter case.
    EXPECT_TRUE(rec.has(QStringLiteral("Kundnyckel fanns ej i systemet [KUND1]"), 2)) << rec.dump().toStdString();
    EXPECT_EQ(run(&TDMImport::CheckCustomers), QStringLiteral("true"));
    EXPECT_EQ(run(&TDMImport::CheckArticles), QStringLiteral("true"));
    rec.clear();
    EXPECT_EQ(run(&TDMImport::CheckOrders), QStringLiteral("true")) << rec.dump().toStdString();
    EXPECT_EQ(keysOf(imp->ValidCustomerKyes), (QStringList{QStringLiteral("kund1"), QStringLiteral("kund2")}));
    // Options are lower-cased as the keys are, and a missing one is stored as an empty text: kund2
    // has no option.
    EXPECT_EQ(keysOf(imp->ValidCustomerKyes, "KEY_OPTION"), (QStringList{QStringLiteral("autocreate"), QString()}));
    EXPECT_EQ(keysOf(imp->ValidArticleKeys, "KEY_OPTION"), (QStringList{QString(), QStringLiteral("noedit")}));
    // One o-1 and no second: the earlier run that failed on the customer has left no extra row.
    EXPECT_EQ(keysOf(imp->ValidOrderKeys), QStringList{QStringLiteral("o-1")});
    // The order gives no option, and its key is stored with this text, where a customer or an
    // article without one gets an empty option.
    EXPECT_EQ(keysOf(imp->ValidOrderKeys, "KEY_OPTION"), QStringList{QStringLiteral("Not implemented")});
}

// Each case gives one section to one check and compares the result, the lines and, for three
// kinds, the registered keys. A check that ends in false may still have registered keys: o1 stays
// when the order after it has no rows.
TEST_F(Checks, DocumentContent)
{
    // The expected texts count in two ways. A document with a part missing is named by its
    // position among the section's child nodes, from zero: in <orders><!-- c --><o> the comment is
    // 0, so the order is #1. A repeated key is named by its document's number from one: when O1
    // follows o1 the text says #2.
    struct Case {
        const char *name;
        Check check;
        QByteArray section;
        // Not the same as "no lines": the agreement case writes lines of level 3 and 8 and still
        // gives true, while an order without rows, also level 3, gives false.
        const char *result;
        // The level and text of every line, in the order written. This shows which kinds go on
        // after a fault: orders stop at o2 and do not reach o3, while invoices report both the
        // missing head and the missing rows and then still register 55.
        std::vector<std::pair<int, const char *>> lines;
        // Compared for orders, invoices and agreements; empty and unread for the other checks.
        // Keys are trimmed and lower-cased, and a document number goes before the key: key 'k'
        // with the number ' 17 ' is registered as 17. An order with neither passes and registers
        // nothing.
        QStringList keys; // registered document keys
    } cases[] = {
        {"second order without rows stops the walk",
         &TDMImport::CheckOrders,
         "<orders><o><atOrder customerkey='kund1' key='o1'/><rows/></o><o><atOrder customerkey='kund1' key='o2'/></o>"
         "<o><atOrder customerkey='kund1' key='o3'/><rows/></o></orders>",
         "false",
         {{3, "Inga rader på denna order"}},
         {QStringLiteral("o1")}},
        {"the document number wins over the key",
         &TDMImport::CheckOrders,
         "<orders><o><atOrder customerkey='kund1' key='k'><OOI_HEAD_DOCUMENT_NUMBER> 17 "
         "</OOI_HEAD_DOCUMENT_NUMBER></atOrder><rows/></o>"
         "<o><atOrder customerkey='kund1'/><rows><r/><r artkey=' A2 '/></rows></o></orders>",
         "true",
         {},
         {QStringLiteral("17")}},
        {"missing customerkey",
         &TDMImport::CheckOrders,
         "<orders><!-- c --><o><atOrder key='o1'/><rows/></o><o><atOrder customerkey='kund1' "
         "key='o2'/><rows/></o></orders>",
         "false",
         {{2, "Order #1 saknar customerkey attribut"}},
         {}},
        {"unknown article",
         &TDMImport::CheckOffers,
         "<offers><o><atOffert customerkey='kund1' key='f1'/><rows><r artkey='a9'/></rows></o></offers>",
         "false",
         {{2, "Artikelnyckeln fanns ej i systemet [a9]"}},
         {}},
        {"a key twice in one file (letter case aside)",
         &TDMImport::CheckOrders,
         "<orders><o><atOrder customerkey='kund1' key='o1'/><rows/></o><o><atOrder customerkey='kund1' "
         "key='O1'/><rows/></o></orders>",
         "false",
         {{2, "Nyckeln [O1] på dokument #2 finns redan på ett tidigare dokument i filen"}},
         {QStringLiteral("o1")}},
        {"an invoice number twice",
         &TDMImport::CheckInvoices,
         "<invoices><i><atFakturor "
         "customerkey='kund1'><OOI_HEAD_DOCUMENT_NUMBER>5</OOI_HEAD_DOCUMENT_NUMBER></atFakturor><rows/></i>"
         "<i><atFakturor "
         "customerkey='kund1'><OOI_HEAD_DOCUMENT_NUMBER>5</OOI_HEAD_DOCUMENT_NUMBER></atFakturor><rows/></i></"
         "invoices>",
         "false",
         {{2, "Nyckeln [5] på dokument #2 finns redan på ett tidigare dokument i filen"}},
         {QStringLiteral("5")}},
        {"missing head",
         &TDMImport::CheckOffers,
         "<offers><o><rows/></o></offers>",
         "false",
         {{2, "Felaktigt XML format saknar huvud <atOffert> på dokument #0"}},
         {}},
        {"invoices go on without rows and head",
         &TDMImport::CheckInvoices,
         "<invoices><i><rows/></i><i><atFakturor customerkey='kund2' key=' F1 '/></i><i><atFakturor "
         "customerkey='kund1'>"
         "<OOI_HEAD_DOCUMENT_NUMBER>55</OOI_HEAD_DOCUMENT_NUMBER></atFakturor><rows/></i></invoices>",
         "false",
         {{2, "Saknar fakturahuvud (atFakturor)"}, {3, "Inga rader på denna faktura"}},
         {QStringLiteral("f1"), QStringLiteral("55")}},
        {"agreement without key",
         &TDMImport::CheckAgreements,
         "<agreements><a><atAvtal customerkey='kund1'/></a><a><atAvtal "
         "customerkey='kund1'><AGREEMENT_HEAD_DOCUMENT_NUMBER>9</AGREEMENT_HEAD_DOCUMENT_NUMBER></atAvtal></a></"
         "agreements>",
         "true",
         {{3, "Inga rader på detta avtal"}, {8, "Avtal  #0 saknar nyckelattribut"}, {3, "Inga rader på detta avtal"}},
         {QStringLiteral("9")}},
        {"purchase order with an unknown supplier",
         &TDMImport::CheckBest,
         "<bests><b><atBestallningar key=' B1 ' option='Edit' supplierkey='lev9'/><rows/></b></bests>",
         "false",
         {{2, "Leverantörsnyckel @supplierkey fanns ej i systemet"}},
         {}},
        {"a purchase order key twice",
         &TDMImport::CheckBest,
         "<bests><b><atBestallningar key='B1' supplierkey='lev1'/><rows/></b><b><atBestallningar key=' b1 ' "
         "supplierkey='lev1'/><rows/></b></bests>",
         "false",
         {{2, "Nyckeln [b1] på dokument #2 finns redan på ett tidigare dokument i filen"}},
         {}},
        {"purchase order without head goes on",
         &TDMImport::CheckBest,
         "<bests><b/><b><atBestallningar supplierkey=' LEV1 '/><rows><r artkey='A1'/></rows></b></bests>",
         "false",
         {{2, "Beställning #0 saknar huvud (<atBestallningar>)"}},
         {}},
        {"delivery note without bestkey",
         &TDMImport::CheckDeliveryNotes,
         "<deliverynotes><d><atInkFs supplierkey='lev1'/></d></deliverynotes>",
         "false",
         {{2, "Följesedel #0 saknar @bestkey attribut"}},
         {}},
        {"delivery note without rows goes on",
         &TDMImport::CheckDeliveryNotes,
         "<deliverynotes><d><atInkFs supplierkey='lev1' bestkey='x'/></d><d><atInkFs supplierkey='lev2' "
         "bestkey='x'/><rows/></d></deliverynotes>",
         "false",
         {{3, "Inga rader på denna följesedel"}, {2, "Leverantörsnyckel fanns ej i systemet"}},
         {}},
        {"a delivery note key twice",
         &TDMImport::CheckDeliveryNotes,
         "<deliverynotes><d><atInkFs supplierkey='lev1' bestkey='x' key='FS-1'/><rows/></d>"
         "<d><atInkFs supplierkey='lev1' bestkey='x' key='fs-1'/><rows/></d></deliverynotes>",
         "false",
         {{2, "Nyckeln [fs-1] på dokument #2 finns redan på ett tidigare dokument i filen"}},
         {}},
        // A supplier invoice is named by its supplier and the supplier's number.
        {"a supplier's invoice number twice",
         &TDMImport::CheckSupplierInvoices,
         "<supplierinvoices><s><atLevFakturor "
         "supplierkey='lev1'><SUP_INV_HEAD_GIVEN_NUMBER>G-7</SUP_INV_HEAD_GIVEN_NUMBER></atLevFakturor><rows/></s>"
         "<s><atLevFakturor "
         "supplierkey='lev1'><SUP_INV_HEAD_GIVEN_NUMBER>G-8</SUP_INV_HEAD_GIVEN_NUMBER></atLevFakturor><rows/></s>"
         "<s><atLevFakturor supplierkey='lev1'><SUP_INV_HEAD_GIVEN_NUMBER> G-7 "
         "</SUP_INV_HEAD_GIVEN_NUMBER></atLevFakturor><rows/></s>"
         "</supplierinvoices>",
         "false",
         {{2, "Nyckeln [lev1 G-7] på dokument #3 finns redan på ett tidigare dokument i filen"}},
         {}},
        {"supplier invoice without supplierkey",
         &TDMImport::CheckSupplierInvoices,
         "<supplierinvoices><s><atLevFakturor/></s></supplierinvoices>",
         "false",
         {{2, "Leverantörsfaktura #0 saknar supplierkey attribut"}},
         {}},
        {"payments",
         &TDMImport::CheckCustomerPayments,
         "<customerpayments><p invoiceKey=' F1 '/><p key='x'/><p invoiceKey='f2'/><p><CUSTOMERPAYMENT_INVOICE_NUMBER> "
         "</CUSTOMERPAYMENT_INVOICE_NUMBER></p>"
         "<p><CUSTOMERPAYMENT_INVOICE_NUMBER>12</CUSTOMERPAYMENT_INVOICE_NUMBER></p></customerpayments>",
         "false",
         {{2, "Kundinbetalning  #2 refererar till en faktura som inte finns i filen"},
          {2, "Kundinbetalning  #3 saknar fakturareferens"}},
         {}},
        {"project with an unknown customer",
         &TDMImport::CheckProjects,
         "<projects><x/><atProjekt key='P1'/><atProjekt key='p2' customerkey=' kund7 '/></projects>",
         "false",
         {{8, "Projekt #1 saknar customerkey attribut"}, {2, "Projektnyckel: kund7 fanns ej i systemet"}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool payments = c.check == &TDMImport::CheckCustomerPayments;
        // Payments refer to invoices, so their cases need F1 in the file: ' F1 ' is then found and
        // f2 is not. The other cases get no such section, because the invoice cases bring an
        // <invoices> of their own.
        const QByteArray invoices =
            payments ? "<invoices><i><atFakturor customerkey='kund1' key='F1'/><rows/></i></invoices>" : "";
        // Loading anew for each case drops the keys of the case before. Several cases use the same
        // keys, such as o1, and leftovers would show in the tables compared below.
        ASSERT_TRUE(load("<r>" + kRegisters + invoices + c.section + "</r>"));
        // The registers must be filled after the load and before the check under test, or its
        // references would be unknown. Their results are not compared here; the keys they leave
        // are what counts.
        run(&TDMImport::CheckCustomers);
        run(&TDMImport::CheckArticles);
        run(&TDMImport::CheckSuppliers);
        if (payments)
            run(&TDMImport::CheckInvoices);
        // The register checks report to rec too, and the line count below must cover the tested
        // check alone.
        rec.clear();
        EXPECT_EQ(run(c.check), QString::fromLatin1(c.result))
            << rec.dump().toStdString() << rec.events.join(QLatin1Char('|')).toStdString();
        // The loop below indexes both lists with the same i, so the test cannot go on with
        // different lengths. A failed assertion ends the whole test, and the later cases are then
        // not tried.
        ASSERT_EQ(rec.lines.size(), c.lines.size()) << rec.dump().toStdString();
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(rec.lines[i].level, c.lines[i].first);
            EXPECT_EQ(rec.lines[i].text, QString::fromUtf8(c.lines[i].second));
        }
        EXPECT_EQ(rec.open, 0);
        // Each of these three checks fills a table of its own, so keys are compared with the table
        // of the check that ran. The other kinds are judged by result and lines.
        if (c.check == &TDMImport::CheckOrders) {
            EXPECT_EQ(keysOf(imp->ValidOrderKeys), c.keys);
        }
        if (c.check == &TDMImport::CheckInvoices) {
            EXPECT_EQ(keysOf(imp->ValidInvoiceKeys), c.keys);
        }
        if (c.check == &TDMImport::CheckAgreements) {
            EXPECT_EQ(keysOf(imp->ValidAgreementKeys), c.keys);
        }
    }
}

// Good records mixed with ones that lack a key, then what they leave in the importer's own tables
// and in the known key store behind keys. All checks run on one loaded file, because the next load
// empties the store.
TEST_F(Checks, RegisterContentAndTheKnownKeyStore)
{
    // Of the four manual deliveries in, M1 is named by key, 7 and 8 by document number, and the
    // last has neither: it is passed over without failing its check. A customer, article, supplier
    // or contact without a key does fail its check.
    ASSERT_TRUE(load("<r><customers><c key='k1'/><c/></customers><articles><a/><a key='A1'/></articles>"
                     "<suppliers><s key=' Lev1 ' option='Edit'/><s/></suppliers>"
                     "<contacts><atKontakter key='Kon1' option='NoEdit'/><other key='x'/><atKontakter/></contacts>"
                     "<manualDeliveryIn><m key='M1'/><m option=''><MANUAL_DELIVERY_IN_DOCUMENT_NUMBER> 7 "
                     "</MANUAL_DELIVERY_IN_DOCUMENT_NUMBER></m>"
                     "<m "
                     "option='NoEdit'><MANUAL_DELIVERY_IN_DOCUMENT_NUMBER>8</MANUAL_DELIVERY_IN_DOCUMENT_NUMBER></m><m/"
                     "></manualDeliveryIn>"
                     "<manualDeliveryOut><m key='U1' option='autocreate'/></manualDeliveryOut>"
                     "<bests><b><atBestallningar key=' B1 ' option='Edit'/><rows/></b></bests>"
                     "<projects><atProjekt key='P1' option='NoEdit'/></projects></r>"));
    EXPECT_EQ(run(&TDMImport::CheckCustomers), QStringLiteral("false"));
    EXPECT_TRUE(rec.has(QStringLiteral("Kund saknar nyckelattribut"), 2));
    // Counted from zero: the second customer, the one without a key, has the event [1].
    EXPECT_TRUE(rec.events.contains(QStringLiteral("Kundnr: [1]")));
    EXPECT_EQ(run(&TDMImport::CheckArticles), QStringLiteral("false"));
    EXPECT_TRUE(rec.has(QStringLiteral("Nyckelattribut saknas"), 2));
    // The article without a key stands first, and a1 is registered all the same: the walk goes on
    // after the fault.
    EXPECT_EQ(keysOf(imp->ValidArticleKeys), QStringList{QStringLiteral("a1")});
    EXPECT_EQ(run(&TDMImport::CheckSuppliers), QStringLiteral("false"));
    EXPECT_TRUE(rec.has(QStringLiteral("Leverantör saknar nyckelattribut"), 2));
    // The importer's supplier table holds the option lower-cased, while the known key store below
    // holds the same one as Edit.
    EXPECT_EQ(keysOf(imp->ValidSuppliers, "KEY_OPTION"), QStringList{QStringLiteral("edit")});
    rec.clear();
    EXPECT_EQ(run(&TDMImport::CheckContacts), QStringLiteral("false"));
    // <other> is no contact and gets no event, but it still takes position 1, so the last contact
    // is [2].
    EXPECT_EQ(rec.events,
              (QStringList{QStringLiteral("Kontrollerar kontakter."), QStringLiteral("kontakter: [0]"),
                           QStringLiteral("kontakter: [2]")}));
    EXPECT_TRUE(rec.has(QStringLiteral("kontakter saknar nyckelattribut"), 2));
    EXPECT_EQ(run(&TDMImport::CheckManualDeliveryIn), QStringLiteral("true"));
    EXPECT_EQ(run(&TDMImport::CheckManualDeliveryOut), QStringLiteral("true"));
    // This purchase order has no supplierkey and passes; one that names an unknown supplier, lev9
    // in DocumentContent, fails.
    EXPECT_EQ(run(&TDMImport::CheckBest), QStringLiteral("true"));
    EXPECT_EQ(run(&TDMImport::CheckProjects), QStringLiteral("true"));

    // What the store must answer for each key and type. Kinds differ in whether they keep the
    // letter case of the option: NoEdit on delivery 8 stays NoEdit, NoEdit on project P1 becomes
    // noedit. Code that compares options from this store has to allow for both.
    struct Case {
        // Asked for trimmed and lower-cased: ' B1 ' in the file is b1 here, and the number ' 7 '
        // is 7.
        const char *key;
        TKnownKeyType type;
        const char *option;
    } cases[] = {
        {"lev1", TKnownKey_Supplier, "Edit"},       // as written
        {"kon1", TKnownKey_Contacts, "noedit"},     // lower-cased
        {"m1", TKnownKey_ManualDeliveryIn, "edit"}, // none given
        {"7", TKnownKey_ManualDeliveryIn, "edit"},  // empty given
        {"8", TKnownKey_ManualDeliveryIn, "NoEdit"}, {"u1", TKnownKey_ManualDeliveryOut, "autocreate"},
        {"b1", TKnownKey_Booking, "Edit"},           {"p1", TKnownKey_Project, "noedit"},
    };
    // The exact count also shows that customers and articles are not kept in this store, and that
    // the delivery without key or number has left nothing in it.
    EXPECT_EQ(keys->ValidKeys().RecordCount(), int(std::size(cases)));
    for (const Case &c : cases)
        EXPECT_EQ(keys->GetOptionFor(QString::fromLatin1(c.key), c.type), QString::fromLatin1(c.option)) << c.key;
    EXPECT_TRUE(imp->CheckAuxillary());
    EXPECT_EQ(run(&TDMImport::CheckInventory), QStringLiteral("raised: Not yet implemented CheckInventory"));
    // The next file starts without the keys of this one.
    ASSERT_TRUE(loadFragment("<r/>"));
    EXPECT_EQ(keys->ValidKeys().RecordCount(), 0);
    EXPECT_EQ(imp->ValidSuppliers->RecordCount(), 0);
}

TEST_F(Checks, ARegisterKeyWrittenTwiceInOneFile)
{
    // A record written twice would overwrite the first; references (noedit)
    // may name the same key as often as the documents need.
    struct Case {
        const char *name;
        Check check;
        // One record that is not a reference is enough for a clash: a1 with noedit followed by A1
        // without an option fails, while two references pass, whatever the letter case of NoEdit.
        // 'K1' and 'k1 ' are the same customer, as keys are compared trimmed and without case.
        QByteArray section;
        const char *result;
    } cases[] = {
        {"a customer twice", &TDMImport::CheckCustomers, "<customers><c key='K1'/><c key='k1 '/></customers>", "false"},
        {"a supplier twice", &TDMImport::CheckSuppliers, "<suppliers><s key='L1'/><s key='l1'/></suppliers>", "false"},
        {"an article written and referred to", &TDMImport::CheckArticles,
         "<articles><a key='a1' option='noedit'/><a key='A1'/></articles>", "false"},
        {"an article referred to twice", &TDMImport::CheckArticles,
         "<articles><a key='A1' option='noedit'/><a key='A1' option='NoEdit'/></articles>", "true"},
        {"two customers", &TDMImport::CheckCustomers, "<customers><c key='K1'/><c key='K2'/></customers>", "true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        ASSERT_TRUE(load("<r>" + c.section + "</r>"));
        EXPECT_EQ(run(c.check), QString::fromLatin1(c.result)) << rec.dump().toStdString();
        // Tests both directions at once: the text must be there when the case expects false and
        // absent when it expects true. The second record is #2, counted from one.
        EXPECT_EQ(rec.dump().contains(QStringLiteral("på dokument #2 finns redan på ett tidigare dokument i filen")),
                  QLatin1String(c.result) == QLatin1String("false"))
            << rec.dump().toStdString();
    }
}

// A price names its article, supplier or price list either by a key, which must be registered from
// the file, or by a number field. A100 and L201 are given as numbers and pass although the file
// defines neither; the key a9 is looked up and fails.
TEST_F(Checks, PriceRecords)
{
    const QByteArray regs = "<articles><a key='A1'/></articles><suppliers><s key='L1'/></suppliers>";
    struct Case {
        const char *name;
        // Purchase price brackets need both a quantity and a price with text in them. The messages
        // differ: a missing quantity element gives "must not be empty", a missing price element
        // gives "Missing node", and a price element holding just a space gives "must not be
        // empty".
        Check check;
        // The key of a price list holds for the rows inside that list. PL1 covers the row A1 in
        // its own list; a row in a list without a key must name one itself, by pricelistkey (' pl1
        // ' matches PL1) or by PRICE_PRICE_LIST (B, which no list here defines). With neither it
        // fails, even though PL1 stands earlier in the same file.
        QByteArray section;
        const char *result;
        const char *error; // level 2 line; nullptr: none
    } cases[] = {
        {"purchase prices by key and number", &TDMImport::CheckPurchasePrices,
         "<purchaseprices><g><!-- c --><p articlekey=' a1 ' "
         "supplierkey='l1'><pricebrackets><b><ARTICLE_PURCHASE_PRICE_QUANTITY>10</ARTICLE_PURCHASE_PRICE_QUANTITY>"
         "<ARTICLE_PURCHASE_PRICE_PRICE>4</ARTICLE_PURCHASE_PRICE_PRICE></b></pricebrackets></p>"
         "<p><ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER>A100</"
         "ARTICLE_PURCHASE_PRICE_ARTICLE_NUMBER><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER>L201</"
         "ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER></p></g></purchaseprices>",
         "true", nullptr},
        {"purchase price of an unknown article", &TDMImport::CheckPurchasePrices,
         "<purchaseprices><g><p articlekey='a9' supplierkey='l1'/></g></purchaseprices>", "false",
         "Artikelnyckel a9 finns inte bland definierade artiklar."},
        {"purchase price without supplier", &TDMImport::CheckPurchasePrices,
         "<purchaseprices><g><p articlekey='a1'><ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER> "
         "</ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER></p></g></purchaseprices>",
         "false", "Leverantör saknas. Har varken supplierkey eller ARTICLE_PURCHASE_PRICE_SUPPLIER_NUMBER "},
        {"bracket without quantity", &TDMImport::CheckPurchasePrices,
         "<purchaseprices><g><p articlekey='a1' "
         "supplierkey='l1'><pricebrackets><b><ARTICLE_PURCHASE_PRICE_PRICE>4</ARTICLE_PURCHASE_PRICE_PRICE></b></"
         "pricebrackets></p></g></purchaseprices>",
         "false", "Node ARTICLE_PURCHASE_PRICE_QUANTITY must not be empty"},
        {"bracket without price", &TDMImport::CheckPurchasePrices,
         "<purchaseprices><g><p articlekey='a1' "
         "supplierkey='l1'><pricebrackets><b><ARTICLE_PURCHASE_PRICE_QUANTITY>1</ARTICLE_PURCHASE_PRICE_QUANTITY></b></"
         "pricebrackets></p></g></purchaseprices>",
         "false", "Missing node ARTICLE_PURCHASE_PRICE_PRICE"},
        {"bracket with a blank price", &TDMImport::CheckPurchasePrices,
         "<purchaseprices><g><p articlekey='a1' "
         "supplierkey='l1'><pricebrackets><b><ARTICLE_PURCHASE_PRICE_QUANTITY>1</"
         "ARTICLE_PURCHASE_PRICE_QUANTITY><ARTICLE_PURCHASE_PRICE_PRICE> "
         "</ARTICLE_PURCHASE_PRICE_PRICE></b></pricebrackets></p></g></purchaseprices>",
         "false", "Node ARTICLE_PURCHASE_PRICE_PRICE must not be empty"},
        {"price lists name their own or the rows do", &TDMImport::CheckSalesPrices,
         "<pricelists><l><atPrislistor key='PL1'/><rows><r articlekey='A1'/></rows></l>"
         "<l><rows><r pricelistkey=' pl1 '><PRICE_ARTICLE_NUMBER>A100</PRICE_ARTICLE_NUMBER></r>"
         "<r><PRICE_ARTICLE_NUMBER>A100</PRICE_ARTICLE_NUMBER><PRICE_PRICE_LIST>B</PRICE_PRICE_LIST></r></rows></l><l/"
         "></pricelists>",
         "true", nullptr},
        {"a row without its price list", &TDMImport::CheckSalesPrices,
         "<pricelists><l><atPrislistor key='PL1'/><rows/></l><l><rows><r articlekey='A1'/></rows></l></pricelists>",
         "false", "Artikelpris::Saknar hänvisning till prislista. Har varken pricelistkey eller PRICE_PRICE_LIST "},
        {"a row naming an unknown price list", &TDMImport::CheckSalesPrices,
         "<pricelists><l><rows><r articlekey='A1' pricelistkey='pl9'/></rows></l></pricelists>", "false",
         "Nyckel pl9 finns inte bland definierade prislistor."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load("<r>" + regs + c.section + "</r>"));
        // Articlekey and supplierkey are looked up in what these two checks register, so they run
        // after each load, and before rec.clear so that their own reports are not counted.
        run(&TDMImport::CheckArticles);
        run(&TDMImport::CheckSuppliers);
        rec.clear();
        EXPECT_EQ(run(c.check), QString::fromLatin1(c.result)) << rec.dump().toStdString();
        // Exactly one level 2 line for a fault, so one bad record must not be reported twice.
        // Lines of other levels are not limited.
        EXPECT_EQ(rec.count(2), c.error ? 1 : 0) << rec.dump().toStdString();
        if (c.error) {
            EXPECT_TRUE(rec.has(QString::fromUtf8(c.error), 2)) << rec.dump().toStdString();
        }
    }
}

} // namespace

#include "app/progressform.h"
#include "app/progresswindowsink.h"

namespace {

// Runs two checks with the progress window in place of the recorder, to see that events and lines
// nest there as they should. <r/> has neither section, so each check gives its title and a line
// about the missing data.
TEST_F(Checks, ReportsReachTheProgressWindow)
{
    TProgressForm form;
    // The sink is made without a form; it reaches this one through the global, which is therefore
    // set before any check reports.
    ProgressForm = &form;
    TProgressWindowSink windowSink;
    imp->SetProgress(&windowSink);
    ASSERT_TRUE(loadFragment("<r/>"));
    EXPECT_TRUE(imp->CheckOrders());
    EXPECT_TRUE(imp->CheckInvoices());
    const QString dump = form.Model().dump();
    // The form and the sink are locals, while imp belongs to the fixture and lives on into its
    // tear-down. Both pointers are cleared so that nothing reports to an object that is gone; the
    // dump was taken before that.
    imp->SetProgress(nullptr);
    ProgressForm = nullptr;
    EXPECT_TRUE(dump.contains(QStringLiteral("Kontrollerar order"))) << dump.toStdString();
    // The two leading spaces are one step of depth in the dump: the line stands under its check's
    // title, which has none.
    EXPECT_TRUE(dump.contains(QStringLiteral("  Ingen orderdata finns i denna fil"))) << dump.toStdString();
    // The first check's event was closed: the second is its sibling, not its child.
    EXPECT_TRUE(dump.contains(QStringLiteral("\nKontrollerar fakturor"))) << dump.toStdString();
}

} // namespace
