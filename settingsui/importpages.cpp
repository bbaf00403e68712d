// The seventeen import pages, one per import kind.
#include "settingsui/pages.h"

#include "app/maindm.h"
#include "automation/dmplugins.h"
#include "platform/ui/guardedcommand.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dbcontrols.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// Describes the import pages as data and turns the descriptions into widgets. Small helpers make
// the control entries, makeDescs collects them into pages, ImportPageDescs keeps the result, and
// MakeImportPages builds a page from each description. Three pages, picked out by table name, then
// get extra controls that a description does not express. Radio and pick controls store the
// position of the chosen item, so the order of the item texts is part of the saved settings: new
// choices belong at the end. Datasets come from MainDM, which must exist before the pages are
// built.
const QStringList kNums3 = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};

// Stored as 0 for update, 1 for skip and 2 for fail. A page may reword the first choice, but the
// position, and so the stored value, stays the same.
QStringList exists(const QString &first = QStringLiteral("Uppdatera"))
{
    return {first, QStringLiteral("Hoppa över"), QStringLiteral("Misslyckas")};
}

// The counterpart of exists() for records that are not found: 0 adds, 1 skips and 2 fails. Only
// the text for 0 can be changed by the caller.
QStringList missing(const QString &first = QStringLiteral("Lägg till"))
{
    return {first, QStringLiteral("Hoppa över"), QStringLiteral("Misslyckas")};
}

// 0 searches through the register and 1 through SQL. Pages that call the first choice something
// else, such as an article number, still store 0 for it.
QStringList method(const QString &first = QStringLiteral("Visma Register (\"Snabb\")"))
{
    return {first, QStringLiteral("SQL")};
}

// Gives the stored values for n choices: nums(3) is "0", "1", "2", and nums(0) is an empty list.
QStringList nums(int n)
{
    QStringList v;
    for (int i = 0; i < n; ++i)
        v.append(QString::number(i));
    return v;
}

// The values are counted from the items, so the two lists cannot differ in length. With three
// items the stored values are 0 to 2; a fourth item added last gets 3 and leaves saved settings as
// they were. The field name is read as Latin-1.
CtlDesc radio(const char *field, const QString &caption, const QStringList &items, const QString &group = {})
{
    return {CtlKind::Radio, QLatin1String(field), caption, group, items, nums(int(items.size()))};
}

// Same arguments and same stored positions as radio(), with another kind of control. Switching a
// setting between the two does not change what is saved.
CtlDesc pick(const char *field, const QString &caption, const QStringList &items, const QString &group = {})
{
    return {CtlKind::Pick, QLatin1String(field), caption, group, items, nums(int(items.size()))};
}

// Carries no items or values, unlike radio() and pick(), so what is stored for on and off is not
// decided here.
CtlDesc check(const char *field, const QString &caption, const QString &group = {})
{
    return {CtlKind::CheckBox, QLatin1String(field), caption, group};
}

// Gives its control the object name "ComboCDX" on whichever page it is used. Look it up from the
// page in question, as a search from a common parent would meet several.
CtlDesc cdx(const char *field, const QString &group)
{
    return {CtlKind::SortOrder, QLatin1String(field), QString(), group, {}, {}, QStringLiteral("ComboCDX")};
}

// The caption is empty, so the group title has to tell the user what the text is for. No object
// name is set either; a memo that needs one is written out in full, as on the supplier page.
CtlDesc memo(const char *field, const QString &group)
{
    return {CtlKind::Memo, QLatin1String(field), QString(), group};
}

// Stored as 0 to skip the rows, 1 to add them at the end and 2 to replace them. The offer and
// order pages append choices of their own after these, so a fourth text put in here would shift
// the values on those pages.
const QStringList kRows3 = {QStringLiteral("Hoppa över rader"), QStringLiteral("Lägg till rader i slutet"),
                            QStringLiteral("Ta bort rader och lägg till dem på nytt")};
// Same three positions as kRows3 with other wording, so 2 means replacing the rows here too.
const QStringList kRowsXml = {QStringLiteral("Hoppa över rader"),
                              QStringLiteral("Lägg till rader i slutet (XML data sist)"),
                              QStringLiteral("Ta bort rader och lägg till dem på nytt (Endast från XML)")};

// Shared by the two manual delivery pages and the delivery note page. The field names are the same
// for them, but the tables differ, so the settings are kept apart. The error choice must stay last
// in the list, because makeDescs removes the last entry for the delivery note page.
std::vector<CtlDesc> manualDelivery(const QString &searchGroup)
{
    return {
        radio("ON_EXIST", QStringLiteral("Om dokument existerar"), exists()),
        radio("ON_DOES_NOT_EXIST", QStringLiteral("Om dokument inte existerar"), missing()),
        radio("SEARCH_MODE", QStringLiteral("Sökmetod"), method(), searchGroup),
        cdx("SEARCH_CDX", searchGroup),
        memo("SEARCH_SQL", searchGroup),
        pick("ON_ERROR_CONTINUE", QStringLiteral("När fel uppstår vid import av dokument:"),
             {QStringLiteral("Avbryt import."), QStringLiteral("Fortsätt med nästa dokument i filen.")},
             QStringLiteral("Vid fel")),
    };
}

// A page is given as title, heading, table name and controls. The order of the calls is the order
// in which MakeImportPages returns the pages. The table name does double duty: it selects the
// dataset and decides which pages get extra controls.
std::vector<PageDesc> makeDescs()
{
    std::vector<PageDesc> p;
    // Kept in one variable because the group text is what ties controls together: the search mode,
    // the sort order and the SQL text must spell it alike to belong to the same group.
    const QString sokDok = QStringLiteral("Sök dokument genom");
    // The note is the first entry of the group "Import" and the SQL text the second.
    // addArticleTemplates looks that group up by its text and inserts its row at index 1, so
    // renaming the group or putting something before the note affects that row.
    p.push_back({QStringLiteral("Import - Artiklar"),
                 QStringLiteral("Inställningar - Import av artiklar."),
                 QStringLiteral("CDSImportArticlesPrefs"),
                 {
                     radio("SEARCH_ARTICLE_MODE", QStringLiteral("Sökmetod"),
                           method(QStringLiteral("Artikelnummer (\"Snabb\")")), QStringLiteral("Leta artikel genom")),
                     cdx("SEARCH_ARTICLE_CDX", QStringLiteral("Leta artikel genom")),
                     {CtlKind::Text,
                      {},
                      QStringLiteral("Notera att ni kan dela en nyckel med \";\", och att parameterlistan inte tar "
                                     "hänsyn till namnet utan endast i vilken ordning de visas i SQL."),
                      QStringLiteral("Import")},
                     memo("SEARCH_ARTICLE_SQL", QStringLiteral("Import")),
                     radio("ON_ARTICLE_DOES_NOT_EXIST", QStringLiteral("Om artikel inte existerar"),
                           missing(QStringLiteral("Lägg till artikel"))),
                     radio("ON_ARTICLE_EXIST", QStringLiteral("Om artikel finns"), exists()),
                 }});
    // The row choice uses kRows3, so "Ta bort rader och lägg till dem på nytt" is saved as 2 in
    // BEST_ROWS_MANAGEMENT. The check box for empty text rows has no group.
    p.push_back({QStringLiteral("Import - Beställning"),
                 QStringLiteral("Inställningar - Importera beställning"),
                 QStringLiteral("CDSImportBestPrefs"),
                 {
                     radio("ON_BEST_EXIST", QStringLiteral("Om beställning existerar"),
                           exists(QStringLiteral("Uppdatera beställning"))),
                     radio("ON_BEST_DOES_NOT_EXIST", QStringLiteral("Om beställning inte existerar"),
                           missing(QStringLiteral("Lägg till beställning"))),
                     check("IGNORE_EMPTY_TEXTROWS", QStringLiteral("Hoppa över tomma textrader")),
                     radio("SEARCH_MODE", QStringLiteral("Sökmetod"), method(), sokDok),
                     cdx("SEARCH_CDX", sokDok),
                     memo("SEARCH_SQL", sokDok),
                     radio("BEST_ROWS_MANAGEMENT", QStringLiteral("Radbehandling"), kRows3),
                 }});
    // The fields are called ITEM here and not after the record kind, as on many of the other
    // pages, yet the values follow exists() and missing(): 0, 1 and 2.
    p.push_back({QStringLiteral("Import - Kontakter"),
                 QStringLiteral("Inställningar - Import av kontakter"),
                 QStringLiteral("CDSImportContacts"),
                 {
                     radio("SEARCH_MODE", QStringLiteral("Sökmetod"), method(QStringLiteral("SPCS Register")),
                           QStringLiteral("Leta kontakt genom")),
                     memo("SEARCH_SQL", QStringLiteral("Leta kontakt genom")),
                     cdx("SEARCH_CDX", QStringLiteral("Leta kontakt genom")),
                     radio("ON_ITEM_DOES_NOT_EXIST", QStringLiteral("Om kontakt inte existerar"), missing()),
                     radio("ON_ITEM_EXIST", QStringLiteral("Om kontakt existerar"), exists()),
                 }});
    // FORCE_IGNORE_ORGNR is 0 to let the administration program verify the check digit, unless the
    // import file says otherwise, and 1 to skip that control.
    p.push_back(
        {QStringLiteral("Import - Kunder"),
         QStringLiteral("Inställningar - Import av kunder"),
         QStringLiteral("CDSImportCustomersPrefs"),
         {
             radio("SEARCH_CUSTOMER_MODE", QStringLiteral("Sökmetod"), method(QStringLiteral("SPCS Register")),
                   QStringLiteral("Leta kund genom")),
             memo("SEARCH_CUSTOMER_SQL", QStringLiteral("Leta kund genom")),
             cdx("SEARCH_CUSTOMER_CDX", QStringLiteral("Leta kund genom")),
             radio("ON_CUSTOMER_DOES_NOT_EXIST", QStringLiteral("Om kund inte existerar"), missing()),
             radio("ON_CUSTOMER_EXISTS", QStringLiteral("Om kund existerar"), exists()),
             pick("FORCE_IGNORE_ORGNR",
                  QStringLiteral("Tvinga Administration att ignorera checksiffra på organisationsnummer."),
                  {QStringLiteral("Nej! Låt administration kontrollera checksiffra om vi inte angivit annat i filen"),
                   QStringLiteral("Ja. Hoppa över kontroll av kontrollsiffra på organisationsnummer.")}),
         }});
    // The choices for a missing invoice are not those of missing(): here 0 is fail and 1 is skip,
    // and there is no choice that adds one. Code reading this field must not use the meaning the
    // other pages give to 0. ON_ERROR_CONTINUE is 0 to stop at once and 1 to go on, the same as on
    // the delivery pages.
    p.push_back(
        {QStringLiteral("Import - Kundinbetalningar"),
         QStringLiteral("Inställningar - Importera kundinbetalningar"),
         QStringLiteral("CDSImportCustomerPaymentsPrefs"),
         {
             radio("SEARCH_INVOICE_MODE", QStringLiteral("Sökmetod"), method(), QStringLiteral("Leta faktura genom")),
             cdx("SEARCH_INVOICE_CDX", QStringLiteral("Leta faktura genom")),
             memo("SEARCH_INVOICE_SQL", QStringLiteral("Leta faktura genom")),
             radio("ON_INVOICE_DOES_NOT_EXIST",
                   QStringLiteral("Om faktura för inbetalning saknas i Visma Administration"),
                   {QStringLiteral("Misslyckas"), QStringLiteral("Hoppa över")}),
             radio("ON_ERROR_CONTINUE", QStringLiteral("Fortsätt vid fel?"),
                   {QStringLiteral("Nej, avsluta direkt."), QStringLiteral("Ja, försök med samtliga poster")}),
         }});
    // ON_IMPORT_SET_PRINTED has three values here: 0 never, 1 always and 2 as the import file
    // says. The offer and order pages have a field of the same name as a plain check box, so its
    // meaning depends on the table.
    p.push_back(
        {QStringLiteral("Import - Fakturor"),
         QStringLiteral("Inställningar - Importera faktura"),
         QStringLiteral("CDSImportInvoicesPrefs"),
         {
             radio("ON_INVOICE_EXIST", QStringLiteral("Om faktura existerar"), exists()),
             radio("INVOICE_ROWS_MANAGEMENT", QStringLiteral("Radbehandling"), kRowsXml),
             radio("ON_INVOICE_DOES_NOT_EXIST", QStringLiteral("Om faktura inte existerar"), missing()),
             radio("SEARCH_INVOICE_MODE", QStringLiteral("Sökmetod"), method(), QStringLiteral("Leta faktura genom")),
             cdx("SEARCH_INVOICE_CDX", QStringLiteral("Leta faktura genom")),
             memo("SEARCH_INVOICE_SQL", QStringLiteral("Leta faktura genom")),
             pick("ON_IMPORT_SET_PRINTED", QStringLiteral("Markera \"utskriven\" på faktura:"),
                  {QStringLiteral("Aldrig"), QStringLiteral("Alltid"),
                   QStringLiteral("Enligt fil (OOI_HEAD_DOCUMENT_PRINTED)")},
                  QStringLiteral("Flaggor")),
             pick("UPDATE_IGNORES_PRINTED",
                  QStringLiteral("Vid uppdatering av faktura, hoppa över redan utskrivna fakturor"),
                  {QStringLiteral("Aldrig"), QStringLiteral("Alltid")}, QStringLiteral("Flaggor")),
         }});
    // The mode and the SQL text are written out because radio() and memo() cannot set an object
    // name. The values are then given by hand as well: nums(2) has to match the two texts from
    // method().
    p.push_back({QStringLiteral("Import - Leverantörer"),
                 QStringLiteral("Inställningar - Import - Leverantörer"),
                 QStringLiteral("CDSImportSuppliersPrefs"),
                 {
                     {CtlKind::Radio, QStringLiteral("SEARCH_SUPPLIER_MODE"), QStringLiteral("Sökmetod"),
                      QStringLiteral("Leta leverantör genom"), method(QStringLiteral("SPCS Register")), nums(2),
                      QStringLiteral("DBRKeySelection")},
                     {CtlKind::Memo,
                      QStringLiteral("SEARCH_SUPPLIER_SQL"),
                      QString(),
                      QStringLiteral("Leta leverantör genom"),
                      {},
                      {},
                      QStringLiteral("DBMKeySql")},
                     cdx("SEARCH_SUPPLIER_CDX", QStringLiteral("Leta leverantör genom")),
                 }});
    // Two fields start with ON_SUPINVOIC_, without the final E found in ON_SUPINVOICE_EXIST. The
    // names are passed on to the dataset as they stand, so they can be changed only together with
    // the table. For the article basis, 0 is the own article number and 1 the supplier's.
    p.push_back(
        {QStringLiteral("Import - Leverantörsfakturor"),
         QStringLiteral("Inställningar - Importera leverantörsfakturor"),
         QStringLiteral("CDSImportSupplierInvoicePrefs"),
         {
             radio("ON_SUPINVOICE_EXIST", QStringLiteral("Om leverantörsfaktura existerar"), exists()),
             radio("SUPINVOICE_ROWS_MANAGEMENT", QStringLiteral("Radbehandling"), kRows3),
             radio("ON_SUPINVOICE_DOES_NOT_EXIST", QStringLiteral("Om leverantörsfaktura inte existerar"), missing()),
             check("ON_SUPINVOIC_GUESS_BESTROW", QStringLiteral("Gissa beställningsrad"), QStringLiteral("Övrigt")),
             {CtlKind::Text,
              {},
              QStringLiteral("Om ett beställningsnr är koppat på en levfakturarad, men \nradnr \n"
                             "inte existerar / är tom skall programmet  försöka gissa vilken \nbeställningsrad?"),
              QStringLiteral("Övrigt")},
             radio("ON_SUPINVOIC_ARTICLE_BASIS", QStringLiteral("Leta efter artikel via."),
                   {QStringLiteral("Artnr"), QStringLiteral("Lev. Artnr")}, QStringLiteral("Övrigt")),
         }});
    // The extra row choice follows the three from kRows3 and is saved as 3: it updates rows that
    // have an article number. Values 0 to 2 keep the meaning they have on the other pages.
    p.push_back(
        {QStringLiteral("Import - Offert"),
         QStringLiteral("Inställningar - Importera offert"),
         QStringLiteral("CDSImportOffersPrefs"),
         {
             radio("ON_EXIST", QStringLiteral("Om offert existerar"), exists()),
             radio("ROWS_MANAGEMENT", QStringLiteral("Radbehandling"),
                   kRows3 + QStringList{QStringLiteral("Uppdatera rad (Endast rad med artikelnummer)")}),
             radio("ON_DOES_NOT_EXIST", QStringLiteral("Om offert inte existerar"), missing()),
             check("ON_IMPORT_SET_PRINTED", QStringLiteral("Markera som utskriven"), QStringLiteral("Efter import")),
             radio("SEARCH_MODE", QStringLiteral("Sökmetod"), method(), QStringLiteral("Sök offert genom")),
             cdx("SEARCH_CDX", QStringLiteral("Sök offert genom")),
             memo("SEARCH_SQL", QStringLiteral("Sök offert genom")),
             check("IGNORE_EMPTY_TEXTROWS", QStringLiteral("Hoppa över tomma textrader"),
                   QStringLiteral("Offertrader")),
         }});
    // Two row choices are appended to kRows3: 3 updates by article number and 4 by row number.
    // "RuleCaption" is the last entry of the group "Efter import av order", and addRuleList
    // appends its combo to that group, so the list of rules comes right after its caption. An
    // entry added to the group after the caption would separate them.
    p.push_back(
        {QStringLiteral("Import - Order"),
         QStringLiteral("Inställningar - Importera order"),
         QStringLiteral("CDSImportOrderPrefs"),
         {
             radio("ON_ORDER_EXIST", QStringLiteral("Om order existerar"), exists(QStringLiteral("Uppdatera order"))),
             radio("ORDER_ROWS_MANAGEMENT", QStringLiteral("Radbehandling"),
                   kRows3
                       + QStringList{QStringLiteral("Uppdatera rad (Via artikelnummer)"),
                                     QStringLiteral("Uppdatera rad (Via Radnr)")}),
             radio("ON_ORDER_DOES_NOT_EXIST", QStringLiteral("Om order inte existerar"),
                   missing(QStringLiteral("Lägg till order"))),
             check("ON_IMPORT_SET_PRINTED", QStringLiteral("Markera order som utskriven"),
                   QStringLiteral("Efter import av order")),
             check("ON_IMPORT_SET_DELIVERED", QStringLiteral("Markera order levererad"),
                   QStringLiteral("Efter import av order")),
             check("ON_IMPORT_SET_NOT_DONE", QStringLiteral("Markera order som ej klar"),
                   QStringLiteral("Efter import av order")),
             check("ON_IMPORT_SET_PICKLIST", QStringLiteral("Markera plocklista"),
                   QStringLiteral("Efter import av order")),
             {CtlKind::Text,
              {},
              QStringLiteral("Kör följande regel efter att ordern är levererad"),
              QStringLiteral("Efter import av order"),
              {},
              {},
              QStringLiteral("RuleCaption")},
             radio("SEARCH_ORDER_MODE", QStringLiteral("Sökmetod"), method(), QStringLiteral("Leta order genom")),
             cdx("SEARCH_ORDER_CDX", QStringLiteral("Leta order genom")),
             memo("SEARCH_ORDER_SQL", QStringLiteral("Leta order genom")),
             check("CHECK_CUSTOMER_ON_IMPORT", QStringLiteral("Kontrollera kundnyckel"), QStringLiteral("Kund")),
             check("IGNORE_EMPTY_TEXTROWS", QStringLiteral("Hoppa över tomma textrader"), QStringLiteral("Orderrader")),
         }});
    // No search settings here, just what to do with a project that is missing or already there,
    // each saved as 0, 1 or 2.
    p.push_back({QStringLiteral("Import - Projekt"),
                 QStringLiteral("Inställningar - Import av projekt."),
                 QStringLiteral("CDSImportProjectPrefs"),
                 {
                     radio("ON_PROJECT_DOES_NOT_EXIST", QStringLiteral("Om projekt inte existerar"), missing()),
                     radio("ON_PROJECT_EXISTS", QStringLiteral("Om projekt existerar"), exists()),
                 }});
    // Row handling takes the wording from kRowsXml, as on the invoice page, where the third choice
    // replaces only rows that came from XML.
    p.push_back(
        {QStringLiteral("Import - Avtal"),
         QStringLiteral("Inställningar - Importera avtal"),
         QStringLiteral("CDSImportAgreementPrefs"),
         {
             radio("ON_AGREEMENT_EXIST", QStringLiteral("Om avtal existerar"), exists()),
             radio("ON_AGREEMENT_DOES_NOT_EXIST", QStringLiteral("Om avtal inte existerar"), missing()),
             radio("AGREEMENT_ROWS_MANAGEMENT", QStringLiteral("Radbehandling"), kRowsXml),
             radio("SEARCH_AGREEMENT_MODE", QStringLiteral("Sökmetod"), method(), QStringLiteral("Leta avtal genom")),
             cdx("SEARCH_AGREEMENT_CDX", QStringLiteral("Leta avtal genom")),
             memo("SEARCH_AGREEMENT_SQL", QStringLiteral("Leta avtal genom")),
         }});
    p.push_back({QStringLiteral("Import - Inköpspriser"),
                 QStringLiteral("Inställningar - Import av inköpspriser."),
                 QStringLiteral("CDSImportPurchasePrices"),
                 {
                     radio("ON_PP_DOES_NOT_EXIST", QStringLiteral("Om pris inte finns"), missing()),
                     radio("ON_PP_EXIST", QStringLiteral("Om pris finns"), exists()),
                 }});
    // Two levels are set separately: SPLIST concerns the price list itself and SP the price of a
    // product in it. Skipping an existing list and updating an existing price are thus independent
    // values. CLEAR_OLD_QTY_PRICES is 0 to keep the old quantity prices and 1 to remove them.
    p.push_back({QStringLiteral("Import - Försäljningspriser"),
                 QStringLiteral("Inställningar - Import av försäljningspriser."),
                 QStringLiteral("CDSImportSalesPrices"),
                 {
                     radio("ON_SPLIST_DOES_NOT_EXIST", QStringLiteral("Om prislista inte finns"), missing()),
                     radio("ON_SPLIST_EXIST", QStringLiteral("Om prislista finns"), exists()),
                     radio("ON_SP_EXIST", QStringLiteral("Om produktpris finns"), exists()),
                     radio("ON_SP_DOES_NOT_EXIST", QStringLiteral("Om produktpris inte finns"), missing()),
                     pick("CLEAR_OLD_QTY_PRICES", QStringLiteral("Rensa stafflingar vid import"),
                          {QStringLiteral("Behåll gamla stafflingar"), QStringLiteral("Ta bort gamla stafflingar")}),
                 }});
    // Incoming and outgoing deliveries get the same controls but separate tables, so a change on
    // one page does not affect the other.
    p.push_back({QStringLiteral("Import - Manuella inleveranser"),
                 QStringLiteral("Inställningar - Importera manuella inleveranser"),
                 QStringLiteral("CDSImportManualDeliveryIn"), manualDelivery(sokDok)});
    p.push_back({QStringLiteral("Import - Manuella utleveranser"),
                 QStringLiteral("Inställningar - Importera manuella utleverans"),
                 QStringLiteral("CDSImportManualDeliveryOut"), manualDelivery(sokDok)});
    // Held in a variable, unlike the other pages, because its control list is changed before it is
    // added.
    PageDesc fs{QStringLiteral("Import - Följesedel"), QStringLiteral("Inställningar - Importera följesedel"),
                QStringLiteral("CDSImportInkFS"), manualDelivery(sokDok)};
    // Takes away the last of the six entries, which is ON_ERROR_CONTINUE as long as manualDelivery
    // lists it last; five remain.
    fs.controls.pop_back(); // the error choice stays hidden on this page (added below)
    p.push_back(std::move(fs));
    return p;
}

// Orders: the rule list over a copy of the rules with an empty first row.
void addRuleList(TSettingsPage *page)
{
    // Works on a copy because the blank row, and the removal of filter and master link, must not
    // reach the rules themselves. The copy has no Qt parent and is deleted by the page's
    // OnDestroy, which holds what was last assigned to it.
    auto *copy = new TClientDataSet(QStringLiteral("CDSRegelUrvalVidOrderImporterad"));
    page->OnDestroy = [copy] { delete copy; };
    // DMPlugins may be null or its rules not open. The other branch then creates a table with just
    // the name field, so that the combo still has a valid list, consisting of the blank row alone.
    if (DMPlugins && DMPlugins->Rules.Active()) {
        copy->AssignData(DMPlugins->Rules);
        // With the master link cut and the filter off, the list is not narrowed to the rules of
        // one master record or to those that a filter lets through.
        copy->SetMasterSource(nullptr);
        copy->SetFiltered(false);
    } else {
        copy->AddField(QStringLiteral("RuleName"), ftString, 50);
        copy->CreateDataSet();
    }
    // Insert places a record at the current position, so moving to the first one makes the blank
    // row come first. The order matters: from another position the blank would end up among the
    // rules.
    copy->First();
    copy->Insert();
    // Choosing this row stores an empty rule name, which gives the user a way to take back an
    // earlier choice.
    copy->FieldByName(QStringLiteral("RuleName"))->SetAsString(QString());
    copy->Post();
    auto *combo = new TDBLookupCombo(page);
    combo->setObjectName(QStringLiteral("DBCRegelUrvalOrderImporterad"));
    // The rule name is both the key and the text shown, so ON_IMPORT_RUN_RULE holds a name and not
    // a number. A saved choice does not follow along when a rule is renamed.
    combo->SetList(copy, QStringLiteral("Rulename"), QStringLiteral("Rulename"));
    combo->SetDataSource(page->SourceFor(MainDM->settingsTable(QStringLiteral("CDSImportOrderPrefs"))));
    combo->SetDataField(QStringLiteral("ON_IMPORT_RUN_RULE"));
    // The text must be the same as in the order description. Adding the combo to the group's
    // layout also moves it from the page to the group, so it is shown and hidden with it.
    if (QGroupBox *g = page->Group(QStringLiteral("Efter import av order")))
        g->layout()->addWidget(combo);
}

// Articles: the template combo and "Lägg till".
void addArticleTemplates(TSettingsPage *page)
{
    // Finds the group by the text used in the article description; without it nothing is added to
    // the page.
    QGroupBox *g = page->Group(QStringLiteral("Import"));
    if (!g)
        return;
    auto *row = new QHBoxLayout;
    auto *combo = new QComboBox(g);
    combo->setObjectName(QStringLiteral("ComboBox1"));
    // According to the note on the page, a key can be split with ";" and the parts are matched by
    // order and not by name. For the second template the key "A1;77" then gives A1 as levartnr and
    // 77 as levnr.
    combo->addItems({QStringLiteral("select artnr from art where artnr = :param1"),
                     QStringLiteral("select artnr from inkpris where levartnr = :param1 and levnr = :param2")});
    auto *add = new QPushButton(QStringLiteral("Lägg till"), g);
    add->setObjectName(QStringLiteral("Button1"));
    row->addWidget(combo, 1);
    row->addWidget(add);
    // Index 1 places the row after the first item of the group. The cast requires that the group's
    // layout is a QBoxLayout.
    static_cast<QBoxLayout *>(g->layout())->insertLayout(1, row);
    QObject::connect(add, &QPushButton::clicked, page, [combo] {
        RunGuarded([&] {
            // Looked up at each click, so the handler keeps no dataset pointer. A missing or
            // closed table makes the click do nothing.
            TClientDataSet *t = MainDM->settingsTable(QStringLiteral("CDSImportArticlesPrefs"));
            if (!t || !t->Active())
                return;
            // A record already being edited is left in that state, so other changes under way on
            // the page are kept.
            if (t->State() != dsEdit && t->State() != dsInsert)
                t->Edit();
            // Replaces the whole search text with the one in the combo and does not add to it. The
            // record is not posted here: the new text stays a pending edit, unlike a folder picked
            // on the general page, which is posted at once.
            t->FieldByName(QStringLiteral("SEARCH_ARTICLE_SQL"))->SetAsString(combo->currentText());
        });
    });
}

// Puts back the control that makeDescs took out, bound to the same field and table but out of
// sight. The texts and their order repeat those in manualDelivery, so 0 still stops the import and
// 1 goes on with the next document; change both places together.
void addHiddenErrorChoice(TSettingsPage *page)
{
    const std::vector<CtlDesc> hidden = {
        pick("ON_ERROR_CONTINUE", QStringLiteral("När fel uppstår vid import av dokument:"),
             {QStringLiteral("Avbryt import."), QStringLiteral("Fortsätt med nästa dokument i filen.")},
             QStringLiteral("Vid fel")),
    };
    // A second Build on a page that BuildPage has already filled; it brings one more group with a
    // single control in it.
    page->Build(hidden, MainDM->settingsTable(QStringLiteral("CDSImportInkFS")));
    // Hides the whole group, so its title disappears too. A control that should be visible must
    // not be given the group "Vid fel" on this page, since it would vanish along with it.
    if (QGroupBox *g = page->Group(QStringLiteral("Vid fel")))
        g->hide();
}

} // namespace

// Built at the first call and kept until the program ends, so references to the descriptions stay
// valid. The list is const and shared by the callers.
const std::vector<PageDesc> &ImportPageDescs()
{
    static const std::vector<PageDesc> descs = makeDescs();
    return descs;
}

// Returns the pages in the order of the descriptions, so index i in both lists is the same page.
// The vector holds plain pointers and does not delete the pages; the parent is handed to BuildPage
// for that relation.
std::vector<TSettingsPage *> MakeImportPages(QWidget *parent)
{
    std::vector<TSettingsPage *> pages;
    for (const PageDesc &d : ImportPageDescs()) {
        // Must come before the additions below, as they look up groups that are created here.
        TSettingsPage *page = BuildPage(d, parent);
        // The choice goes by table name and not by title, so a page can be renamed freely, whereas
        // a renamed table must be changed here too or the page loses its extra controls. The table
        // names differ, so at most one branch applies to a page.
        if (d.table == QLatin1String("CDSImportOrderPrefs"))
            addRuleList(page);
        else if (d.table == QLatin1String("CDSImportArticlesPrefs"))
            addArticleTemplates(page);
        else if (d.table == QLatin1String("CDSImportInkFS"))
            addHiddenErrorChoice(page);
        pages.push_back(page);
    }
    return pages;
}
