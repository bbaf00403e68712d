/*
 * Forwards each script call to the operation of the same name in the export module and converts
 * the list arguments on the way. Lists going in are copied into a QStringList that lives as long
 * as the call, with a null list passed on as a null pointer. Lists coming out are collected in a
 * local list first and added to the script's list once the module has returned.
 */
#include "export/scriptexportbinding.h"

#include "export/dmexport.h"

#include <QStringList>
#include <optional>

namespace {

// The script's list as the export module reads it; nil stays "no list".
struct ListArg {
    // Takes its own copy of the items, so the export works on the list as it was when the call
    // began. A null list leaves the optional empty, which keeps it apart from a list with no
    // items.
    explicit ListArg(const script::TStringList *list)
    {
        if (list)
            value = list->items();
    }
    // Points into this object, so it is valid as long as the ListArg lives. The methods below
    // build the ListArg inside the call expression; the temporary lasts until that call returns,
    // and the module must not keep the pointer longer. A null list gives nullptr, a list with zero
    // items a pointer to an empty QStringList.
    const QStringList *get() const { return value ? &*value : nullptr; }
    std::optional<QStringList> value;
};

// Runs a collection into a list of its own and appends what it found to the
// script's list, which keeps what it held.
template <typename F>
void appendTo(script::TStringList *items, F &&collect)
{
    // Filled before the script's list is touched: when the collection throws halfway, the script's
    // list is still as it was.
    QStringList found;
    collect(found);
    // The collection has run even when no list was given; its keys are then dropped. Each key gets
    // its own add call, also one the list holds already.
    if (items)
        for (const QString &key : found)
            items->add(key);
}

} // namespace

void TScriptExportBinding::ExportArticles() { m_dm.ExportArticles(); }
void TScriptExportBinding::ExportArticlesFromList(script::TStringList *items)
{
    m_dm.ExportArticlesFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportArticlesFromList(script::TStringList *items, script::TStringList *pricelists,
                                                  int includeQuantityPrices, int includeSupplierPrices)
{
    // Both temporaries live until the call ends, and either list may be null independently of the
    // other. The integer flags go through as they are, without being reduced to 0 or 1.
    m_dm.ExportArticlesFromList(ListArg(items).get(), ListArg(pricelists).get(), includeQuantityPrices,
                                includeSupplierPrices);
}
void TScriptExportBinding::ExportArticlesFromList(script::TStringList *items, script::TStringList *pricelists,
                                                  int includeQuantityPrices, int includeSupplierPrices,
                                                  int includeTranslations)
{
    m_dm.ExportArticlesFromList(ListArg(items).get(), ListArg(pricelists).get(), includeQuantityPrices,
                                includeSupplierPrices, includeTranslations);
}
void TScriptExportBinding::ExportCustomers() { m_dm.ExportCustomers(); }
void TScriptExportBinding::ExportCustomersFromList(script::TStringList *items)
{
    m_dm.ExportCustomersFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportContacts() { m_dm.ExportContacts(); }
void TScriptExportBinding::ExportSuppliers() { m_dm.ExportSuppliers(); }
void TScriptExportBinding::ExportBest() { m_dm.ExportBest(); }
void TScriptExportBinding::ExportBestFromList(script::TStringList *items)
{
    m_dm.ExportBestFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportOrders() { m_dm.ExportOrders(); }
void TScriptExportBinding::ExportOrdersFromList(script::TStringList *items)
{
    m_dm.ExportOrdersFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportOffers() { m_dm.ExportOffers(); }
void TScriptExportBinding::ExportOffersFromList(script::TStringList *items)
{
    m_dm.ExportOffersFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportInvoices() { m_dm.ExportInvoices(); }
void TScriptExportBinding::ExportInvoicesFromList(script::TStringList *items)
{
    m_dm.ExportInvoicesFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportSupplierInvoices() { m_dm.ExportSupplierInvoices(); }
void TScriptExportBinding::ExportSupplierInvoicesFromList(script::TStringList *items)
{
    m_dm.ExportSupplierInvoicesFromList(ListArg(items).get());
}
void TScriptExportBinding::ExportPriceLists() { m_dm.ExportPriceLists(); }
void TScriptExportBinding::ExportSQL(const QString &sqlQueryName, const QString &sqlFileName)
{
    m_dm.ExportSQL(sqlQueryName, sqlFileName);
}
void TScriptExportBinding::ExportSQLFromList(const QString &sqlQueryName, const QString &sqlFileName,
                                             script::TStringList *items)
{
    m_dm.ExportSQLFromList(sqlQueryName, sqlFileName, ListArg(items).get());
}
double TScriptExportBinding::GetLastTimeStamp() { return m_dm.GetLastTimeStamp(); }
void TScriptExportBinding::GetArticlesByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
{
    // Capturing by reference is enough, because appendTo runs the lambda before it returns, while
    // startFrom and query are still alive.
    appendTo(items, [&](QStringList &found) { m_dm.GetArticlesByTimeStamp(found, startFrom, query); });
}
void TScriptExportBinding::GetCustomersByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
{
    appendTo(items, [&](QStringList &found) { m_dm.GetCustomersByTimeStamp(found, startFrom, query); });
}
void TScriptExportBinding::GetDocumentsBySQL(script::TStringList *items, const QString &query)
{
    appendTo(items, [&](QStringList &found) { m_dm.GetDocumentsBySQL(found, query); });
}
void TScriptExportBinding::GetOrdersByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
{
    appendTo(items, [&](QStringList &found) { m_dm.GetOrdersByTimeStamp(found, startFrom, query); });
}
void TScriptExportBinding::GetInvoicesByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
{
    appendTo(items, [&](QStringList &found) { m_dm.GetInvoicesByTimeStamp(found, startFrom, query); });
}
void TScriptExportBinding::GetSupplierInvoicesByTimeStamp(script::TStringList *items, double startFrom,
                                                          const QString &query)
{
    appendTo(items, [&](QStringList &found) { m_dm.GetSupplierInvoicesByTimeStamp(found, startFrom, query); });
}
void TScriptExportBinding::ExportAccountPlan(const QString &year) { m_dm.ExportAccountPlan(year); }
