// Export selections: the keys of each kind, by the settings' SQL or from
// every record of the kind's ERP table.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"

#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <limits>

// One row for each kind: where its settings lie and how its records are read when no SQL selects
// them. The rows below fill it by position, so a member put in between has to be given its value
// at the same place in each row.
struct TSelectionKind {
    TClientDataSet *(*settings)(TMainDM &);
    const char *typeField;
    const char *sqlField;
    bool intervalSelectsAll; // price lists have no interval branch
    bool fetchCounter;       // orders and offers: the fetch counter runs
    // All records:
    TAdkDataSet *(*dataSet)(TDMExport &);
    TAdkTable table;         // atIngen: the dataset keeps its own table
    TAdkSortOrder sortOrder; // asIngen: a valid one for the table
    bool trimmed;
    bool keepOpen;            // already open dataset: drop its local rows, leave it open
    const char *progressLine; // reported before the fetch, or null
    bool needsAvailable;      // purchase orders
};

namespace {

// The dataset keeps its own table and sort order and is closed after the fetch. With fetchCounter,
// Timer1 runs while all orders are fetched, but not while the settings' SQL runs.
const TSelectionKind kOrders{[](TMainDM &m) { return m.CDSExportOrderPrefs; },
                             "ORDER_SELECTION_TYPE",
                             "ORDER_SELECTION_SQL",
                             false,
                             true,
                             [](TDMExport &d) { return d.AdkOrderUrval(); },
                             atIngen,
                             asIngen,
                             true,
                             false,
                             "Hämtar samtliga order, notera att detta kan ta lite tid",
                             false};
const TSelectionKind kOffers{[](TMainDM &m) { return m.CDSExportOfferPrefs; },
                             "SELECTION_TYPE",
                             "SELECTION_SQL",
                             false,
                             true,
                             [](TDMExport &d) { return d.AdkOffertUrval(); },
                             atIngen,
                             asIngen,
                             true,
                             false,
                             "Hämtar samtliga offerter, notera att detta kan ta lite tid",
                             false};
// The one kind whose getSelection method passes on a start value.
const TSelectionKind kInvoices{[](TMainDM &m) { return m.CDSExportInvoicesPrefs; },
                               "INVOICE_SELECTION_TYPE",
                               "INVOICE_SELECTION_SQL",
                               false,
                               false,
                               [](TDMExport &d) { return d.AdkFakturaUrval(); },
                               atIngen,
                               asIngen,
                               true,
                               false,
                               nullptr,
                               false};
// Keys are handed on with their blanks, as trimmed is false.
const TSelectionKind kSupplierInvoices{[](TMainDM &m) { return m.CDSExportSupplierInvoicePrefs; },
                                       "SUPINV_SELECTION_TYPE",
                                       "SUPINV_SELECTION_SQL",
                                       false,
                                       false,
                                       [](TDMExport &d) { return d.ADKLevFakturaUrval(); },
                                       atIngen,
                                       asIngen,
                                       false,
                                       false,
                                       nullptr,
                                       false};
// Marking edits this same dataset of the main module, and keepOpen leaves it open after the fetch.
// needsAvailable has selectAll ask for the table first and raise if it is not there.
const TSelectionKind kBest{[](TMainDM &m) { return m.CDSExportBestPrefs; },
                           "BEST_SELECTION_TYPE",
                           "BEST_SELECTION_SQL",
                           false,
                           false,
                           [](TDMExport &d) { return d.Main()->ADKBest; },
                           atIngen,
                           asIngen,
                           false,
                           true,
                           nullptr,
                           true};
// Customers, suppliers, contacts and articles all take AdkTmp, so each of these rows must name its
// table; with atIngen the table of the kind selected before would be read.
const TSelectionKind kCustomers{[](TMainDM &m) { return m.CDSExportCustomersPrefs; },
                                "SELECTION_TYPE",
                                "SELECTION_SQL",
                                false,
                                false,
                                [](TDMExport &d) { return d.AdkTmp(); },
                                atKunder,
                                asIngen,
                                true,
                                false,
                                nullptr,
                                false};
const TSelectionKind kSuppliers{[](TMainDM &m) { return m.CDSExportSuppliersPrefs; },
                                "SELECTION_TYPE",
                                "SELECTION_SQL",
                                false,
                                false,
                                [](TDMExport &d) { return d.AdkTmp(); },
                                atLeverantorer,
                                asIngen,
                                false,
                                false,
                                nullptr,
                                false};
// The only row with a sort order of its own; selectAll sets it after the table it belongs to.
const TSelectionKind kContacts{[](TMainDM &m) { return m.CDSExportContactsPrefs; },
                               "SELECTION_TYPE",
                               "SELECTION_SQL",
                               false,
                               false,
                               [](TDMExport &d) { return d.AdkTmp(); },
                               atKontakter,
                               asKontaktID,
                               true,
                               false,
                               nullptr,
                               false};
const TSelectionKind kArticles{[](TMainDM &m) { return m.CDSExportArticlesPrefs; },
                               "SELECTION_TYPE",
                               "SELECTION_SQL",
                               false,
                               false,
                               [](TDMExport &d) { return d.AdkTmp(); },
                               atArtiklar,
                               asIngen,
                               false,
                               false,
                               nullptr,
                               false};
// The first true lets "Intervall" go on to selectAll, where the other kinds raise.
const TSelectionKind kPriceLists{[](TMainDM &m) { return m.CDSExportPricelistsPrefs; },
                                 "SELECTION_TYPE",
                                 "SELECTION_SQL",
                                 true,
                                 false,
                                 [](TDMExport &d) { return d.Main()->AdkPrislistor; },
                                 atIngen,
                                 asIngen,
                                 false,
                                 true,
                                 nullptr,
                                 false};

} // namespace

// Follows the kind's type setting: "SQL" runs the settings' query, "Intervall" raises unless the
// kind allows it, and any other text, an empty one too, takes all records. The start value reaches
// only the query.
void TDMExport::selectByKind(const TSelectionKind &kind, TClientDataSet &aDataSet, const QString &startValue)
{
    const QString type = settingText(kind.settings(*Main()), kind.typeField, Missing::Default{});
    if (type == QLatin1String("SQL")) {
        selectBySQL(aDataSet, settingText(kind.settings(*Main()), kind.sqlField, Missing::Default{}), startValue);
        return;
    }
    if (type == QLatin1String("Intervall") && !kind.intervalSelectsAll)
        throw Exception(QStringLiteral("Not yet implemented: Urvalsmetod intervall"));
    // Kinds without the counter, and a main module without a timer, take the direct way.
    if (!kind.fetchCounter || !Main()->Timer1) {
        selectAll(kind, aDataSet);
        return;
    }
    Main()->Timer1->start();
    try {
        selectAll(kind, aDataSet);
    } catch (...) {
        // The timer has to stop when the fetch fails too, or it would go on ticking after the
        // selection has ended.
        Main()->Timer1->stop();
        throw;
    }
    Main()->Timer1->stop();
}

// Appends the first column of each row to the first field of aDataSet. Rows already there are kept
// and duplicates are not looked for.
void TDMExport::selectBySQL(TClientDataSet &aDataSet, const QString &sqlText, const QString &startValue)
{
    if (sqlText.isEmpty())
        throw Exception(QStringLiteral("Ingen SQL fråga har angivits i inställningarna. Titta i respektive modul"));
    // Comes before the query is built, since the query is given the connection to run on.
    ensureCompanyConnection();
    sql::TADOQuery query(Main()->adminODBC);
    query.SetSQL(sqlText);
    // The parameter is optional: a query without "startvalue" runs as it stands and the start
    // value is ignored.
    if (sql::TParameter *p = query.Parameters.FindParam(QStringLiteral("startvalue"))) {
        // An empty start value selects from the beginning: the smallest value.
        if (startValue.isEmpty())
            p->Value = QVariant::fromValue(std::numeric_limits<qint64>::min());
        else
            p->Value = startValue;
    }
    readingOnly([&] { query.Open(); });
    // Made only once the query is open; it closes the query also when a row below raises.
    const auto closer = qScopeGuard([&query] { query.Close(); });
    TField *key = aDataSet.Fields(0);
    for (query.First(); !query.Eof(); query.Next()) {
        aDataSet.Append();
        try {
            key->SetAsString(query.Fields(0).AsString());
            aDataSet.Post();
        } catch (...) {
            // Takes back the row begun by Append, so that the dataset is not left in the middle of
            // an insert. Rows posted before it stay.
            aDataSet.Cancel();
            throw;
        }
    }
}

// Fetches all records of the kind's ERP table and appends their keys to aDataSet. The dataset is
// made ready first, then announced through m_fetching for the counter, and on every way out after
// that the guard takes the announcement back.
void TDMExport::selectAll(const TSelectionKind &kind, TClientDataSet &aDataSet)
{
    if (kind.progressLine)
        Progress()->reportError(QString::fromUtf8(kind.progressLine), level::Info);
    TAdkDataSet &erp = *kind.dataSet(*this);
    if (kind.needsAvailable && !erp.AdkTableAvailible())
        throw Exception(QStringLiteral("Kan inte exportera beställningar. Kräver Administration 2000."));
    if (kind.keepOpen && erp.Active()) {
        // The rows of an earlier use are dropped, so that only those fetched now are counted and
        // copied. A keepOpen dataset that is not open yet is opened below like the others, but
        // still not closed afterwards.
        erp.EmptyDataSet();
    } else {
        // Table and sort order are changed only while the dataset is closed; one left open by an
        // earlier use is closed first.
        if (erp.Active())
            erp.Close();
        if (kind.table != atIngen)
            erp.SetAdkTable(kind.table);
        if (kind.sortOrder != asIngen)
            erp.SetAdkSortOrder(kind.sortOrder);
        if (!erp.MakeOpen())
            throw Exception(QStringLiteral("Kunde inte öppna ") + erp.Name());
    }
    // Clears m_fetching before the dataset is closed, so the counter no longer looks at it by
    // then. It runs as well when the fetch or a row raises.
    const auto closer = qScopeGuard([&erp, close = !kind.keepOpen, this] {
        m_fetching = nullptr;
        if (close)
            erp.Close();
    });
    m_fetching = &erp;
    TMainDM *main = mainOrNull();
    // Set once and then kept, also after this fetch. The function looks at m_fetching at each
    // call, so it serves later fetches too: 250 rows in the dataset give 250, and -1 means that no
    // fetch is going on.
    if (main && !main->OrderSelectionCount)
        main->OrderSelectionCount = [this]() -> int {
            return m_fetching && m_fetching->Active() ? m_fetching->RecordCount() : -1;
        };
    // The whole table is fetched before the first key is copied, so a failing fetch adds nothing
    // to aDataSet.
    erp.FetchAllNow(true);
    TField *key = aDataSet.Fields(0);
    for (erp.First(); !erp.Eof(); erp.Next()) {
        // The key is the field with ADK index 0 in each of these tables. With trimmed, " 1001 "
        // becomes "1001"; without it the blanks stay.
        const QString text = erp.FieldByAdkIndex(0)->AsString();
        aDataSet.Append();
        try {
            key->SetAsString(kind.trimmed ? text.trimmed() : text);
            aDataSet.Post();
        } catch (...) {
            // As in selectBySQL, the begun row is withdrawn and the error passed on, which ends
            // the selection with the earlier keys in place.
            aDataSet.Cancel();
            throw;
        }
    }
}

// The getSelection methods follow the type setting and may therefore run SQL; the selectAll
// methods further down do not ask it.
void TDMExport::getSelectionOrders(TClientDataSet &aDataSet) { selectByKind(kOrders, aDataSet, {}); }
void TDMExport::getSelectionOffers(TClientDataSet &aDataSet) { selectByKind(kOffers, aDataSet, {}); }
// startvalue has an effect only with the type "SQL" and a query that has the parameter; when all
// invoices are taken it is ignored.
void TDMExport::getSelectionInvoices(TClientDataSet &aDataSet, const QString &startvalue)
{
    selectByKind(kInvoices, aDataSet, startvalue);
}
void TDMExport::getSelectionSupplierInvoices(TClientDataSet &aDataSet)
{
    selectByKind(kSupplierInvoices, aDataSet, {});
}
void TDMExport::getSelectionBest(TClientDataSet &aDataSet) { selectByKind(kBest, aDataSet, {}); }
void TDMExport::getSelectionCustomers(TClientDataSet &aDataSet) { selectByKind(kCustomers, aDataSet, {}); }
void TDMExport::getSelectionSuppliers(TClientDataSet &aDataSet) { selectByKind(kSuppliers, aDataSet, {}); }
void TDMExport::getSelectionContacts(TClientDataSet &aDataSet) { selectByKind(kContacts, aDataSet, {}); }
void TDMExport::getSelectionArticles(TClientDataSet &aDataSet) { selectByKind(kArticles, aDataSet, {}); }
void TDMExport::getSelectionPriceLists(TClientDataSet &aDataSet) { selectByKind(kPriceLists, aDataSet, {}); }

// These go straight to selectAll, so Timer1 is not started for orders and offers either, though
// their progress line is still reported.
void TDMExport::selectAllOrders(TClientDataSet &aDataSet) { selectAll(kOrders, aDataSet); }
void TDMExport::selectAllOffers(TClientDataSet &aDataSet) { selectAll(kOffers, aDataSet); }
void TDMExport::selectAllInvoices(TClientDataSet &aDataSet) { selectAll(kInvoices, aDataSet); }
void TDMExport::selectAllSupplierInvoices(TClientDataSet &aDataSet) { selectAll(kSupplierInvoices, aDataSet); }
void TDMExport::selectAllBest(TClientDataSet &aDataSet) { selectAll(kBest, aDataSet); }
void TDMExport::selectAllCustomers(TClientDataSet &aDataSet) { selectAll(kCustomers, aDataSet); }
void TDMExport::selectAllSuppliers(TClientDataSet &aDataSet) { selectAll(kSuppliers, aDataSet); }
void TDMExport::selectAllContacts(TClientDataSet &aDataSet) { selectAll(kContacts, aDataSet); }
void TDMExport::selectAllArticles(TClientDataSet &aDataSet) { selectAll(kArticles, aDataSet); }
void TDMExport::selectAllPriceLists(TClientDataSet &aDataSet) { selectAll(kPriceLists, aDataSet); }

// Runs the start query of the invoice settings and gives the first column of its first row. No
// query text, or a query without rows, gives an empty string, which selectBySQL takes as the
// smallest qint64 value, so the selection starts from the beginning.
QString TDMExport::getSelectionStartInvoices()
{
    const QString text = settingText(Main()->CDSExportInvoicesPrefs, "EXPORT_START_QUERY", Missing::Default{});
    if (text.trimmed().isEmpty())
        return {};
    try {
        ensureCompanyConnection();
        sql::TADOQuery query(Main()->adminODBC);
        query.SetSQL(text);
        readingOnly([&] { query.Open(); });
        // Eof right after opening means that there is no row, and then no field may be read.
        const QString value = query.Eof() ? QString() : query.Fields(0).AsString();
        query.Close();
        return value;
    } catch (const std::exception &e) {
        // Raised and not turned into an empty value, since an empty start value would select
        // everything from the beginning.
        throw Exception(QStringLiteral("Misslyckades att hämta senaste fråga: %1").arg(messageOf(e)));
    }
}

// Merges the dataset's first column into the list, which ends up sorted and free of duplicates,
// upper and lower case being equal. {"b1", "A1", "a1"} with the rows " C1 " and "B1" becomes
// {"A1", "b1", "C1"}: "a1" falls to "A1", and "B1" is there already as "b1".
void TDMExport::fillArticleList(QStringList &list, TClientDataSet &dataSet)
{
    auto less = [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    // unique compares neighbours only, so the list must be sorted first. The stable sort keeps
    // equal spellings in their given order, so the one that came first survives.
    std::stable_sort(list.begin(), list.end(), less);
    list.erase(std::unique(list.begin(), list.end(),
                           [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }),
               list.end());
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        // Only the dataset's values are trimmed; what was in the list keeps its blanks and is
        // compared with them.
        const QString value = dataSet.Fields(0)->AsString().trimmed();
        // The search relies on the order made by the same less above, and inserting at the found
        // position keeps that order for the next row. A value repeated in the dataset is found the
        // second time and not added again.
        auto at = std::lower_bound(list.begin(), list.end(), value, less);
        if (at == list.end() || at->compare(value, Qt::CaseInsensitive) != 0)
            list.insert(at, value);
    }
}
