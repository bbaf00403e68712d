/*
 * Implements the script-side export interface by forwarding to one TDMExport held by reference.
 * The object has no other state, so it imposes no order on the calls; whatever one call leaves
 * behind for a later one is kept in the module.
 */
#pragma once
// The export operations of the scripts bound to the export module: lists
// the script passes are read as they are, keys found are appended to the
// script's own list.
#include "automation/scriptexportapi.h"

class TDMExport;

class TScriptExportBinding : public IScriptExportApi {
public:
    // Stores a reference and takes no ownership: the module must outlive this binding. The
    // explicit keyword keeps a TDMExport from being converted to a binding implicitly.
    explicit TScriptExportBinding(TDMExport &dm) : m_dm(dm) {}

    void ExportArticles() override;
    // The overload is chosen by argument count: one list, two lists with two flags, or the same
    // with a translation flag. A null list is passed on as null, which the module can tell from an
    // empty one.
    void ExportArticlesFromList(script::TStringList *items) override;
    void ExportArticlesFromList(script::TStringList *items, script::TStringList *pricelists, int includeQuantityPrices,
                                int includeSupplierPrices) override;
    void ExportArticlesFromList(script::TStringList *items, script::TStringList *pricelists, int includeQuantityPrices,
                                int includeSupplierPrices, int includeTranslations) override;
    void ExportCustomers() override;
    void ExportCustomersFromList(script::TStringList *items) override;
    void ExportContacts() override;
    void ExportSuppliers() override;
    void ExportBest() override;
    void ExportBestFromList(script::TStringList *items) override;
    void ExportOrders() override;
    void ExportOrdersFromList(script::TStringList *items) override;
    void ExportOffers() override;
    void ExportOffersFromList(script::TStringList *items) override;
    void ExportInvoices() override;
    void ExportInvoicesFromList(script::TStringList *items) override;
    void ExportSupplierInvoices() override;
    void ExportSupplierInvoicesFromList(script::TStringList *items) override;
    void ExportPriceLists() override;
    void ExportSQL(const QString &sqlQueryName, const QString &sqlFileName) override;
    void ExportSQLFromList(const QString &sqlQueryName, const QString &sqlFileName,
                           script::TStringList *items) override;
    double GetLastTimeStamp() override;
    // The results come in addition to what items holds, so a script that wants just the new keys
    // has to start with an empty list.
    void GetArticlesByTimeStamp(script::TStringList *items, double startFrom, const QString &query) override;
    void GetCustomersByTimeStamp(script::TStringList *items, double startFrom, const QString &query) override;
    void GetDocumentsBySQL(script::TStringList *items, const QString &query) override;
    void GetOrdersByTimeStamp(script::TStringList *items, double startFrom, const QString &query) override;
    void GetInvoicesByTimeStamp(script::TStringList *items, double startFrom, const QString &query) override;
    void GetSupplierInvoicesByTimeStamp(script::TStringList *items, double startFrom, const QString &query) override;
    void ExportAccountPlan(const QString &year) override;

private:
    TDMExport &m_dm;
};
