// The customer, supplier and contact imports: each walks its section of
// the loaded file, searches the ERP for every record (register or SQL
// search), lets the existence options decide and writes the record through
// the constants-table mapping. The ERP numbers go back into the key tables,
// the known-key store and the document.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

using namespace importframe;

namespace {

// These two option values steer ImportSuppliers only: the first replaces the settings search by a
// lookup of the remembered key, the second demands an existing supplier and stops before anything
// is written.
const QString kAutocreate = QStringLiteral("autocreate");
const QString kNoedit = QStringLiteral("noedit");
// The kinds of registers in the keys kept across runs.
const QString kCustomerStoreKind = QStringLiteral("customer");
const QString kSupplierStoreKind = QStringLiteral("supplier");

// Removes the first child of that name and does nothing when there is none. The removal goes
// through a temporary copy of the handle because the node comes in as const.
void removeChild(const xml::XmlNode &node, const QString &name)
{
    const xml::XmlNode child = node.firstChildElement(name);
    if (!child.isNull())
        xml::XmlNode(node).removeChild(child);
}

// The key as an integer for integer parameters, else as text.
void setParameter(sql::TParameter &p, const QString &key)
{
    // Only the integer branch trims the key: " 1042 " becomes 1042, while a text parameter gets
    // the key with its blanks. An empty key or one such as "A17" cannot be converted and throws,
    // so the query never runs with a wrong number.
    if (p.DataType == sql::TFieldType::Integer || p.DataType == sql::TFieldType::LargeInt) {
        bool ok = false;
        const qlonglong n = key.trimmed().toLongLong(&ok);
        if (!ok)
            throw Exception(QStringLiteral("'%1' är inte ett giltigt heltal").arg(key));
        p.Value = n;
    } else {
        p.Value = key;
    }
}

// Adds an attribute node to the element.
void addAttribute(xml::XmlDocument &doc, const xml::XmlNode &node, const QString &name, const QString &value)
{
    // The attribute is created by the document it is to live in and then appended like a child
    // node, so doc must be the document that owns the node.
    xml::XmlNode attr = doc.createAttribute(name);
    attr.setText(value);
    xml::XmlNode(node).appendChild(attr);
}

} // namespace

// ---- Customers -------------------------------------------------------------

bool TDMImport::ImportCustomersFindCustomer(const QString &key, const xml::XmlNode &)
{
    // The settings decide the search method, and a remembered number is the fallback. The outcome
    // is passed on through ValidCustomerKyes, not returned: WriteCustomer later reads the number
    // there to choose between edit and append.
    TSearchSettings settings;
    settings.prefs = Main()->CDSImportCustomersPrefs;
    settings.modeField = "SEARCH_CUSTOMER_MODE";
    settings.cdxField = "SEARCH_CUSTOMER_CDX";
    settings.sqlField = "SEARCH_CUSTOMER_SQL";
    settings.noModeText = QStringLiteral("Ingen urvalsmetod för att hitta kunder är satt. Kontrollera inställningarna");
    // SettingsFinder turns the settings into a finder; its mode then tells the register search (0)
    // from the SQL search, and the two need different additions before Find can run.
    TFinder f = SettingsFinder(settings, Main()->AdkKunder, asKundnr, &qArtikelUrval());
    if (f.mode == 0) {
        // Only the number is used: the writer finds the record again.
        f.reusable = true;
    } else {
        // For an SQL search the customer number is taken from this column, so the configured
        // statement has to return a column of that name.
        f.resultColumn = QStringLiteral("kundnr");
    }
    const TFindResult r = Find(f, key);
    // A key the search cannot find may name a customer an earlier import created for it.
    const QString number = r.found ? r.number : rememberedDocument(kCustomerStoreKind, key, *f.dataset, asKundnr);
    // Success is judged by the number, not by r.found, so a hit with an empty number counts as not
    // found. In that case the key table is left as it was.
    if (!number.isEmpty())
        StoreVismaKeyValue(*ValidCustomerKyes, key, number, QString());
    return !number.isEmpty();
}

// Needs the key table to hold the number of an existing customer already, since an empty entry
// means a new one. Failure is told by throwing, unlike WriteSupplier, which returns false. The
// index parameter is not used.
void TDMImport::WriteCustomer(const xml::XmlNode &node, int)
{
    TMainDM *main = Main();
    TAdkDataSet &ds = *main->AdkKunder;
    const QString key = TrimmedAttribute(node, QStringLiteral("key"));
    // A named local, so it lasts until the function is left by return or exception and covers both
    // the ConstRows check and the mapping below.
    const TFilterOff off{main->CDSTables};
    try {
        // Checked before the dataset enters edit or append state, so an element the constants
        // table does not know stops the customer before any field is set.
        RequireKnownElements(ConstRows(QStringLiteral("atKunder")), node, {}, *Progress(),
                             QStringLiteral("Kund [%1]").arg(key));
        // With "1001" stored for the key, customer 1001 is edited and the file's CUSTOMER_NUMBER
        // is not checked. With nothing stored, a record is appended, and the number the file asks
        // for must first be free.
        const QString existing = keytable::VismaValue(*ValidCustomerKyes, key);
        if (existing.isEmpty())
            RequireNumberFree(ds, asKundnr, node.firstChildElement(QStringLiteral("CUSTOMER_NUMBER")).text(), key,
                              QStringLiteral("Kund"), QStringLiteral("SEARCH_CUSTOMER"));
        const bool editing = EditOrAppend(*Progress(), ds, existing, asKundnr, true);
        if (editing) {
            // An existing customer keeps its number.
            removeChild(node, QStringLiteral("CUSTOMER_NUMBER"));
        }
        // Mapping has to follow the removal above: if the file says 2005 for existing customer
        // 1001, MapNode no longer sees 2005 and the number stays 1001.
        MapNode(QStringLiteral("atKunder"), node, ds, FittingMapOptions(ds, true));
        // Set after the mapping so that the setting wins over a value the file gave the same
        // field. With a setting other than 1 the mapped value stands.
        if (settingInt(main->CDSImportCustomersPrefs, "FORCE_IGNORE_ORGNR", Missing::Throw{}) == 1)
            ds.FieldByAdkIndex(93)->SetAsBoolean(true);
        // An edit is posted directly. A new customer is posted inside writeArmed, which gets the
        // kind and key along with the post, and the key is remembered afterwards, so that a later
        // run can find the record by its key.
        if (editing)
            ds.Post();
        else
            writeArmed(kCustomerStoreKind, key, &ds, nullptr, [&] { ds.Post(); });
        // The row is read again before the number is taken, because a new customer's number may be
        // settled only when the ERP has stored the record.
        ds.RefreshAdkRow();
        const QString number = ds.FieldByAdkIndex(0)->AsString();
        if (!editing)
            rememberDocument(kCustomerStoreKind, key, number, &ds);
        AddImportedItem(number);
        // Later sections depend on this entry: ImportContacts resolves a contact's customerKey
        // through the same table. For a new customer it is also the first time the key gets a
        // number.
        StoreVismaKeyValue(*ValidCustomerKyes, key, number, QString());
        Progress()->reportError(QStringLiteral("VISMA Kundnr [") + number + QStringLiteral("]"), level::Record);
        // The customer is already posted at this point. A failure here therefore gets its own text
        // about the XML, and the outer handler still passes it on as an error for the record,
        // while the ERP keeps the customer.
        try {
            addAttribute(XMLDocument1, node, QStringLiteral("visma_customer_number"), number);
        } catch (...) {
            throw Exception(QStringLiteral("Ett fel uppstod vid efterbehandling av XML: ") + CurrentExceptionMessage());
        }
    } catch (...) {
        // The cancel drops a half-filled edit or append, so the next customer does not start on a
        // dataset with pending changes. The report line carries the bare message; the exception
        // thrown on adds the key.
        const QString message = CurrentExceptionMessage();
        Progress()->reportError(QStringLiteral("Fel vid uppläggning av kund: ") + message, level::Error);
        CancelQuietly(ds);
        // The run's own report names the customer.
        throw Exception(errorForKeyText(key, message));
    }
}

bool TDMImport::ImportCustomers()
{
    TClientDataSet *prefs = Main()->CDSImportCustomersPrefs;
    TImportRun run;
    run.section = QStringLiteral("customers");
    run.title = QStringLiteral("Importerar kunder");
    run.image = 4;
    run.missingSectionText = QStringLiteral("Ingen kundtag i denna fil");
    run.emptySectionText = QStringLiteral("Inga kunder att importera");
    run.cancelOnError = {Main()->AdkKunder};
    // Created before the walk and asked for its outcome after it, so it has to live around the
    // whole of RunImport.
    DocumentKeyRun keys(*this);
    const bool walked = RunImport(*Progress(), XMLDocument1, run, [&](const xml::XmlNode &node, int index) {
        TRegisterKind kind;
        kind.keyTable = ValidCustomerKyes;
        kind.noKeyText =
            QStringLiteral("Fanns ingen nyckel på denna kund, omöjligt scenario om ingen modifierat trädet");
        kind.emptyKeyText = QStringLiteral("Nyckeln för kunden är tom!");
        kind.notRegisteredText = QStringLiteral("Kunde inte hitta kund med nyckel [");
        kind.eventText = QStringLiteral("Kund/nyckel : ");
        // Both existence settings are read anew for each customer, and a missing one throws inside
        // the record's own handling instead of falling back to a default.
        kind.onExist = settingInt(prefs, "ON_CUSTOMER_EXISTS", Missing::Throw{});
        kind.onDoesNotExist = settingInt(prefs, "ON_CUSTOMER_DOES_NOT_EXIST", Missing::Throw{});
        kind.existsText = QStringLiteral("Kund existerar redan ");
        kind.doesNotExistText = QStringLiteral("Kund existerar inte ");
        // Two ways to find the customer are handed over: the full search and the lookup of a
        // number remembered from an earlier run. Both work with ValidCustomerKyes, where
        // WriteCustomer picks up the number.
        kind.search = [this](const QString &key, const xml::XmlNode &n) { return ImportCustomersFindCustomer(key, n); };
        kind.remembered = [this](const QString &key) {
            return rememberedRegister(kCustomerStoreKind, key, *Main()->AdkKunder, asKundnr, *ValidCustomerKyes);
        };
        // PrepareRegisterRecord does the key checks, the search and the existence decision. Any
        // action other than Write leaves the ERP record alone and the walk goes on to the next
        // node.
        const TRegisterStep step = PrepareRegisterRecord(*Progress(), kind, node);
        if (step.action == TRegisterAction::Write)
            WriteCustomer(node, index);
    });
    // Standing first, kept() is called even when the walk failed. The import succeeds only if both
    // are true.
    return keys.kept() && walked;
}

// ---- Suppliers -------------------------------------------------------------

bool TDMImport::ImportSuppliersFindSupplier(const QString &key, const xml::XmlNode &)
{
    // Works like the customer search, with two differences: the key is put into every SQL
    // parameter through setParameter, and a number found also goes into the known-key store.
    TSearchSettings settings;
    settings.prefs = Main()->CDSImportSuppliersPrefs;
    settings.modeField = "SEARCH_SUPPLIER_MODE";
    settings.cdxField = "SEARCH_SUPPLIER_CDX";
    settings.sqlField = "SEARCH_SUPPLIER_SQL";
    settings.noModeText =
        QStringLiteral("Ingen urvalsmetod har satts för att söka leverantörer. Kontrollera inställningarna");
    settings.emptyCdxText = QStringLiteral("Inställningen för urval av leverantörer är inte satt");
    TFinder f = SettingsFinder(settings, Main()->ADKLeverantorer, asLevNr, &qArtikelUrval());
    if (f.mode != 0) {
        f.noSqlText = QStringLiteral("SQL Sökning av leverantörer aktiverad, men inget SQL uttryck satt!");
        f.resultColumn = QStringLiteral("levnr");
        // Every parameter gets the key.
        f.fillParameters = [](sql::TParameters &params, const QString &k) {
            // With key "77" and a statement of two parameters, an integer one gets the number 77
            // and a text one the string "77". A key that is not a number throws at the first
            // integer parameter.
            for (int i = 0; i < params.Count(); ++i)
                setParameter(params[i], k);
        };
    }
    const TFindResult r = Find(f, key);
    // A key the search cannot find may name a supplier an earlier import created for it.
    const QString number = r.found ? r.number : rememberedDocument(kSupplierStoreKind, key, *f.dataset, asLevNr);
    // Two places are kept in step here: ValidSuppliers, which WriteSupplier reads to choose edit
    // or append, and the known-key store under the supplier kind. Without a number neither is
    // touched.
    if (!number.isEmpty()) {
        StoreVismaKeyValue(*ValidSuppliers, key, number, QString());
        KeyHelper().SetKnowVismaKeyValue(key, number, TKnownKey_Supplier);
    }
    return !number.isEmpty();
}

// Handles its own errors: they are reported here with the key and turned into false, so one bad
// supplier does not throw out of the walk. ImportSuppliers collects the results.
bool TDMImport::WriteSupplier(const xml::XmlNode &node)
{
    TMainDM *main = Main();
    TAdkDataSet &ds = *main->ADKLeverantorer;
    const QString key = TrimmedAttribute(node, QStringLiteral("key"));
    const TFilterOff off{main->CDSTables};
    try {
        RequireKnownElements(ConstRows(QStringLiteral("atLeverantorer")), node, {}, *Progress(),
                             QStringLiteral("Leverantör [%1]").arg(key));
        // As for customers, an empty value means a new supplier, and only then must the
        // SUPPLIER_NUMBER of the file be free.
        const QString existing = keytable::VismaValue(*ValidSuppliers, key);
        if (existing.isEmpty())
            RequireNumberFree(ds, asLevNr, node.firstChildElement(QStringLiteral("SUPPLIER_NUMBER")).text(), key,
                              QStringLiteral("Leverantör"), QStringLiteral("SEARCH_SUPPLIER"));
        const bool editing = EditOrAppend(*Progress(), ds, existing, asLevNr);
        MapNode(QStringLiteral("atLeverantorer"), node, ds, FittingMapOptions(ds, true));
        if (editing)
            ds.Post();
        else
            writeArmed(kSupplierStoreKind, key, &ds, nullptr, [&] { ds.Post(); });
        // Refreshed first, so that the number stored in the tables and the document below is the
        // one the ERP holds and not merely the one the file asked for.
        ds.RefreshAdkRow();
        const QString number = ds.FieldByAdkIndex(0)->AsString();
        if (!editing)
            rememberDocument(kSupplierStoreKind, key, number, &ds);
        AddImportedItem(number);
        if (!key.isEmpty()) {
            // The check registers every supplier key; one added since is registered here.
            if (!KeyHelper().FindKnownKey(key, TKnownKey_Supplier))
                KeyHelper().AddKnownKey(TKnownKey_Supplier, key, QString());
            // A key added just above starts with an empty value and gets its number here. A
            // supplier without a key has no entry to update, hence the test around this block.
            KeyHelper().SetKnowVismaKeyValue(key, number, TKnownKey_Supplier);
        }
        StoreVismaKeyValue(*ValidSuppliers, key, number, QString());
        Progress()->reportError(QStringLiteral("VISMA Levnr [") + number + QStringLiteral("]"), level::Record);
        addAttribute(XMLDocument1, node, QStringLiteral("visma_supplier_number"), number);
        return true;
    } catch (...) {
        // Nothing is rethrown, so the report line itself has to name the key. The cancel comes
        // before the report and frees the dataset for the next supplier.
        const QString message = CurrentExceptionMessage();
        CancelQuietly(ds);
        Progress()->reportError(errorForKeyText(key, message), level::Error);
        return false;
    }
}

// Goes through the steps of the customer import by hand instead of through PrepareRegisterRecord:
// key, option, search, existence decision, write.
bool TDMImport::ImportSuppliers()
{
    bool result = true;
    const QString title = QStringLiteral("Importerar leverantörer");
    TImportRun run;
    run.section = QStringLiteral("suppliers");
    run.title = title;
    run.image = 4;
    run.missingSectionText = QStringLiteral("Ingen leverantör i denna fil");
    run.emptySectionText = QStringLiteral("Inga leverantörer att importera");
    run.cancelOnError = {Main()->ADKLeverantorer};
    DocumentKeyRun keys(*this);
    const bool ran = RunImport(*Progress(), XMLDocument1, run, [&](const xml::XmlNode &node, int) {
        // A missing attribute and an empty one are different cases: the missing one throws here,
        // while an empty or blank one goes on as an empty key to the option lookup.
        const std::optional<QString> attr = node.attributeValue(QStringLiteral("key"));
        if (!attr)
            throw Exception(
                QStringLiteral("Fanns ingen nyckel på denna leverantör, omöjligt scenario om ingen modifierat trädet"));
        const QString key = attr->trimmed();
        const QString option =
            RegisteredOption(*ValidSuppliers, key, QStringLiteral("Kunde inte hitta leverantör med nyckel ["));
        // "autocreate" searches nothing, but the record an earlier run
        // created for the key is the key's own.
        supplier_found = option == kAutocreate
            ? rememberedRegister(kSupplierStoreKind, key, *Main()->ADKLeverantorer, asLevNr, *ValidSuppliers)
            : ImportSuppliersFindSupplier(key, node);
        // The settings search updates the known-key store itself. The remembered lookup is given
        // only ValidSuppliers, so on that path the number is copied over from there.
        if (supplier_found && option == kAutocreate)
            KeyHelper().SetKnowVismaKeyValue(key, keytable::VismaValue(*ValidSuppliers, key), TKnownKey_Supplier);
        Progress()->addEventItem(QStringLiteral("Leverantör : ") + key, false);
        // Such a supplier is only looked up, so that its number is known to later documents. The
        // return comes before the existence options and the write; if the search found nothing,
        // the record fails.
        if (option == kNoedit) {
            if (!supplier_found)
                throw Exception(QStringLiteral("No supplier found and noedit"));
            return;
        }
        // The existence options hold as for customers: a supplier the
        // settings say not to create or change is left as it is.
        TClientDataSet *prefs = Main()->CDSImportSuppliersPrefs;
        // Both settings are read whichever one applies, so a missing one throws even if the other
        // would have decided. A skipped supplier does not count as a failure: result stays as it
        // was.
        if (DecideExistence(supplier_found, settingInt(prefs, "ON_SUPPLIER_EXISTS", Missing::Throw{}),
                            settingInt(prefs, "ON_SUPPLIER_DOES_NOT_EXIST", Missing::Throw{}),
                            QStringLiteral("Leverantör existerar redan ") + key,
                            QStringLiteral("Leverantör existerar inte ") + key)
            == TExistDecision::Skip)
            return;
        // The flag is only ever lowered. If the second of three suppliers fails, the third is
        // still written, and the import as a whole returns false.
        if (!WriteSupplier(node))
            result = false;
    });
    // kept() is evaluated first and so runs whatever the other two say. A false from any of the
    // three makes the import fail.
    return keys.kept() && ran && result;
}

// ---- Contacts --------------------------------------------------------------

namespace {
// A kind of its own keeps contact key "17" apart from a customer or supplier with key "17" among
// the remembered keys.
const QString kContactStoreKind = QStringLiteral("contact");
}

// Writes its result to the known-key store only, where ImportContacts reads the id back. There is
// no fallback to remembered keys here: the caller tries the contact's own CONTACTS_ID before that.
bool TDMImport::ImportContactsFindContact(const QString &key, const xml::XmlNode &node)
{
    TSearchSettings settings;
    settings.prefs = Main()->CDSImportContacts;
    settings.noModeText =
        QStringLiteral("Ingen inställning har gjorts för sökmetod vid kontaktimport. Kontrollera inställningarna");
    settings.noCdxText = QStringLiteral("Kontrollera sökinställningar för import av kontakter.");
    TFinder f = SettingsFinder(settings, Main()->ADKKontakter, asKontaktID, &qArtikelUrval());
    if (f.mode != 0) {
        f.resultColumn = QStringLiteral("kontaktnr");
        // Each parameter takes the text of the contact's child of its name.
        f.fillParameters = [&node](sql::TParameters &params, const QString &) {
            // A parameter named CONTACTS_ID takes the text of the child CONTACTS_ID, unconverted.
            // A missing child throws, whereas an empty one passes an empty text. The key plays no
            // part in filling the parameters.
            for (int i = 0; i < params.Count(); ++i) {
                const xml::XmlNode child = node.firstChildElement(params[i].Name);
                if (child.isNull())
                    throw Exception(QStringLiteral("Saknar nod för parameter ") + params[i].Name);
                params[i].Value = child.text();
            }
        };
    }
    // The fill function holds the node by reference, so the finder must be used while the node is
    // alive, as it is here, and not kept for later.
    const TFindResult r = Find(f, key);
    if (r.found) {
        // The entry is created with an empty value if the key is new and then given the number, so
        // the caller's FindKnownKey succeeds after a hit.
        if (!KeyHelper().FindKnownKey(key, TKnownKey_Contacts))
            KeyHelper().AddKnownKey(TKnownKey_Contacts, key, QString());
        KeyHelper().SetKnowVismaKeyValue(key, r.number, TKnownKey_Contacts);
    }
    return r.found;
}

// The id of a contact is looked for in three places, in this order: the search by key, the
// CONTACTS_ID in the file, and the number remembered from an earlier run. The first that is not
// empty wins.
bool TDMImport::ImportContacts()
{
    const QString word = QStringLiteral("kontakter");
    TMainDM *main = Main();
    TAdkDataSet &ds = *main->ADKKontakter;
    TClientDataSet *prefs = main->CDSImportContacts;
    TImportRun run;
    run.section = QStringLiteral("contacts");
    run.title = QStringLiteral("Importerar %1.").arg(word);
    run.image = 12;
    run.emptySectionText = QStringLiteral("Inga %1 att importera,").arg(word);
    run.cancelOnError = {&ds};
    DocumentKeyRun keys(*this);
    const bool walked = RunImport(*Progress(), XMLDocument1, run, [&](const xml::XmlNode &node, int index) {
        // Elements of other names in the section are passed over without an event line or an
        // error.
        if (node.nodeName() != QLatin1String("atKontakter"))
            return;
        Progress()->addEventItem(word.toUpper() + QStringLiteral(" - #") + QString::number(index + 1), false);
        const QString key = TrimmedAttribute(node, QStringLiteral("key"));
        QString id;
        // The order of the tests matters: an empty key is never searched, and the store is read
        // only after the search has had the chance to fill it.
        if (!key.isEmpty() && ImportContactsFindContact(key, node) && KeyHelper().FindKnownKey(key, TKnownKey_Contacts))
            id = KeyHelper().GetVismaValue(key, TKnownKey_Contacts);
        if (id.isEmpty()) {
            const xml::XmlNode idNode = node.firstChildElement(QStringLiteral("CONTACTS_ID"));
            if (!idNode.isNull())
                id = idNode.text();
        }
        // A key the search cannot find (a text key against the numeric id)
        // may name a contact an earlier import created.
        if (id.isEmpty() && !key.isEmpty())
            id = rememberedDocument(kContactStoreKind, key, ds, asKontaktID);
        // The references are resolved into child elements before MapNode reads the node. They need
        // the key tables filled, so customers and suppliers have to be handled before contacts. It
        // also happens ahead of the existence decision, thus even for contacts that are then
        // skipped.
        const QString customerKey = TrimmedAttribute(node, QStringLiteral("customerKey"));
        if (!customerKey.isEmpty())
            ResolveCustomerReference(*ValidCustomerKyes, node, QStringLiteral("customerKey"),
                                     QStringLiteral("CONTACTS_CUSTOMER_NUMBER"),
                                     QStringLiteral("Nyckeln %1 fanns ej i systemet").arg(customerKey));
        const QString supplierKey = TrimmedAttribute(node, QStringLiteral("supplierKey"));
        if (!supplierKey.isEmpty())
            ResolveSupplierReference(*ValidSuppliers, node, QStringLiteral("supplierKey"),
                                     QStringLiteral("CONTACTS_SUPPLIER_NUMBER"),
                                     QStringLiteral("Nyckeln %1 fanns ej i systemet").arg(supplierKey));
        // The lookup goes by the current sort order, so the order by contact id must be set first.
        // An empty id is never looked up and counts as not existing.
        ds.SetAdkSortOrder(asKontaktID);
        const bool exists = !id.isEmpty() && ds.AdkNavFind(id, true, true);
        // The text for a missing contact names the best identification there is: the id if known,
        // else the key, as in "nyckel [C5]", else a note that the contact has neither.
        const TExistDecision decision =
            DecideExistence(exists, settingInt(prefs, "ON_ITEM_EXIST", Missing::Throw{}),
                            settingInt(prefs, "ON_ITEM_DOES_NOT_EXIST", Missing::Throw{}),
                            QStringLiteral("%1 existerar redan: %2.").arg(word, id),
                            QStringLiteral("%1: %2 existerar inte ")
                                .arg(word,
                                     !id.isEmpty()       ? id
                                         : key.isEmpty() ? QStringLiteral("(utan nyckel och CONTACTS_ID)")
                                                         : QStringLiteral("nyckel [%1]").arg(key)));
        if (decision == TExistDecision::Skip)
            return;
        RequireKnownElements(ConstRows(QStringLiteral("atKontakter")), node, {}, *Progress(),
                             word.toUpper() + QStringLiteral(" - #") + QString::number(index + 1));
        // The dataset enters edit or append state only from here on. Errors raised above leave
        // this handler out, since there is no pending record to cancel yet.
        try {
            if (exists && ds.FieldByAdkIndex(0)->AsString() == id)
                ds.Edit();
            else
                ds.Append();
            // Contacts write every mapped field, read-only ones included.
            MapNode(QStringLiteral("atKontakter"), node, ds, FittingMapOptions(ds, false));
            if (exists)
                ds.Post();
            else
                writeArmed(kContactStoreKind, key, &ds, nullptr, [&] { ds.Post(); });
            ds.RefreshAdkRow();
            // From here id is the ERP's own value, replacing the one from the file or the search.
            // The remembered key, the report and the document attribute below all use it.
            id = ds.FieldByAdkIndex(0)->AsString();
            if (!exists)
                rememberDocument(kContactStoreKind, key, id, &ds);
            // Later documents of the file that name the contact key get the id.
            if (!key.isEmpty() && KeyHelper().FindKnownKey(key, TKnownKey_Contacts))
                KeyHelper().SetKnowVismaKeyValue(key, id, TKnownKey_Contacts);
            Progress()->reportError(QStringLiteral("Skapade/Uppdaterade %1: ").arg(word) + id, level::Record);
            AddVismaKeyAttribute(id, node);
        } catch (...) {
            // The key names the contact in the error; one without a key is named by its id, which
            // may also be empty. The pending record is cancelled before the exception goes on to
            // the run.
            const QString message = CurrentExceptionMessage();
            CancelQuietly(ds);
            throw Exception(errorForKeyText(key.isEmpty() ? id : key, message));
        }
    });
    return keys.kept() && walked;
}
