// The key checks: each walks its kind's section of the loaded document
// without touching the ERP, verifies that the kind's ERP table is usable and
// that every reference points at a record the same file defines, and
// registers the keys the file defines. The frame that the checks share is
// one table below; each kind's own content is a body function.
#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <vector>

using importframe::ForEachChild;
using importframe::TrimmedAttribute;
using xml::XmlNode;

namespace {

// A body checks one record (a child of the section, comments passed over)
// with its index among the section's children; false ends the walk.
using Body = bool (*)(TDMImport &m, const XmlNode &record, int i, bool &result);

// Names the dataset that a check fills and runCheck empties beforehand. None stands for the checks
// that register elsewhere, in the known-key store, or register nothing.
enum class KeyTable { None = -1, Customers, Articles, Suppliers, Invoices, Orders, Agreements, Offers };

// Turns the enumerator of a frame into the dataset of this import object, which a static table
// could not hold. None gives nullptr, and runCheck tests for that before emptying.
TClientDataSet *keyTableOf(TDMImport &m, KeyTable t)
{
    switch (t) {
    case KeyTable::Customers: return m.ValidCustomerKyes;
    case KeyTable::Articles: return m.ValidArticleKeys;
    case KeyTable::Suppliers: return m.ValidSuppliers;
    case KeyTable::Invoices: return m.ValidInvoiceKeys;
    case KeyTable::Orders: return m.ValidOrderKeys;
    case KeyTable::Agreements: return m.ValidAgreementKeys;
    case KeyTable::Offers: return m.ValidOfferKeys;
    // There is no default label, so a compiler can warn when a new enumerator has no case here.
    case KeyTable::None: break;
    }
    return nullptr;
}

QString num(int i) { return QString::number(i); }

// For the kinds where a missing head ends the whole check: the exception leaves the walk and is
// reported by runCheck. Invoices and purchase orders test the head themselves and go on with the
// next document.
XmlNode requireHead(const XmlNode &doc, const char *name, int i)
{
    const XmlNode head = doc.firstChildElement(QLatin1String(name));
    if (head.isNull())
        throw Exception(
            QStringLiteral("Felaktigt XML format saknar huvud <%1> på dokument #%2").arg(QLatin1String(name)).arg(i));
    return head;
}

// Callers trim the key first. The lookup only finds what an earlier check has registered, so
// customers, articles and suppliers must be checked before the documents that refer to them.
void requireKey(TClientDataSet *table, const QString &key, const QString &notFoundText)
{
    if (!keytable::Locate(*table, key))
        throw Exception(notFoundText);
}

// A reference's text with the key it names, so that the operator sees which.
QString withKey(const QString &text, const QString &key)
{
    return text + QStringLiteral(" [") + key + QLatin1Char(']');
}

// Every row with an artkey must name an article of the file.
void verifyRows(TDMImport &m, const XmlNode &rows)
{
    // A row without the attribute passes. The first unknown key raises, which ends the check and
    // not just this document.
    ForEachChild(rows, [&](const XmlNode &row, int) {
        if (const auto key = row.attributeValue(QStringLiteral("artkey")))
            requireKey(m.ValidArticleKeys, key->trimmed(),
                       withKey(QStringLiteral("Artikelnyckeln fanns ej i systemet"), key->trimmed()));
        return true;
    });
}

// Registers the key of a document; a key that an earlier document of the
// file has already taken raises: the second document would overwrite the
// first in the ERP.
QString duplicateKeyText(const QString &key, int i)
{
    // Counted from 1, as the progress lines count the documents.
    return QStringLiteral("Nyckeln [%1] på dokument #%2 finns redan på ett tidigare dokument i filen")
        .arg(key)
        .arg(i + 1);
}

// If the first and third documents both carry K1, the third arrives with i = 2 and raises with #3
// in the text. An empty key skips the duplicate test, since several documents may lack one, but is
// still handed to Register.
void registerDocumentKey(TClientDataSet &keys, const QString &key, int i)
{
    if (!key.isEmpty() && keytable::Locate(keys, key))
        throw Exception(duplicateKeyText(key, i));
    keytable::Register(keys, key, keytable::notImplementedOption());
}

// Registers the key of a register record (customer, supplier, article). A
// file may name a record it only refers to (option noedit) as often as it
// likes; a key that is written twice, or written and referred to, is
// reported (result false): one record would overwrite the other, or not be
// written at all.
void registerRecordKey(TDMImport &m, TClientDataSet &keys, const QString &key, const QString &option, int i,
                       bool &result)
{
    // Only noedit after noedit is let through. An edited record followed by noedit is reported,
    // and so is noedit followed by an edited one. The option must come in lower case, because the
    // comparison is exact.
    bool found = false;
    const QString earlier = key.isEmpty() ? QString() : keytable::Option(keys, key, &found);
    if (found && !(option == QLatin1String("noedit") && earlier == QLatin1String("noedit"))) {
        // Reported and not raised, so that the walk can go on and find further duplicates. The
        // first registration stays as it was.
        m.Progress()->reportError(duplicateKeyText(key, i), level::Error);
        result = false;
        return;
    }
    keytable::Register(keys, key, option);
}

// The head's customerkey: missing ends the check (false); unknown raises.
bool verifyCustomerKey(TDMImport &m, const XmlNode &head, const QString &prefix, int i, bool &result)
{
    // Tells a missing attribute from an empty one: the missing one is reported here, while an
    // empty one goes on to the lookup. The false return must be passed on by the body to end the
    // walk.
    const auto key = head.attributeValue(QStringLiteral("customerkey"));
    if (!key) {
        m.Progress()->reportError(prefix + num(i) + QStringLiteral(" saknar customerkey attribut"), level::Error);
        result = false;
        return false;
    }
    requireKey(m.ValidCustomerKyes, key->trimmed(),
               withKey(QStringLiteral("Kundnyckel fanns ej i systemet"), key->trimmed()));
    return true;
}

// The key attribute when present, else the child's text; trimmed.
QString keyOrChild(const XmlNode &node, const char *child)
{
    // The attribute wins as soon as it is present, even when empty: key="" beside a child holding
    // 1001 gives an empty key, not 1001.
    if (const auto key = node.attributeValue(QStringLiteral("key")))
        return key->trimmed();
    return node.firstChildElement(QLatin1String(child)).text().trimmed();
}

// Lowered so that "NoEdit" in a file still meets the exact noedit test in registerRecordKey.
QString lowerOption(const XmlNode &node) { return node.attribute(QStringLiteral("option")).toLower(); }

// ---- Document kinds ------------------------------------------------------

bool salesDocument(TDMImport &m, const XmlNode &doc, int i, bool &result, const char *headName, const QString &prefix,
                   const QString &noRowsText, TClientDataSet *keys)
{
    // The shared check of orders and offers. The key is registered last, so a document that fails
    // on its head, customer or rows leaves no key behind. The keys pointer is used without a test
    // and must not be null.
    const XmlNode head = requireHead(doc, headName, i);
    if (!verifyCustomerKey(m, head, prefix, i, result))
        return false;
    const XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull()) {
        // The later documents are neither checked nor registered.
        m.Progress()->reportError(noRowsText, level::Warning);
        // Only a warning in the log, yet the check fails. Invoices and agreements without rows get
        // the same kind of warning but pass.
        result = false;
        return false;
    }
    verifyRows(m, rows);
    // The key the import finds the document by.
    registerDocumentKey(*keys, TDMImport::GetOrderDocumentKey(head), i);
    return true;
}

bool orderBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    return salesDocument(m, doc, i, result, "atOrder", QStringLiteral("Order #"),
                         QStringLiteral("Inga rader på denna order"), m.ValidOrderKeys);
}

// Offers register in a table of their own, so an offer and an order of the same file may share a
// key.
bool offerBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    return salesDocument(m, doc, i, result, "atOffert", QStringLiteral("Offert #"),
                         QStringLiteral("Inga rader på denna offert"), m.ValidOfferKeys);
}

bool invoiceBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    const XmlNode head = doc.firstChildElement(QStringLiteral("atFakturor"));
    if (head.isNull()) {
        m.Progress()->reportError(QStringLiteral("Saknar fakturahuvud (atFakturor)"), level::Error);
        result = false;
        // The result is already false, but the walk goes on, so later invoices are still checked
        // and registered.
        return true;
    }
    if (!verifyCustomerKey(m, head, QStringLiteral("Faktura  #"), i, result))
        return false;
    const XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull())
        m.Progress()->reportError(QStringLiteral("Inga rader på denna faktura"), level::Warning);
    else
        verifyRows(m, rows);
    // Registered even when the rows are missing. CheckCustomerPayments looks up its invoiceKey
    // among these, so a payment can name an invoice by its key attribute or, where that is absent,
    // by its document number.
    registerDocumentKey(*m.ValidInvoiceKeys, keyOrChild(head, "OOI_HEAD_DOCUMENT_NUMBER"), i);
    return true;
}

bool agreementBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    const XmlNode head = requireHead(doc, "atAvtal", i);
    if (!verifyCustomerKey(m, head, QStringLiteral("Avtal  #"), i, result))
        return false;
    const XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull())
        m.Progress()->reportError(QStringLiteral("Inga rader på detta avtal"), level::Warning);
    else
        verifyRows(m, rows);
    const QString key = keyOrChild(head, "AGREEMENT_HEAD_DOCUMENT_NUMBER");
    // An agreement without a key is noted at detail level only: it is not registered, and the
    // result stays as it is.
    if (key.isEmpty())
        m.Progress()->reportError(QStringLiteral("Avtal  #") + num(i) + QStringLiteral(" saknar nyckelattribut"),
                                  level::Detail);
    else
        registerDocumentKey(*m.ValidAgreementKeys, key, i);
    return true;
}

// Registers a document key of the known-key store; a key that an earlier
// document of the file has already taken raises, as for the other documents.
void registerKnownDocumentKey(TDMImport &m, TKnownKeyType type, const QString &key, const QString &shown, int i,
                              const QString &option = keytable::notImplementedOption())
{
    // The key is what is stored and searched, while shown is only for the message; they differ for
    // supplier invoices. Documents without a key are not registered and can therefore not count as
    // duplicates.
    if (key.isEmpty())
        return;
    if (m.KeyHelper().FindKnownKey(key, type))
        throw Exception(duplicateKeyText(shown, i));
    m.KeyHelper().AddKnownKey(type, key, option);
}

// A missing head is reported and the walk goes on, but missing rows end it. ImportBest later
// refuses a file key that is not registered under TKnownKey_Booking, so this check must have run
// before it.
bool bestBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    const XmlNode head = doc.firstChildElement(QStringLiteral("atBestallningar"));
    if (head.isNull()) {
        m.Progress()->reportError(QStringLiteral("Beställning #") + num(i)
                                      + QStringLiteral(" saknar huvud (<atBestallningar>)"),
                                  level::Error);
        result = false;
        return true;
    }
    // The key first, before the references; trimmed as the import reads it.
    const QString key = TrimmedAttribute(head, QStringLiteral("key"));
    registerKnownDocumentKey(m, TKnownKey_Booking, key, key, i, head.attribute(QStringLiteral("option")));
    // The supplier reference is optional here: only an attribute that is present is looked up.
    // Supplier invoices and delivery notes demand it.
    if (const auto supplier = head.attributeValue(QStringLiteral("supplierkey")))
        requireKey(m.ValidSuppliers, supplier->trimmed(),
                   QStringLiteral("Leverantörsnyckel @supplierkey fanns ej i systemet"));
    const XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull()) {
        m.Progress()->reportError(QStringLiteral("Inga rader på denna beställning"), level::Warning);
        result = false;
        return false;
    }
    verifyRows(m, rows);
    return true;
}

// A missing supplierkey ends the walk, because the reference is also one half of the key the
// invoice is registered by.
bool supplierInvoiceBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    const XmlNode head = requireHead(doc, "atLevFakturor", i);
    const auto supplier = head.attributeValue(QStringLiteral("supplierkey"));
    if (!supplier) {
        m.Progress()->reportError(QStringLiteral("Leverantörsfaktura #") + num(i)
                                      + QStringLiteral(" saknar supplierkey attribut"),
                                  level::Error);
        result = false;
        return false;
    }
    requireKey(m.ValidSuppliers, supplier->trimmed(), QStringLiteral("Leverantörsnyckel fanns ej i systemet"));
    // The import finds a supplier invoice by its supplier and the supplier's
    // own invoice number: a second one of the file with both the same would
    // change the first.
    const QString given = head.firstChildElement(QStringLiteral("SUP_INV_HEAD_GIVEN_NUMBER")).text().trimmed();
    // Supplier S1 with invoice 77 is stored as S1, a line break and 77, and shown as "S1 77". The
    // separator keeps pairs apart: without it, supplier 1 with invoice 23 and supplier 12 with
    // invoice 3 would both become 123. An invoice without a number is not registered.
    if (!given.isEmpty())
        registerKnownDocumentKey(m, TKnownKey_SupplierInvoice, supplier->trimmed() + QLatin1Char('\n') + given,
                                 supplier->trimmed() + QLatin1Char(' ') + given, i);
    const XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull()) {
        m.Progress()->reportError(QStringLiteral("Inga rader på denna leverantörsfaktura"), level::Warning);
        result = false;
        return false;
    }
    verifyRows(m, rows);
    return true;
}

// Both references must be present before anything is looked up or registered. Missing rows are
// only a warning here: the key is already registered, and the result stays as it is.
bool deliveryNoteBody(TDMImport &m, const XmlNode &doc, int i, bool &result)
{
    const XmlNode head = requireHead(doc, "atInkFs", i);
    const auto supplier = head.attributeValue(QStringLiteral("supplierkey"));
    if (!supplier) {
        m.Progress()->reportError(
            QStringLiteral("Följesedel #") + num(i) + QStringLiteral(" saknar supplierkey attribut"), level::Error);
        result = false;
        return false;
    }
    // Only the presence of the attribute is tested. Its value is not looked up among the purchase
    // orders in this check.
    if (!head.hasAttribute(QStringLiteral("bestkey"))) {
        m.Progress()->reportError(QStringLiteral("Följesedel #") + num(i) + QStringLiteral(" saknar @bestkey attribut"),
                                  level::Error);
        result = false;
        return false;
    }
    requireKey(m.ValidSuppliers, supplier->trimmed(), QStringLiteral("Leverantörsnyckel fanns ej i systemet"));
    const QString key = TrimmedAttribute(head, QStringLiteral("key"));
    registerKnownDocumentKey(m, TKnownKey_DeliveryNote, key, key, i);
    const XmlNode rows = doc.firstChildElement(QStringLiteral("rows"));
    if (rows.isNull()) {
        m.Progress()->reportError(QStringLiteral("Inga rader på denna följesedel"), level::Warning);
        return true;
    }
    verifyRows(m, rows);
    return true;
}

// These documents have no head element: key, number and option sit on the document node itself.
// One without key and number passes unregistered.
bool manualDelivery(TDMImport &m, const XmlNode &doc, const char *numberChild, TKnownKeyType type)
{
    const QString key = keyOrChild(doc, numberChild);
    if (key.isEmpty())
        return true;
    QString option = doc.attribute(QStringLiteral("option"));
    // A document that states no option counts as one to be edited. A stated option is stored as
    // the file spells it.
    if (option.isEmpty())
        option = QStringLiteral("edit");
    m.KeyHelper().AddKnownKey(type, key, option);
    return true;
}

// The body neither touches the result nor ends the walk, so this check can fail only through an
// exception that runCheck reports.
bool manualInBody(TDMImport &m, const XmlNode &doc, int, bool &)
{
    return manualDelivery(m, doc, "MANUAL_DELIVERY_IN_DOCUMENT_NUMBER", TKnownKey_ManualDeliveryIn);
}

bool manualOutBody(TDMImport &m, const XmlNode &doc, int, bool &)
{
    return manualDelivery(m, doc, "MANUAL_DELIVERY_OUT_DOCUMENT_NUMBER", TKnownKey_ManualDeliveryOut);
}

// ---- Register kinds ------------------------------------------------------

bool customerBody(TDMImport &m, const XmlNode &rec, int i, bool &result)
{
    m.Progress()->addEventItem(QStringLiteral("Kundnr: [") + num(i) + QStringLiteral("]"), false);
    // Tests presence only: a customer with key="" gets past this and reaches registerRecordKey,
    // where an empty key is never a duplicate.
    if (!rec.hasAttribute(QStringLiteral("key"))) {
        m.Progress()->reportError(QStringLiteral("Kund saknar nyckelattribut"), level::Error);
        result = false;
        // Goes on with the next customer, so that one run can report several records without a
        // key.
        return true;
    }
    registerRecordKey(m, *m.ValidCustomerKyes, TrimmedAttribute(rec, QStringLiteral("key")), lowerOption(rec), i,
                      result);
    return true;
}

// Fills the table that verifyRows searches for each artkey, and so has to run before the document
// checks.
bool articleBody(TDMImport &m, const XmlNode &rec, int i, bool &result)
{
    if (!rec.hasAttribute(QStringLiteral("key"))) {
        m.Progress()->reportError(QStringLiteral("Nyckelattribut saknas"), level::Error);
        result = false;
        return true;
    }
    registerRecordKey(m, *m.ValidArticleKeys, TrimmedAttribute(rec, QStringLiteral("key")), lowerOption(rec), i,
                      result);
    return true;
}

bool supplierBody(TDMImport &m, const XmlNode &rec, int i, bool &result)
{
    m.Progress()->addEventItem(QStringLiteral("Levnr: [") + num(i) + QStringLiteral("]"), false);
    if (!rec.hasAttribute(QStringLiteral("key"))) {
        m.Progress()->reportError(QStringLiteral("Leverantör saknar nyckelattribut"), level::Error);
        result = false;
        return true;
    }
    const QString key = TrimmedAttribute(rec, QStringLiteral("key"));
    // Suppliers are registered twice. ValidSuppliers serves the supplierkey lookups and holds the
    // option in lower case; the known-key store below gets the option as the file spells it.
    registerRecordKey(m, *m.ValidSuppliers, key, lowerOption(rec), i, result);
    if (!key.isEmpty())
        m.KeyHelper().AddKnownKey(TKnownKey_Supplier, key, rec.attribute(QStringLiteral("option")));
    return true;
}

bool contactBody(TDMImport &m, const XmlNode &rec, int i, bool &result)
{
    // Other elements in the section are passed over without a message and without affecting the
    // result.
    if (rec.nodeName() != QLatin1String("atKontakter"))
        return true;
    m.Progress()->addEventItem(QStringLiteral("%1: [%2]").arg(QStringLiteral("kontakter")).arg(i), false);
    if (!rec.hasAttribute(QStringLiteral("key"))) {
        m.Progress()->reportError(QStringLiteral("%1 saknar nyckelattribut").arg(QStringLiteral("kontakter")),
                                  level::Error);
        result = false;
        return true;
    }
    const QString key = TrimmedAttribute(rec, QStringLiteral("key"));
    // An empty key is neither registered nor reported, unlike a missing attribute, which fails the
    // check.
    if (!key.isEmpty())
        m.KeyHelper().AddKnownKey(TKnownKey_Contacts, key, lowerOption(rec));
    return true;
}

bool projectBody(TDMImport &m, const XmlNode &rec, int i, bool &)
{
    if (rec.nodeName() != QLatin1String("atProjekt"))
        return true;
    // Files spell the customer attribute customerKey or customerkey.
    auto customer = rec.attributeValue(QStringLiteral("customerKey"));
    // The spelling customerKey is tried first and wins if a project carries both.
    if (!customer)
        customer = rec.attributeValue(QStringLiteral("customerkey"));
    // A project may do without a customer: a missing attribute is only noted and an empty one is
    // accepted. A key that is given must exist, though, and an unknown one raises and ends the
    // check.
    if (customer) {
        const QString key = customer->trimmed();
        if (!key.isEmpty())
            requireKey(m.ValidCustomerKyes, key, QStringLiteral("Projektnyckel: %1 fanns ej i systemet").arg(key));
    } else {
        m.Progress()->reportError(QStringLiteral("Projekt #") + num(i) + QStringLiteral(" saknar customerkey attribut"),
                                  level::Detail);
    }
    // The project's own key is registered only after the customer has been accepted. Without a key
    // the project is left out of the store, with no message.
    const QString key = TrimmedAttribute(rec, QStringLiteral("key"));
    if (!key.isEmpty())
        m.KeyHelper().AddKnownKey(TKnownKey_Project, key, lowerOption(rec));
    return true;
}

// ---- Special checks ------------------------------------------------------

bool paymentBody(TDMImport &m, const XmlNode &rec, int i, bool &result)
{
    // The references are tried in a fixed order: invoiceKey, then key, then the invoice number. An
    // invoiceKey settles the matter alone, so a wrong one is an error even if the payment also
    // carries a number. CheckInvoices must have filled the table first.
    if (const auto invoice = rec.attributeValue(QStringLiteral("invoiceKey"))) {
        if (!keytable::Locate(*m.ValidInvoiceKeys, invoice->trimmed())) {
            m.Progress()->reportError(QStringLiteral("Kundinbetalning  #") + num(i)
                                          + QStringLiteral(" refererar till en faktura som inte finns i filen"),
                                      level::Error);
            result = false;
        }
        return true;
    }
    // A payment with a key attribute is accepted as it is, and its value is not examined here.
    if (rec.hasAttribute(QStringLiteral("key")))
        return true;
    // The last resort: the number only has to be there, and it is not compared with the invoices
    // of the file. Errors in this body are reported and not raised, so the later payments are
    // checked too.
    if (rec.firstChildElement(QStringLiteral("CUSTOMERPAYMENT_INVOICE_NUMBER")).text().trimmed().isEmpty()) {
        m.Progress()->reportError(
            QStringLiteral("Kundinbetalning  #") + num(i) + QStringLiteral(" saknar fakturareferens"), level::Error);
        result = false;
    }
    return true;
}

bool purchasePriceGroupBody(TDMImport &m, const XmlNode &group, int, bool &)
{
    // Each price has its article and supplier resolved and then its brackets checked. What raises
    // in here ends the whole check, so only the first such error of a file is reported.
    ForEachChild(group, [&](const XmlNode &price, int) {
        QString value;
        bool fromKey = false;
        // The values handed back are not used here, and the second call reuses the same variables.
        m.ResolvePurchasePriceArticle(price, value, fromKey);
        m.ResolvePurchasePriceSupplier(price, value, fromKey);
        const XmlNode brackets = price.firstChildElement(QStringLiteral("pricebrackets"));
        ForEachChild(brackets, [&](const XmlNode &bracket, int) {
            // Quantity and price must both hold some text, but whether it is a number is not
            // tested. For the price a missing node and an empty one get different messages.
            if (bracket.firstChildElement(QStringLiteral("ARTICLE_PURCHASE_PRICE_QUANTITY")).text().trimmed().isEmpty())
                throw Exception(QStringLiteral("Node ARTICLE_PURCHASE_PRICE_QUANTITY must not be empty"));
            const XmlNode p = bracket.firstChildElement(QStringLiteral("ARTICLE_PURCHASE_PRICE_PRICE"));
            if (p.isNull())
                throw Exception(QStringLiteral("Missing node ARTICLE_PURCHASE_PRICE_PRICE"));
            if (p.text().trimmed().isEmpty())
                throw Exception(QStringLiteral("Node ARTICLE_PURCHASE_PRICE_PRICE must not be empty"));
            return true;
        });
        return true;
    });
    return true;
}

bool salesPriceBody(TDMImport &m, const XmlNode &list, int, bool &)
{
    // Stays empty unless RegisterPricelistKey fills it in. While it is empty, each row has to name
    // its price list itself.
    QString ownCode;
    const XmlNode head = list.firstChildElement(QStringLiteral("atPrislistor"));
    if (!head.isNull())
        m.RegisterPricelistKey(head, ownCode);
    const XmlNode rows = list.firstChildElement(QStringLiteral("rows"));
    // A list without rows is only noted. Its head has already been handed to RegisterPricelistKey
    // by then, and the result stays true.
    if (rows.isNull()) {
        m.Progress()->reportError(QStringLiteral("Prislistan saknar rader."), level::Detail);
        return true;
    }
    ForEachChild(rows, [&](const XmlNode &row, int) {
        QString article;
        bool fromKey = false;
        m.ResolveSalesPriceArticle(row, article, fromKey);
        // An article number that did not come from a key is neither tested for being empty nor
        // looked up here.
        if (fromKey) {
            if (article.trimmed().isEmpty())
                throw Exception(QStringLiteral("Saknar artikelnr på rad"));
            m.GetVismaArticleNo(article);
        }
        // Skipped when the list has a code of its own. Otherwise the row's price list must be
        // non-empty and already in the known-key store, or the check ends with an exception.
        if (ownCode.isEmpty()) {
            const QString pricelist = m.ResolveSalesPricePricelist(row);
            if (pricelist.trimmed().isEmpty())
                throw Exception(QStringLiteral("Prislistan för posten är tom, eller saknas i Administration"));
            if (!m.KeyHelper().FindKnownKey(pricelist, TKnownKey_Pricelist))
                throw Exception(QStringLiteral("Okänd nyckel för prislista:") + pricelist);
        }
        return true;
    });
    return true;
}

// The project table that the connected edition lacks ends the check quietly.
enum class Precondition { Raise, ProjectRule };

} // namespace

// One row per check: what the frame does before and around its body.
struct TDMImport::CheckFrame {
    // Title, words and missingSection are read as UTF-8 and may hold Swedish letters. The section
    // name is read as Latin-1 and should stay plain ASCII.
    const char *title;
    const char *section;
    KeyTable emptied; // emptied first
    // Set for customers only: when their ERP table cannot be used, the keys registered earlier are
    // left in place. The other tables are emptied before anything can fail.
    bool emptiedAfterPrecondition;
    // Pointers to members of TMainDM, so that the static table needs no data module; runCheck
    // applies them to Main(). A null entry is skipped.
    TAdkDataSet *TMainDM::*tables[2];
    // Paired with tables by index: each word names its table in the messages.
    const char *words[2];
    const char *missingSection; // level 1; nullptr: silent
    bool handler;               // reports what the walk raises (result false)
    Precondition precondition;
    // Called once per child of the section. Ending the walk and failing the check are separate:
    // the return value decides the first, the result reference the second.
    Body body;
};

namespace {

using F = TDMImport;
using P = Precondition;
// clang-format off
const F::CheckFrame *frames()
{
    // The rows must stand in the order of the Check enumerators below, which are used as indexes
    // into this table. A row added or moved here needs the same change there, or a check would run
    // with another kind's frame.
    static const F::CheckFrame table[] = {
        {"Kontrollerar avtal", "agreements", KeyTable::Agreements, false, {&TMainDM::AdkAvtal, nullptr}, {"avtal", nullptr}, "Inga avtal finns i denna fil", true, P::Raise, agreementBody},
        {"Kontrollerar artiklar", "articles", KeyTable::Articles, false, {nullptr, nullptr}, {nullptr, nullptr}, nullptr, true, P::Raise, articleBody},
        {"Kontrollerar beställningar", "bests", KeyTable::None, false, {&TMainDM::ADKBest, nullptr}, {"beställningar", nullptr}, "Ingen beställningsdata finns i denna fil", true, P::Raise, bestBody},
        {"Kontrollerar kontakter.", "contacts", KeyTable::None, false, {nullptr, nullptr}, {nullptr, nullptr}, nullptr, false, P::Raise, contactBody},
        {"Kontrollerar kundinbetalningar", "customerpayments", KeyTable::None, false, {&TMainDM::ADKFakturor, &TMainDM::ADKKundinbetalningar}, {"fakturor", "kundinbetalningar"}, "Inga kundinbetalningar finns i denna fil", true, P::Raise, paymentBody},
        {"Kontrollerar kunder", "customers", KeyTable::Customers, true, {&TMainDM::AdkKunder, nullptr}, {"kunder", nullptr}, nullptr, false, P::Raise, customerBody},
        {"Kontrollerar följesedlar", "deliverynotes", KeyTable::None, false, {&TMainDM::AdkInkFs, nullptr}, {"följesedlar", nullptr}, "Inga följesedlar finns i denna fil.", true, P::Raise, deliveryNoteBody},
        {"Kontrollerar fakturor", "invoices", KeyTable::Invoices, false, {&TMainDM::ADKFakturor, nullptr}, {"fakturor", nullptr}, "Ingen fakturainformation finns i denna fil", true, P::Raise, invoiceBody},
        {"Kontrollerar manuella inleveranser", "manualDeliveryIn", KeyTable::None, false, {&TMainDM::ADKManuellIn, nullptr}, {"manuella inleveranser", nullptr}, "Ingen dokument finns i denna fil", true, P::Raise, manualInBody},
        {"Kontrollerar manuella utleveranser", "manualDeliveryOut", KeyTable::None, false, {&TMainDM::AdkManuellUt, nullptr}, {"manuella utleveranser", nullptr}, "Ingen dokument finns i denna fil", true, P::Raise, manualOutBody},
        {"Kontrollerar offerter", "offers", KeyTable::Offers, false, {&TMainDM::AdkOffert, nullptr}, {"offert", nullptr}, "Ingen offertdata finns i denna fil", true, P::Raise, offerBody},
        {"Kontrollerar order", "orders", KeyTable::Orders, false, {&TMainDM::AdkOrder, nullptr}, {"order", nullptr}, "Ingen orderdata finns i denna fil", true, P::Raise, orderBody},
        {"Kontrollerar projekt.", "projects", KeyTable::None, false, {&TMainDM::ADKProjekt, nullptr}, {"projekt", nullptr}, "Ingen projektdata finns i denna fil.", true, P::ProjectRule, projectBody},
        {"Kontrollerar inköpspriser", "purchaseprices", KeyTable::None, false, {&TMainDM::AdkInkPris, nullptr}, {"inköpspriser", nullptr}, "Inga inköpspriser finns i denna fil", true, P::Raise, purchasePriceGroupBody},
        {"Kontrollerar försäljningspriser", "pricelists", KeyTable::None, false, {&TMainDM::AdkPrislistor, nullptr}, {"prislistor", nullptr}, "Inga försäljningspriser finns i denna fil", true, P::Raise, salesPriceBody},
        {"Kontrollerar leverantörsfakturor", "supplierinvoices", KeyTable::None, false, {&TMainDM::ADKLevFakturor, nullptr}, {"leverantörsfakturor", nullptr}, "Inga leverantörsfakturor finns i denna fil.", true, P::Raise, supplierInvoiceBody},
        {"Kontrollerar leverantörer", "suppliers", KeyTable::Suppliers, false, {nullptr, nullptr}, {nullptr, nullptr}, nullptr, false, P::Raise, supplierBody},
    };
    return table;
}
// clang-format on

enum Check {
    // Starts at 0 and counts up, so cCustomers is 5 and picks the sixth row, the one for
    // customers.
    cAgreements,
    cArticles,
    cBest,
    cContacts,
    cCustomerPayments,
    cCustomers,
    cDeliveryNotes,
    cInvoices,
    cManualIn,
    cManualOut,
    cOffers,
    cOrders,
    cProjects,
    cPurchasePrices,
    cSalesPrices,
    cSupplierInvoices,
    // Must remain the last enumerator: textsOf builds its texts up to and including this one.
    cSuppliers,
};

// The frames' texts as strings, made once: the checks run for every file.
struct FrameTexts {
    QString title;
    QString words[2];
    QString missingSection;
};

// The frame must be a reference into the frames() table itself, because its index is worked out
// from its address. A copy of a row would give a meaningless index.
const FrameTexts &textsOf(const TDMImport::CheckFrame &frame)
{
    static const std::vector<FrameTexts> texts = [] {
        std::vector<FrameTexts> all;
        for (int c = 0; c <= cSuppliers; ++c) {
            const TDMImport::CheckFrame &f = frames()[c];
            // A null pointer becomes an empty string, so the texts keep the same positions as the
            // frame's fields.
            auto text = [](const char *s) { return s ? QString::fromUtf8(s) : QString(); };
            all.push_back({text(f.title), {text(f.words[0]), text(f.words[1])}, text(f.missingSection)});
        }
        return all;
    }();
    return texts[size_t(&frame - frames())];
}

} // namespace

// The common course of a check: empty the key table, require the ERP tables, find the section and
// hand each record to the body. A file without the section passes, since the result only changes
// when something is reported as failing.
bool TDMImport::runCheck(const CheckFrame &frame)
{
    const FrameTexts &texts = textsOf(frame);
    bool result = true;
    TClientDataSet *emptied = keyTableOf(*this, frame.emptied);
    // Happens even if the file lacks the section, so that keys from a previously loaded file
    // cannot satisfy references in this one.
    if (emptied && !frame.emptiedAfterPrecondition)
        emptied->EmptyDataSet();
    // A section the loaded file does not have gets its event only when the
    // check has something to say about it.
    const bool loaded = !XMLDocument1.documentElement().isNull();
    const XmlNode section = loaded ? importframe::Section(XMLDocument1, QLatin1String(frame.section)) : XmlNode();
    TEventWhenReported event(*Progress(), texts.title, loaded && section.isNull());
    TProgressSink &progress = event;
    // Kept as a lambda so that the same steps can run with or without the handler below. Its
    // returns end the walk only and leave the result as it is.
    auto walk = [&] {
        for (int t = 0; t < 2; ++t) {
            if (!frame.tables[t])
                continue;
            TAdkDataSet *ds = Main()->*frame.tables[t];
            const QString &word = texts.words[t];
            // Only a table that is neither open nor available ends the check quietly, with the
            // result still true and no project registered. In other cases the project table goes
            // through RequireOpen like the rest.
            if (frame.precondition == Precondition::ProjectRule && !(ds && ds->MadeOpen())
                && !(ds && ds->AdkTableAvailible())) {
                progress.reportError(importframe::notAvailableText(word), level::Detail);
                return;
            }
            importframe::RequireOpen(ds, word);
        }
        if (emptied && frame.emptiedAfterPrecondition)
            emptied->EmptyDataSet();
        // Without a loaded document there is nothing to walk and nothing is said, but the key
        // table has been emptied and the ERP tables have been tested.
        if (XMLDocument1.documentElement().isNull())
            return;
        if (section.isNull()) {
            if (frame.missingSection)
                progress.reportError(texts.missingSection, level::Info);
            return;
        }
        ForEachChild(section, [&](const XmlNode &record, int i) { return frame.body(*this, record, i, result); });
    };
    // For contacts, customers and suppliers an exception goes on to the caller of the check, who
    // must be ready for it.
    if (!frame.handler) {
        walk();
        return result;
    }
    try {
        walk();
    } catch (...) {
        // An exception ends the walk where it was raised: keys registered up to then remain, and
        // the later records are neither checked nor registered.
        progress.reportError(importframe::CurrentExceptionMessage(), level::Error);
        result = false;
    }
    return result;
}

// The checks build on each other through the key tables: customers, articles and suppliers come
// before the documents, and invoices before customer payments. Running one again empties its own
// table first, if it has one.
bool TDMImport::CheckAgreements() { return runCheck(frames()[cAgreements]); }
bool TDMImport::CheckArticles() { return runCheck(frames()[cArticles]); }
bool TDMImport::CheckBest() { return runCheck(frames()[cBest]); }
bool TDMImport::CheckContacts() { return runCheck(frames()[cContacts]); }
bool TDMImport::CheckCustomerPayments() { return runCheck(frames()[cCustomerPayments]); }
bool TDMImport::CheckCustomers() { return runCheck(frames()[cCustomers]); }
bool TDMImport::CheckDeliveryNotes() { return runCheck(frames()[cDeliveryNotes]); }
bool TDMImport::CheckInvoices() { return runCheck(frames()[cInvoices]); }
bool TDMImport::CheckManualDeliveryIn() { return runCheck(frames()[cManualIn]); }
bool TDMImport::CheckManualDeliveryOut() { return runCheck(frames()[cManualOut]); }
bool TDMImport::CheckOffers() { return runCheck(frames()[cOffers]); }
bool TDMImport::CheckOrders() { return runCheck(frames()[cOrders]); }
bool TDMImport::CheckProjects() { return runCheck(frames()[cProjects]); }
bool TDMImport::CheckPurchasePrices() { return runCheck(frames()[cPurchasePrices]); }
bool TDMImport::CheckSalesPrices() { return runCheck(frames()[cSalesPrices]); }
bool TDMImport::CheckSupplierInvoices() { return runCheck(frames()[cSupplierInvoices]); }
bool TDMImport::CheckSuppliers() { return runCheck(frames()[cSuppliers]); }

// Has no frame and raises on each call, so a caller gets an exception and never a result.
bool TDMImport::CheckInventory() { throw Exception(QStringLiteral("Not yet implemented CheckInventory")); }
