#pragma once
// The export operations the script API offers, as the script host sees them.
// The host binds its 29 export entries to the object installed here; until the
// export module installs its own, every call raises a script error saying the
// operation is not available (never a silent success). Lists are the script's
// own string lists (the operation reads or appends to them; they stay the
// script's), date-times are the script's TDateTime (days since 1899-12-30).
#include "platform/script/scripterror.h"
#include "platform/script/stringlist.h"

#include <QString>

class IScriptExportApi {
public:
    virtual ~IScriptExportApi() = default;

    virtual void ExportArticles() { unavailable(QStringLiteral("ExportArticles")); }
    virtual void ExportArticlesFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportArticlesFromList"));
    }
    virtual void ExportArticlesFromList(script::TStringList *items, script::TStringList *pricelists,
                                        int includeQuantityPrices, int includeSupplierPrices)
    {
        (void)items;
        (void)pricelists;
        (void)includeQuantityPrices;
        (void)includeSupplierPrices;
        unavailable(QStringLiteral("ExportArticlesFromList2"));
    }
    virtual void ExportArticlesFromList(script::TStringList *items, script::TStringList *pricelists,
                                        int includeQuantityPrices, int includeSupplierPrices, int includeTranslations)
    {
        (void)items;
        (void)pricelists;
        (void)includeQuantityPrices;
        (void)includeSupplierPrices;
        (void)includeTranslations;
        unavailable(QStringLiteral("ExportArticlesFromList3"));
    }
    virtual void ExportCustomers() { unavailable(QStringLiteral("ExportCustomers")); }
    virtual void ExportCustomersFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportCustomersFromList"));
    }
    virtual void ExportContacts() { unavailable(QStringLiteral("ExportContacts")); }
    virtual void ExportSuppliers() { unavailable(QStringLiteral("ExportSuppliers")); }
    virtual void ExportBest() { unavailable(QStringLiteral("ExportBest")); }
    virtual void ExportBestFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportBestFromList"));
    }
    virtual void ExportOrders() { unavailable(QStringLiteral("ExportOrders")); }
    virtual void ExportOrdersFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportOrdersFromList"));
    }
    virtual void ExportOffers() { unavailable(QStringLiteral("ExportOffers")); }
    virtual void ExportOffersFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportOffersFromList"));
    }
    virtual void ExportInvoices() { unavailable(QStringLiteral("ExportInvoices")); }
    virtual void ExportInvoicesFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportInvoicesFromList"));
    }
    virtual void ExportSupplierInvoices() { unavailable(QStringLiteral("ExportSupplierInvoices")); }
    virtual void ExportSupplierInvoicesFromList(script::TStringList *items)
    {
        (void)items;
        unavailable(QStringLiteral("ExportSupplierInvoicesFromList"));
    }
    virtual void ExportPriceLists() { unavailable(QStringLiteral("ExportPricelists")); }
    virtual void ExportSQL(const QString &sqlQueryName, const QString &sqlFileName)
    {
        (void)sqlQueryName;
        (void)sqlFileName;
        unavailable(QStringLiteral("ExportSQL"));
    }
    virtual void ExportSQLFromList(const QString &sqlQueryName, const QString &sqlFileName, script::TStringList *items)
    {
        (void)sqlQueryName;
        (void)sqlFileName;
        (void)items;
        unavailable(QStringLiteral("ExportSQLFromList"));
    }
    virtual double GetLastTimeStamp()
    {
        unavailable(QStringLiteral("GetLastTimestamp"));
        return 0;
    }
    virtual void GetArticlesByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
    {
        (void)items;
        (void)startFrom;
        (void)query;
        unavailable(QStringLiteral("GetArticlesByTimeStamp"));
    }
    virtual void GetCustomersByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
    {
        (void)items;
        (void)startFrom;
        (void)query;
        unavailable(QStringLiteral("GetCustomersByTimeStamp"));
    }
    virtual void GetDocumentsBySQL(script::TStringList *items, const QString &query)
    {
        (void)items;
        (void)query;
        unavailable(QStringLiteral("GetDocumentsBySQL"));
    }
    virtual void GetOrdersByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
    {
        (void)items;
        (void)startFrom;
        (void)query;
        unavailable(QStringLiteral("GetOrdersByTimeStamp"));
    }
    virtual void GetInvoicesByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
    {
        (void)items;
        (void)startFrom;
        (void)query;
        unavailable(QStringLiteral("GetInvoicesByTimeStamp"));
    }
    virtual void GetSupplierInvoicesByTimeStamp(script::TStringList *items, double startFrom, const QString &query)
    {
        (void)items;
        (void)startFrom;
        (void)query;
        unavailable(QStringLiteral("GetSupplierInvoicesByTimeStamp"));
    }
    virtual void ExportAccountPlan(const QString &year)
    {
        (void)year;
        unavailable(QStringLiteral("ExportAccountPlan"));
    }

protected:
    [[noreturn]] static void unavailable(const QString &name)
    {
        throw script::EScriptError(QStringLiteral("%1 är inte tillgänglig i denna version").arg(name));
    }
};

// The object the script host binds its export entries to. Never null: until
// SetScriptExportApi installs one, a stand-in whose calls all raise.
IScriptExportApi &ScriptExportApi();
// Installs `api` (not owned; it must outlive every script run), or the
// stand-in again for nullptr.
void SetScriptExportApi(IScriptExportApi *api);
