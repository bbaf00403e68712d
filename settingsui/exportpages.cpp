// The twelve export pages, the SQL-query page and the customer price-list
// grid page.
#include "platform/win/exception.h"
#include "settingsui/pages.h"

#include "app/maindm.h"
#include "foundation/exceptiontext.h"
#include "platform/ui/guardedcommand.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dbcontrols.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// These three names tie the two halves of the page code together: the builders below write them
// into the panel place of a CtlDesc, and the wiring functions look the panels up by the same text
// through page->Panel.
const QString kSqlPanel = QStringLiteral("SubPanelSelectSQL");
const QString kAllPanel = QStringLiteral("SubPanelSelectAll");
const QString kIntervalPanel = QStringLiteral("SubPanelSelectInterval");
// The group title doubles as the group's key. Controls meant for the same box must carry exactly
// this text, also on the price-list page, which lists its file controls by hand.
const QString kFileGroup = QStringLiteral("Filhantering");
const QString kIdentity = QStringLiteral("Löpnr formattering - (tom == avstängd)");

// Gives the stored values for choices that are saved by position: nums(3) is "0", "1", "2". Zero
// or a negative n gives an empty list.
QStringList nums(int n)
{
    QStringList v;
    for (int i = 0; i < n; ++i)
        v.append(QString::number(i));
    return v;
}

// The two empty braces stand where a choice control has its shown items and its stored values. An
// edit has neither, but the places must be filled to reach the name and the panel after them.
CtlDesc edit(const QString &field, const QString &caption, const QString &group, const QString &name = {},
             const QString &panel = {})
{
    return {CtlKind::Edit, field, caption, group, {}, {}, name, panel};
}

// Leaves items, values, name and panel at their defaults, so a check box made here has no name to
// be found by and belongs to none of the switchable panels.
CtlDesc check(const char *field, const QString &caption, const QString &group)
{
    return {CtlKind::CheckBox, QLatin1String(field), caption, group};
}

// The pick-combo selection design: "Samtliga"/"SQL" and the SQL panel.
std::vector<CtlDesc> pickSelection(const char *typeField, const char *sqlField, const QString &group,
                                   const QString &comboName)
{
    // The first list of the Pick is what the user sees and the second what is stored, so
    // "Samtliga" is saved as "Alla". wirePickSelection compares against the stored words.
    // MakeExportPages finds the combo by comboName, which must be DBPickCombo1 or DBPickCombo2,
    // and needs the name Memo1 to add the test button. The text and the memo share the SQL panel,
    // so they are shown and hidden together.
    return {
        {CtlKind::Pick,
         QLatin1String(typeField),
         QString(),
         group,
         {QStringLiteral("Samtliga"), QStringLiteral("SQL")},
         {QStringLiteral("Alla"), QStringLiteral("SQL")},
         comboName},
        {CtlKind::Text, {}, QStringLiteral("SQLFråga"), group, {}, {}, {}, kSqlPanel},
        {CtlKind::Memo, QLatin1String(sqlField), QString(), group, {}, {}, QStringLiteral("Memo1"), kSqlPanel},
    };
}

// "Filhantering": the split choice and the name fields.
std::vector<CtlDesc> fileGroup(const char *typeField, const QStringList &split, const char *tmpl, const char *dateFmt,
                               std::vector<std::pair<const char *, QString>> formats, const QStringList &placeholders,
                               const QString &tmplName = {}, const char *intervalField = nullptr)
{
    // Each split choice is stored as its position, so the order of split is part of the saved
    // data. With three choices, the third is saved as "2". Putting a new choice anywhere but last
    // would change the meaning of settings already stored.
    std::vector<CtlDesc> c;
    c.push_back({CtlKind::Radio, QLatin1String(typeField), QString(), kFileGroup, split, nums(int(split.size()))});
    // A null intervalField means the page has no batch size. The offer and order pages pass a
    // field here, and they are also the ones whose split list offers batches.
    if (intervalField)
        c.push_back(edit(QLatin1String(intervalField), QStringLiteral("Intervall om # poster"), kFileGroup));
    // tmplName matters to wirePlaceholders, which looks for an edit named DBEdit1. Pages that
    // leave it empty get an unnamed file name field.
    c.push_back(edit(QLatin1String(tmpl), QStringLiteral("Filnamn"), kFileGroup, tmplName));
    c.push_back(edit(QLatin1String(dateFmt), QStringLiteral("Datumformat (yyyy-mm-dd)"), kFileGroup));
    for (const auto &f : formats)
        c.push_back(edit(QLatin1String(f.first), f.second, kFileGroup));
    // The name ListBox1 is the other half of what wirePlaceholders looks for. The list holds the
    // placeholder texts exactly as they are inserted into the file name, dollar sign included.
    c.push_back({CtlKind::Placeholders, {}, QString(), kFileGroup, placeholders, {}, QStringLiteral("ListBox1")});
    return c;
}

// Lets a page be written as a sum of control lists, kept in the order of the operands. The left
// list is taken by value, so in a longer chain the temporary result is moved along and extended
// instead of being copied at each step.
std::vector<CtlDesc> operator+(std::vector<CtlDesc> a, const std::vector<CtlDesc> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The counterpart of pickSelection for pages that choose with radio buttons. MakeExportPages finds
// the radio group by name, so it has to be DBRadioGroup1 for three panels or DBRSelection for two.
// The order of items must follow the order of the panel names given to wireRadioSelection, because
// the panel is chosen by position and not by stored value.
std::vector<CtlDesc> radioSelection(const char *field, const QString &group, const QStringList &items,
                                    const QStringList &values, const QString &allText, const char *start,
                                    const char *stop, const char *sql, const QString &name)
{
    std::vector<CtlDesc> c;
    c.push_back({CtlKind::Radio, QLatin1String(field), QStringLiteral("Urval"), group, items, values, name});
    c.push_back({CtlKind::Text, {}, allText, group, {}, {}, {}, kAllPanel});
    // start decides for both interval fields. When it is given, stop must be given too, since it
    // is used without a test of its own. When start is null, no control refers to the interval
    // panel.
    if (start) {
        c.push_back(edit(QLatin1String(start), QStringLiteral("Intervall Start"), group, {}, kIntervalPanel));
        c.push_back(edit(QLatin1String(stop), QStringLiteral("Intervall Slut"), group, {}, kIntervalPanel));
    }
    c.push_back({CtlKind::Text, {}, QStringLiteral("SQLFråga"), group, {}, {}, {}, kSqlPanel});
    c.push_back({CtlKind::Memo, QLatin1String(sql), QString(), group, {}, {}, {}, kSqlPanel});
    return c;
}

// Comes first in every split list, so "everything in one file" is stored as "0" on each page.
// Pages with more choices append theirs to it.
const QStringList kOneFile = {QStringLiteral("Hela urvalet i samma fil")};

// Describes the pages as plain data, without creating a widget. The order of the push_back calls
// is the order in which MakeExportPages builds and returns the pages. The table name is more than
// a data source: MakeExportPages compares it to pick out pages that need special wiring, so a
// renamed table must be changed there as well.
std::vector<PageDesc> makeDescs()
{
    std::vector<PageDesc> p;
    p.push_back({QStringLiteral("Export - Artiklar"), QStringLiteral("Export - Urvalsmetod för att hämta artiklar."),
                 QStringLiteral("CDSExportArticlesPrefs"),
                 pickSelection("SELECTION_TYPE", "SELECTION_SQL", QStringLiteral("Urvalsmetod artiklar"),
                               QStringLiteral("DBPickCombo1"))
                     + fileGroup("FILE_MANAGEMENT_TYPE", kOneFile, "FILE_MANAGEMENT_TMPL", "FILE_DATE_FORMAT",
                                 {{"FILE_IDENTITY_FORMAT", kIdentity}},
                                 {QStringLiteral("$exportdatum"), QStringLiteral("$lopnr")})
                     + std::vector<CtlDesc>{
                         check("INCLUDE_PACKAGE_ARTICLES", QStringLiteral("Inkludera paketartikelstruktur"),
                               QStringLiteral("Register")),
                         check("INCLUDE_ACCOUNTING_CODES", QStringLiteral("Inkludera artikelkonteringar"),
                               QStringLiteral("Register")),
                         check("INCLUDE_ARTICLE_TRANSLATIONS", QStringLiteral("Inkludera översättningar"),
                               QStringLiteral("Register")),
                     }});
    // The field names on this page carry the prefix BEST_, while several other pages use the bare
    // names. They are passed as whole strings, so nothing adds or checks the prefix.
    p.push_back({QStringLiteral("Export - Beställningar"), QStringLiteral("Export - Urvalsmetod för att välja beställningar"),
                 QStringLiteral("CDSExportBestPrefs"),
                 pickSelection("BEST_SELECTION_TYPE", "BEST_SELECTION_SQL", QStringLiteral("Urvalsmetod beställningar"), QStringLiteral("DBPickCombo2"))
                     + std::vector<CtlDesc>{
                         check("BEST_INCLUDES_CUSTOMERS", QStringLiteral("Inkludera leverantör"), QStringLiteral("Extra urval till beställningar")),
                         check("BEST_INCLUDES_ARTICLES", QStringLiteral("Inkludera artikelinformation"), QStringLiteral("Extra urval till beställningar")),
                         check("BEST_INCLUDES_FTG_INFO", QStringLiteral("Inkludera företagsuppgifter"), QStringLiteral("Extra urval till beställningar")),
                     }
                     + fileGroup("BEST_FILE_MANAGEMENT_TYPE", kOneFile + QStringList{QStringLiteral("Separata filer för varje beställning")},
                                 "BEST_FILE_MANAGEMENT_TMPL", "BEST_FILE_DATE_FORMAT",
                                 {{"BEST_FILE_ORDERNR_FORMAT", QStringLiteral("Bestnr formattering - (tom == avstängd)")},
                                  {"BEST_FILE_IDENTITY_FORMAT", kIdentity}},
                                 {QStringLiteral("$bestnr"), QStringLiteral("$lopnr_best"), QStringLiteral("$exportdatum"), QStringLiteral("$levnr")})
                     + std::vector<CtlDesc>{check("BEST_MARK_PRINTED", QStringLiteral("Markera beställning som utskriven"), QStringLiteral("Flaggor"))}});
    {
        // The check box here is alone in the group "Extra", and MakeExportPages hides that group
        // by its title. A further control put into "Extra" would be hidden along with it.
        PageDesc c{
            QStringLiteral("Export - Kontakter"), QStringLiteral("Export - Urvalsmetod för kontakter"),
            QStringLiteral("CDSExportContactsPrefs"),
            pickSelection("SELECTION_TYPE", "SELECTION_SQL", QStringLiteral("Urvalsmetod kontakter"),
                          QStringLiteral("DBPickCombo2"))
                + fileGroup("FILE_MANAGEMENT_TYPE",
                            kOneFile + QStringList{QStringLiteral("Separata filer för varje kund")},
                            "FILE_MANAGEMENT_TMPL", "FILE_DATE_FORMAT", {{"FILE_IDENTITY_FORMAT", kIdentity}},
                            {QStringLiteral("$exportdatum"), QStringLiteral("$lopnr")})
                + std::vector<CtlDesc>{check("INCLUDES_FTG_INFO", QStringLiteral("Inkludera företagsinformation"),
                                             QStringLiteral("Extra"))}};
        p.push_back(std::move(c));
    }
    p.push_back({QStringLiteral("Export - Kunder"), QStringLiteral("Export - Urvalsmetod för kunder"),
                 QStringLiteral("CDSExportCustomersPrefs"),
                 pickSelection("SELECTION_TYPE", "SELECTION_SQL", QStringLiteral("Urvalsmetod kunder"), QStringLiteral("DBPickCombo2"))
                     + std::vector<CtlDesc>{
                         check("INCLUDES_PRICE_LIST", QStringLiteral("Inkludera prisinformation"), QStringLiteral("Extra urval till kund")),
                         check("INCLUDES_FTG_INFO", QStringLiteral("Inkludera företagsinformation"), QStringLiteral("Extra urval till kund")),
                         check("INCLUDES_ART_INFO", QStringLiteral("Inkludera artikelinformation"), QStringLiteral("Extra urval till kund")),
                         check("INCLUDES_PRICELIST_META_DATA", QStringLiteral("Fråga om mer information på prislista"), QStringLiteral("Extra urval till kund")),
                     }
                     + fileGroup("FILE_MANAGEMENT_TYPE", kOneFile + QStringList{QStringLiteral("Separata filer för varje kund")},
                                 "FILE_MANAGEMENT_TMPL", "FILE_DATE_FORMAT", {{"FILE_IDENTITY_FORMAT", kIdentity}},
                                 {QStringLiteral("$exportdatum"), QStringLiteral("$kundnr"), QStringLiteral("$lopnr_kunder")})});
    // One of the two pages with batches: the choices are stored as "0", "1" and "2", where "2"
    // splits by the number in FILE_INTERVAL_TYPE. Naming the file name field DBEdit1 is what lets
    // a double-click on a placeholder insert it.
    p.push_back(
        {QStringLiteral("Export - Offert"), QStringLiteral("Export - Urvalsmetod för att hämta offert."),
         QStringLiteral("CDSExportOfferPrefs"),
         pickSelection("SELECTION_TYPE", "SELECTION_SQL", QStringLiteral("Urvalsmetod offert"),
                       QStringLiteral("DBPickCombo1"))
             + std::vector<CtlDesc>{check("PRINT_ON_EXPORT", QStringLiteral("Markera offert som utskriven"),
                                          QStringLiteral("Vid export"))}
             + fileGroup("FILE_MANAGEMENT_TYPE",
                         kOneFile
                             + QStringList{QStringLiteral("Separata filer för varje offert"),
                                           QStringLiteral("I batcher om # poster")},
                         "FILE_MANAGEMENT_TMPL", "FILE_DATE_FORMAT",
                         {{"FILE_ORDERNR_FORMAT", QStringLiteral("Offertnr formattering - (tom == avstängd)")},
                          {"FILE_IDENTITY_FORMAT", kIdentity}},
                         {QStringLiteral("$offertnr"), QStringLiteral("$lopnr_offert"), QStringLiteral("$offertdatum"),
                          QStringLiteral("$exportdatum"), QStringLiteral("$kundnr")},
                         QStringLiteral("DBEdit1"), "FILE_INTERVAL_TYPE")
             + std::vector<CtlDesc>{
                 check("INCLUDES_ARTICLES", QStringLiteral("Inkludera artikelinformation från offert"),
                       QStringLiteral("Extra urval till offert")),
                 check("INCLUDES_CUSTOMERS", QStringLiteral("Inkludera extra kundinformation från offert"),
                       QStringLiteral("Extra urval till offert")),
                 check("INCLUDES_FTG_INFO", QStringLiteral("Inkludera företagsinformation"),
                       QStringLiteral("Extra urval till offert")),
             }});
    // Set up like the offer page, with batches and DBEdit1. INCLUDES_FTG_INFO is the one field
    // here without the ORDER_ prefix, so field names cannot be formed by adding the prefix to
    // those of another page.
    p.push_back({QStringLiteral("Export - Order"), QStringLiteral("Export - Urvalsmetod för att hämta order."),
                 QStringLiteral("CDSExportOrderPrefs"),
                 pickSelection("ORDER_SELECTION_TYPE", "ORDER_SELECTION_SQL", QStringLiteral("Urvalsmetod order"), QStringLiteral("DBPickCombo1"))
                     + std::vector<CtlDesc>{
                         check("ORDER_PLOCKLISTA_ON_EXPORT", QStringLiteral("Markera plocklista"), QStringLiteral("Vid Exportering")),
                         check("ORDER_PRINT_ON_EXPORT", QStringLiteral("Markera order som utskriven"), QStringLiteral("Vid Exportering")),
                         check("ORDER_FS_ON_EXPORT", QStringLiteral("Markera följesedel"), QStringLiteral("Vid Exportering")),
                     }
                     + fileGroup("ORDER_FILE_MANAGEMENT_TYPE",
                                 kOneFile + QStringList{QStringLiteral("Separata filer för varje order"), QStringLiteral("I batcher om # poster")},
                                 "ORDER_FILE_MANAGEMENT_TMPL", "ORDER_FILE_DATE_FORMAT",
                                 {{"ORDER_FILE_ORDERNR_FORMAT", QStringLiteral("Ordernr formattering - (tom == avstängd)")},
                                  {"ORDER_FILE_IDENTITY_FORMAT", kIdentity}},
                                 {QStringLiteral("$ordernr"), QStringLiteral("$lopnr_order"), QStringLiteral("$orderdatum"),
                                  QStringLiteral("$exportdatum"), QStringLiteral("$kundnr")},
                                 QStringLiteral("DBEdit1"), "ORDER_FILE_INTERVAL_TYPE")
                     + std::vector<CtlDesc>{
                         check("ORDER_INCLUDES_ARTICLES", QStringLiteral("Inkludera artikelinformation från order"), QStringLiteral("Extra urval till order")),
                         check("ORDER_INCLUDES_CUSTOMERS", QStringLiteral("Inkludera extra kundinformation från order"), QStringLiteral("Extra urval till order")),
                         check("INCLUDES_FTG_INFO", QStringLiteral("Inkludera företagsinformation"), QStringLiteral("Extra urval till order")),
                         check("ORDER_INCLUDES_KOLLI", QStringLiteral("Inkludera kolli-information"), QStringLiteral("Extra urval till order")),
                     }});
    {
        // MakeExportPages finds this group by the same literal text in order to show it with the
        // SQL choice and hide it otherwise. The title must be changed in both places together.
        const QString start = QStringLiteral("Börja från värde:");
        // The start-value group goes with the SQL selection, as its own texts tell the user. The
        // Pick at the end stores "0" for "Aldrig" and "1" for "Alltid". It is left unnamed, so it
        // is not taken for the selection combo when that is looked up by name.
        p.push_back({QStringLiteral("Export - Fakturor"), QStringLiteral("Export - Urvalsmetod för att välja fakturor"),
                     QStringLiteral("CDSExportInvoicesPrefs"),
                     pickSelection("INVOICE_SELECTION_TYPE", "INVOICE_SELECTION_SQL", QStringLiteral("Urvalsmetod fakturor"), QStringLiteral("DBPickCombo2"))
                         + std::vector<CtlDesc>{
                             check("INVOICE_INCLUDES_CUSTOMERS", QStringLiteral("Inkludera kundinformation"), QStringLiteral("Extra urval till fakturor")),
                             check("INVOICE_INCLUDES_ARTICLES", QStringLiteral("Inkludera artiklar"), QStringLiteral("Extra urval till fakturor")),
                             check("INCLUDES_FTG_INFO", QStringLiteral("Inkludera företagsinformation"), QStringLiteral("Extra urval till fakturor")),
                             {CtlKind::Text, {}, QStringLiteral("För att använda denna gäller följande:"), start},
                             {CtlKind::Text, {}, QStringLiteral("Urval ovan måste vara SQL, och frågan måste innehålla en parameter \":startvalue\"."), start},
                             {CtlKind::Text, {}, QStringLiteral("Värdet i senaste exportvärde uppdateras endast när en komplett export har genomförts, ej efter varje dokument"), start},
                             edit(QStringLiteral("EXPORT_START_VALUE"), QStringLiteral("Senaste exportvärde:"), start),
                             {CtlKind::Memo, QStringLiteral("EXPORT_START_QUERY"), QStringLiteral("Fråga för att exportera senaste värde"), start},
                         }
                         + fileGroup("INVOICE_FILE_MANAGEMENT_TYPE", kOneFile + QStringList{QStringLiteral("Separata filer för varje faktura")},
                                     "INVOICE_FILE_MANAGEMENT_TMPL", "INVOICE_FILE_DATE_FORMAT",
                                     {{"INVOICE_FILE_INVOICE_FORMAT", QStringLiteral("Fakturanr formattering - (tom == avstängd)")},
                                      {"INVOICE_FILE_IDENTITY_FORMAT", kIdentity}},
                                     {QStringLiteral("$fakturanr"), QStringLiteral("$lopnr_faktura"), QStringLiteral("$orderdatum"),
                                      QStringLiteral("$exportdatum"), QStringLiteral("$kundnr")})
                         + std::vector<CtlDesc>{{CtlKind::Pick, QStringLiteral("INVOICE_SET_PRINTED"), QStringLiteral("Markera exporterad faktura utskriven:"),
                                                 QStringLiteral("Kryssrutor"), {QStringLiteral("Aldrig"), QStringLiteral("Alltid")}, nums(2)}}});
    }
    // Null for both interval fields leaves this page with two panels, and the name DBRSelection
    // makes MakeExportPages wire it with two. The file controls are listed by hand instead of
    // through fileGroup: they have names of their own and no running-number format.
    p.push_back(
        {QStringLiteral("Export - Prislistor"), QStringLiteral("Export - Prislistor"),
         QStringLiteral("CDSExportPricelistsPrefs"),
         radioSelection("SELECTION_TYPE", QStringLiteral("Urvalsmetod prislistor"),
                        {QStringLiteral("Alla"), QStringLiteral("SQL")},
                        {QStringLiteral("0"), QStringLiteral("SQL"), QStringLiteral("CustomerPrice")},
                        QStringLiteral("Samtliga prislistor tas med"), nullptr, nullptr, "SELECTION_SQL",
                        QStringLiteral("DBRSelection"))
             + std::vector<CtlDesc>{
                 check("EXCLUDE_ZERO_PRICE", QStringLiteral("Exkludera artiklar med noll-pris"),
                       QStringLiteral("Filter")),
                 {CtlKind::Radio, QStringLiteral("FILE_MANAGEMENT_TYPE"), QString(), kFileGroup,
                  kOneFile + QStringList{QStringLiteral("En fil per prislista")}, nums(2),
                  QStringLiteral("DBRFileMethod")},
                 edit(QStringLiteral("FILE_MANAGEMENT_TMPL"), QStringLiteral("Filnamn"), kFileGroup,
                      QStringLiteral("DBEFileTemplate")),
                 edit(QStringLiteral("FILE_DATE_FORMAT"), QStringLiteral("Datumformat (yyyy-mm-dd)"), kFileGroup),
                 {CtlKind::Placeholders,
                  {},
                  QString(),
                  kFileGroup,
                  {QStringLiteral("$prislista"), QStringLiteral("$exportdatum")},
                  {},
                  QStringLiteral("ListboxVariables")},
             }});
    // The list of stored values is empty here. The wiring is not affected, since
    // wireRadioSelection goes by the selected position: 0 is "Alla", 1 is "Intervall" and 2 is
    // "SQL".
    p.push_back(
        {QStringLiteral("Export - Lev.fakturor"),
         QStringLiteral("Export - Urvalsmetod för att välja leverantörsfakturor."),
         QStringLiteral("CDSExportSupplierInvoicePrefs"),
         radioSelection("SUPINV_SELECTION_TYPE", QStringLiteral("Urvalsmetod leverantörsfakturor"),
                        {QStringLiteral("Alla"), QStringLiteral("Intervall"), QStringLiteral("SQL")}, {},
                        QStringLiteral("Samtliga dokument tas med"), "SUPINV_SELECTION_INTERVAL_START",
                        "SUPINV_SELECTION_INTERVAL_STOP", "SUPINV_SELECTION_SQL", QStringLiteral("DBRadioGroup1"))
             + std::vector<CtlDesc>{check("SUPINV_INCLUDES_SUPPLIERS",
                                          QStringLiteral("Inkludera extra leverantörsinformation från fakturan"),
                                          QStringLiteral("Extra urval till leverantörsfakturor"))}
             + fileGroup("SUPINV_FILE_MANAGEMENT_TYPE",
                         kOneFile + QStringList{QStringLiteral("Separata filer för varje levfaktura")},
                         "SUPINV_FILE_MANAGEMENT_TMPL", "SUPINV_FILE_DATE_FORMAT",
                         {{"SUPINV_FILE_SUPINV_FORMAT", QStringLiteral("Ordernr formattering - (tom == avstängd)")},
                          {"SUPINV_FILE_IDENTITY_FORMAT", kIdentity}},
                         {QStringLiteral("$ordernr"), QStringLiteral("$lopnr_order"), QStringLiteral("$orderdatum"),
                          QStringLiteral("$exportdatum"), QStringLiteral("$kundnr")})});
    // Same three-way selection as for supplier invoices, but with unprefixed field names. The
    // radio group has the same name on both pages, which is no conflict because MakeExportPages
    // searches within one page at a time.
    p.push_back(
        {QStringLiteral("Export - Leverantörer"), QStringLiteral("Export - Urvalsmetod för att hämta leverantör."),
         QStringLiteral("CDSExportSuppliersPrefs"),
         radioSelection("SELECTION_TYPE", QStringLiteral("Urvalsmetod leverantörer"),
                        {QStringLiteral("Alla"), QStringLiteral("Intervall"), QStringLiteral("SQL")}, {},
                        QStringLiteral("Samtliga leverantörer"), "SELECTION_INTERVAL_START", "SELECTION_INTERVAL_STOP",
                        "SELECTION_SQL", QStringLiteral("DBRadioGroup1"))
             + fileGroup("FILE_MANAGEMENT_TYPE",
                         kOneFile + QStringList{QStringLiteral("Separata filer för varje leverantör")},
                         "FILE_MANAGEMENT_TMPL", "FILE_DATE_FORMAT", {{"FILE_IDENTITY_FORMAT", kIdentity}},
                         {QStringLiteral("$exportdatum"), QStringLiteral("$levnr"), QStringLiteral("$lopnr_levnr")})});
    return p;
}

// Runs a query test and turns either outcome into text for a label, so callers need no error
// handling of their own. What run throws is caught here when it derives from std::exception;
// anything else passes through to the caller.
QString testMessage(const std::function<std::pair<int, int>()> &run)
{
    try {
        const auto r = run();
        // The pair is the record count followed by the time in milliseconds: (12, 35) reads "Query
        // ok. 12 records, time: 35ms".
        return QStringLiteral("Query ok. %1 records, time: %2sms").arg(r.first).arg(r.second);
    } catch (const std::exception &e) {
        return QStringLiteral("Query failed: %1 ").arg(messageOf(e));
    }
}

// Pick-combo pages: "SQL" shows the SQL panel (and on the invoices page the
// start-value group), "Alla" hides them, anything else changes nothing.
void wirePickSelection(TSettingsPage *page, TDBPickCombo *combo, QGroupBox *startGroup)
{
    QWidget *panel = page->Panel(kSqlPanel);
    // Captures by value, because the lambda is kept in combo->OnChange and is called long after
    // this function has returned. A reference to panel or startGroup would then point at dead
    // locals.
    auto apply = [combo, panel, startGroup] {
        // With no choice made there is no value to go by, so the panels stay as they are.
        if (combo->currentIndex() < 0)
            return;
        const QString v = combo->SelectedValue();
        bool show;
        // Case is ignored, so a stored "sql" or "ALLA" works like the spelling written by
        // pickSelection.
        if (v.compare(QLatin1String("SQL"), Qt::CaseInsensitive) == 0)
            show = true;
        else if (v.compare(QLatin1String("Alla"), Qt::CaseInsensitive) == 0)
            show = false;
        else
            return;
        if (panel)
            panel->setVisible(show);
        if (startGroup)
            startGroup->setVisible(show);
    };
    // Hiding comes before the first apply, because apply leaves everything untouched when nothing
    // is selected or the value is unknown. Without this step such a page would open with the SQL
    // controls showing.
    if (panel)
        panel->hide();
    if (startGroup)
        startGroup->hide();
    // Called once by hand so the page matches the value the combo already holds; after that
    // OnChange keeps it in step.
    apply();
    combo->OnChange = apply;
}

// Radio-group pages: the panel at the selected position, the first one
// when nothing (or a position beyond the panels) is selected.
void wireRadioSelection(TSettingsPage *page, TDBRadioGroup *radio, const QStringList &panelNames)
{
    // Panels are collected in the order of panelNames, and that order has to match the radio
    // items. A name without a panel is left out and the later ones move up a place, so pass just
    // the names that the page really has.
    std::vector<QWidget *> panels;
    for (const QString &n : panelNames)
        if (QWidget *w = page->Panel(n))
            panels.push_back(w);
    // Holds its own copy of the panel list, since the lambda stays in radio->OnChange after the
    // local vector is gone.
    auto apply = [radio, panels] {
        int i = radio->ItemIndex();
        // With three panels, both -1 (nothing selected) and 3 fall back to 0, which shows the
        // "all" panel.
        if (i < 0 || i >= int(panels.size()))
            i = 0;
        // Sets every panel on each call, so one is shown and the rest hidden whatever the state
        // was before.
        for (int k = 0; k < int(panels.size()); ++k)
            panels[size_t(k)]->setVisible(k == i);
    };
    apply();
    radio->OnChange = apply;
}

// Adds a "Testa" button and a result label to the selection group of a pick-combo page. The query
// is taken from memo at the moment of the click, so the user can try out text that has not been
// saved yet.
void addTestButton(TSettingsPage *page, QGroupBox *group, TDBMemo *memo)
{
    // Created without a parent; insertLayout below hands it to the group's layout, which then owns
    // it.
    auto *row = new QHBoxLayout;
    auto *button = new QPushButton(QStringLiteral("Testa"), group);
    button->setObjectName(QStringLiteral("Button1"));
    auto *result = new QLabel(group);
    result->setObjectName(QStringLiteral("Label1"));
    result->setWordWrap(true);
    row->addWidget(button);
    row->addWidget(result, 1);
    // Index 1 puts the row straight after the first item of the group. The cast is unchecked, so
    // the group must already have a layout and it must be a QBoxLayout.
    static_cast<QBoxLayout *>(group->layout())->insertLayout(1, row);
    // Using page as the context ends the connection when the page is destroyed, so the captured
    // memo and label are not used after that.
    QObject::connect(button, &QPushButton::clicked, page, [memo, result] {
        const QString sql = memo->toPlainText();
        result->setText(testMessage([&] {
            // The service is looked up at each click and not when the page is built, so it may be
            // set after the pages exist. If it is unset, the text thrown below takes the place of
            // a result.
            auto &s = SettingsPageServices();
            if (!s.testSqlText)
                throw Exception(QStringLiteral("Att testa en fråga finns inte i denna version"));
            return s.testSqlText(sql);
        }));
    });
}

// Makes a double-click in the placeholder list change the file name field. Both controls are found
// by name, and a page lacking either is quietly left without the feature.
void wirePlaceholders(TSettingsPage *page)
{
    auto *list = page->findChild<QListWidget *>(QStringLiteral("ListBox1"));
    auto *edit = page->findChild<TDBEdit *>(QStringLiteral("DBEdit1"));
    if (!list || !edit)
        return;
    QObject::connect(list, &QListWidget::itemDoubleClicked, page, [edit](QListWidgetItem *item) {
        // An edit that is not bound to a field has nowhere to store the new text.
        if (!item || !edit->Field())
            return;
        RunGuarded([&] {
            // Starts from the text in the box and not from the stored field, so what the user has
            // typed but not yet saved is kept.
            const QString templ =
                InsertPlaceholder(edit->text(), edit->selectionStart(), edit->selectedText().size(), item->text());
            TClientDataSet *t = edit->DataSource()->DataSet();
            // A row already being edited or inserted stays in that state, and Edit is called just
            // for one that is merely browsed. The Post below then saves the whole row at once,
            // including other changes pending in it.
            if (t->State() != dsEdit && t->State() != dsInsert)
                t->Edit();
            edit->Field()->SetAsString(templ);
            t->Post();
        });
    });
}

} // namespace

// Replaces the selected part of templ with the placeholder. For "order_X.xml" with the X selected
// (start 6, length 1) and "$ordernr", the result is "order_$ordernr.xml". Without a selection the
// placeholder goes in front of the whole text, wherever the cursor is; QLineEdit reports a start
// of -1 in that case.
QString InsertPlaceholder(const QString &templ, int selStart, int selLength, const QString &placeholder)
{
    if (selStart < 0 || selLength <= 0)
        return placeholder + templ;
    return templ.left(selStart) + placeholder + templ.mid(selStart + selLength);
}

const std::vector<PageDesc> &ExportPageDescs()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference and to the entries in it.
    static const std::vector<PageDesc> descs = makeDescs();
    return descs;
}

// Builds each described page and then adds the behaviour a description cannot express. Controls
// are found by object name and special pages by table name, so a page without a matching name
// simply skips that step. Two pages that have no entry in the descriptions are slipped in behind
// the page they belong with.
std::vector<GroupedPage> MakeExportPages(QWidget *parent)
{
    std::vector<GroupedPage> pages;
    const QString group = QStringLiteral("Export");
    for (const PageDesc &d : ExportPageDescs()) {
        TSettingsPage *page = BuildPage(d, parent);
        const QString table = d.table;
        // The selection combo has one of two names depending on the page, and DBPickCombo1 is
        // tried first. Radio-group pages have neither, so the whole block is passed over for them.
        if (auto *combo = page->findChild<TDBPickCombo *>(QStringLiteral("DBPickCombo1"))
                ? page->findChild<TDBPickCombo *>(QStringLiteral("DBPickCombo1"))
                : page->findChild<TDBPickCombo *>(QStringLiteral("DBPickCombo2"))) {
            // Every other page passes null, which wirePickSelection takes to mean that there is no
            // start-value group to switch.
            QGroupBox *start = table == QLatin1String("CDSExportInvoicesPrefs")
                ? page->Group(QStringLiteral("Börja från värde:"))
                : nullptr;
            wirePickSelection(page, combo, start);
            // The contacts and offer pages get the panel switching but no test button.
            const bool testable =
                table != QLatin1String("CDSExportContactsPrefs") && table != QLatin1String("CDSExportOfferPrefs");
            auto *memo = page->findChild<TDBMemo *>(QStringLiteral("Memo1"));
            // The button belongs in the box around the combo. If the combo's direct parent is some
            // other widget, the cast gives null and no button is added.
            QGroupBox *g = qobject_cast<QGroupBox *>(combo->parentWidget());
            if (testable && memo && g)
                addTestButton(page, g, memo);
        }
        // The names are listed in the order of the radio items "Alla", "Intervall", "SQL".
        // Changing one order without the other would show the wrong panel.
        if (auto *radio = page->findChild<TDBRadioGroup *>(QStringLiteral("DBRadioGroup1")))
            wireRadioSelection(page, radio, {kAllPanel, kIntervalPanel, kSqlPanel});
        if (auto *radio = page->findChild<TDBRadioGroup *>(QStringLiteral("DBRSelection")))
            wireRadioSelection(page, radio, {kAllPanel, kSqlPanel});
        // These are the two pages whose file name field is named DBEdit1 in the descriptions.
        // Another page needs that name as well as an entry here.
        if (table == QLatin1String("CDSExportOrderPrefs") || table == QLatin1String("CDSExportOfferPrefs"))
            wirePlaceholders(page);
        // The group is built with its check box still bound to the table, and is then hidden, so
        // the setting exists but cannot be seen on the page.
        if (table == QLatin1String("CDSExportContactsPrefs"))
            if (QGroupBox *g = page->Group(QStringLiteral("Extra")))
                g->hide();
        // Added before the two extra pages below, which therefore come right after the page they
        // follow.
        pages.push_back({group, page});
        // This page is given the caption of the customers page as its group, where the others have
        // "Export".
        if (table == QLatin1String("CDSExportCustomersPrefs"))
            pages.push_back({d.caption, MakeCustomerPricelistPage(parent)});
        if (table == QLatin1String("CDSExportPricelistsPrefs"))
            pages.push_back({group, MakeExportSqlPage(parent)});
    }
    return pages;
}

// Has no PageDesc, because it is a single grid over a table of customers and not a set of bound
// settings fields. MainDM has to exist before this is called, since the table comes from it.
TSettingsPage *MakeCustomerPricelistPage(QWidget *parent)
{
    auto *page =
        new TSettingsPage(QStringLiteral("Export kundprislista"), QStringLiteral("Export kundprislista"), parent);
    TClientDataSet *table = MainDM->settingsTable(QStringLiteral("CDSExportCustomerPricelistData"));
    auto *grid =
        new TDBGrid(page->SourceFor(table),
                    {{QStringLiteral("customernumber"), QStringLiteral("Kundnr - Ean-lokaliseringsnummer"), 200},
                     {QStringLiteral("customername"), QStringLiteral("Kundnamn"), 180},
                     {QStringLiteral("lopnr"), QStringLiteral("Löpnr"), 70},
                     {QStringLiteral("agreementref"), QStringLiteral("Avtalsreferens"), 120}},
                    true, page);
    grid->setObjectName(QStringLiteral("XDBGrid1"));
    page->Body()->addWidget(grid, 1);
    return page;
}

// Lets the user keep a list of named queries: the grid picks a row, the memo holds its SQL and the
// fields below set its result file. The add, remove and test actions work on the same table, so
// they act on the row picked in the grid.
TSettingsPage *MakeExportSqlPage(QWidget *parent)
{
    auto *page = new TSettingsPage(QStringLiteral("Export - SQL"),
                                   QStringLiteral("Export - Urvalsmetod för att hämta data."), parent);
    TClientDataSet *table = MainDM->settingsTable(QStringLiteral("CDSExportSQLPrefs"));
    // One data source serves both the grid and the memo. That is what makes the memo follow when
    // another row is picked.
    TDataSource *source = page->SourceFor(table);
    auto *bar = new QToolBar(page);
    QAction *add = bar->addAction(QStringLiteral("&Lägg till"));
    add->setObjectName(QStringLiteral("AddSQL"));
    QAction *remove = bar->addAction(QStringLiteral("&Ta bort"));
    remove->setObjectName(QStringLiteral("RemoveSQL"));
    QAction *test = bar->addAction(QStringLiteral("T&esta"));
    test->setObjectName(QStringLiteral("TestQuery"));
    page->Body()->addWidget(bar);

    auto *group = new QGroupBox(QStringLiteral("SQL fråga"), page);
    auto *gl = new QHBoxLayout(group);
    auto *grid = new TDBGrid(source, {{QStringLiteral("SQL_QUERY_NAME"), QStringLiteral("Namn"), 160}}, false, group);
    gl->addWidget(grid, 1);
    auto *right = new QVBoxLayout;
    // SQL_QUERY is the object name as well as the field name. The field decides which column is
    // edited, while the object name just identifies the widget.
    auto *memo = new TDBMemo(group);
    memo->setObjectName(QStringLiteral("SQL_QUERY"));
    memo->SetDataSource(source);
    memo->SetDataField(QStringLiteral("SQL_QUERY"));
    right->addWidget(memo, 1);
    auto *row = new QHBoxLayout;
    auto *button = new QPushButton(QStringLiteral("Testa"), group);
    button->setObjectName(QStringLiteral("Button1"));
    auto *result = new QLabel(group);
    result->setObjectName(QStringLiteral("lblQueryResult"));
    result->setWordWrap(true);
    row->addWidget(button);
    row->addWidget(result, 1);
    right->addLayout(row);
    gl->addLayout(right, 2);
    page->Body()->addWidget(group, 1);

    // Build gets the same table as the grid, so the file name and the date format belong to the
    // current query row and not to the page as a whole.
    page->Build(
        {
            {CtlKind::Edit, QStringLiteral("SQL_FILE_MANAGEMENT_TMPL"), QStringLiteral("Filnamn"),
             QStringLiteral("Resultatfil")},
            {CtlKind::Edit, QStringLiteral("SQL_FILE_DATE_FORMAT"), QStringLiteral("Datumformat (yyyy-mm-dd)"),
             QStringLiteral("Resultatfil")},
            {CtlKind::Placeholders, {}, QString(), QStringLiteral("Resultatfil"), {QStringLiteral("$exportdatum")}},
        },
        table);

    // CommitEdit comes first, so that text still being typed in a cell is put into its own row
    // before Append moves on to a new one.
    QObject::connect(add, &QAction::triggered, page, [table, grid] {
        grid->CommitEdit();
        RunGuarded([&] {
            if (table && table->Active())
                table->Append();
        });
        // The new row is there to type its name into.
        grid->View()->setFocus();
    });
    QObject::connect(remove, &QAction::triggered, page, [table] {
        RunGuarded([&] {
            if (!table || !table->Active() || table->IsEmpty())
                return;
            if (table->State() == dsEdit || table->State() == dsInsert)
                table->Cancel();
            if (!table->IsEmpty())
                table->Delete();
        });
    });
    // Shared by the toolbar action and the button, so both write to the same label. Unlike the
    // test on the pick-combo pages, this one hands the service the name of the current query and
    // not the text in the memo.
    auto runTest = [table, result] {
        result->setText(testMessage([&] {
            auto &s = SettingsPageServices();
            if (!s.testSql)
                throw Exception(QStringLiteral("Att testa en fråga finns inte i denna version"));
            // The name is empty when there is no open table or no row, and the service is still
            // called with it.
            const QString name = table && table->Active() && !table->IsEmpty()
                ? table->FieldByName(QStringLiteral("SQL_QUERY_NAME"))->AsString()
                : QString();
            return s.testSql(name);
        }));
    };
    QObject::connect(test, &QAction::triggered, page, runTest);
    QObject::connect(button, &QPushButton::clicked, page, runTest);
    return page;
}
