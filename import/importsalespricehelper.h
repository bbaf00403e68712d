#pragma once
// Looks up sales prices in the ERP sales-price dataset (atForsaljningspriser:
// 0 price-list code, 1 article, 2 quantity (0 for the base price), 3 price)
// and writes them through single ERP structures, never through the dataset.
// Writes the ERP refuses raise its error text.
#include <QList>
#include <QString>
#include <QStringList>

class TAdkDataSet;

class TImportSalesPriceHelper {
public:
    // One stored quantity bracket.
    struct TData {
        QString ArticleNo;
        QString Pricelist;
        double Quantity = 0;
    };

    TAdkDataSet *AdkPriser() const { return fadkpriser; }
    void SetAdkPriser(TAdkDataSet *value) { fadkpriser = value; }

    // The base price of the article in exactly that price list; the dataset
    // stays on the row found.
    bool FindBasePrice(const QString &articleno, const QString &pricelist);
    // The bracket of the article and price list with exactly that quantity.
    bool FindStafflPrice(const QString &articleno, const QString &pricelist, double quantity);
    // Every stored bracket (quantity above 0) of the article (exact case) in
    // the price list (exact case), collected before anything is changed.
    QList<TData> Brackets(const QString &articleno, const QString &pricelist);

    void AddSalesPrice(const QString &vismaarticleno, const QString &pricelist, double price);
    void AddSalesPrice2(const QString &vismaarticleno, const QString &pricelist, double price, double qty);
    void UpdateSalesPrice(const QString &vismaarticleno, const QString &pricelist, double price);
    // The price of a stored bracket, changed in place.
    void UpdateSalesPrice2(const QString &vismaarticleno, const QString &pricelist, double price, double qty);
    void DeleteSalesPrice(const QString &vismaarticleno, const QString &pricelist, double qty);

private:
    enum class Op { Add, Update, Delete };
    void write(Op op, const QString &article, const QString &pricelist, double qty, const double *price);
    TAdkDataSet &dataset() const;
    TAdkDataSet *fadkpriser = nullptr;
};
