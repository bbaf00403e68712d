#pragma once
// Looks up and adds supplier purchase prices in the ERP purchase-price
// table (atInkopspriser: 0 article, 1 supplier, 2 quantity (0 for the base
// price), 3 price, 4 the supplier's article number) for the purchase-price
// import. The lookups leave the dataset in the sort order they set and on
// the row found, so the caller can read that row right after.
#include <QString>

class TAdkDataSet;

class TImportPurchasePriceHelper {
public:
    // The ERP purchase-price dataset (AdkInkPris of the main data module); not owned.
    TAdkDataSet *AdkInkpriser() const { return fadkinkpriser; }
    void SetAdkInkpriser(TAdkDataSet *value) { fadkinkpriser = value; }

    // Adds a base purchase price; a refused post raises the ERP's error.
    void AddPurchasePrice(const QString &vismaarticleno, const QString &vismasupplierno, double inkpris,
                          const QString &supartno);
    // The base price of the article from the supplier (numbers compared
    // with ASCII letters upper-cased).
    bool FindBasePrice(const QString &articleno, const QString &supplierno);
    // The bracket of the article, supplier and exactly that quantity.
    bool FindStafflPrice(const QString &articleno, const QString &supplierno, double quantity);

private:
    TAdkDataSet &dataset() const;
    TAdkDataSet *fadkinkpriser = nullptr;
};
