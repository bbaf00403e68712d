#pragma once
// The extra data of customer price lists (running number and agreement
// reference per customer) in CDSExportCustomerPricelistData: the row of a
// customer is found by its EAN location code, made on first use and its
// running number advanced on every later use.
#include <QString>

class TClientDataSet;

// A customer price-list code holds "Customer:" followed by the customer
// number (up to the next colon or the end), anywhere in the code. False for
// the code of an ERP price list.
bool CustomerOfPriceListCode(const QString &code, QString &customer);

class TExportCustomerPricelistHelper {
public:
    explicit TExportCustomerPricelistHelper(TClientDataSet &dataSet) : FDataSet(dataSet) {}

    TClientDataSet &DataSet() const { return FDataSet; }
    // Makes the row of the customer number (letter case ignored) current.
    bool FindCustomerInDataSet(const QString &customerNumber);
    // A new row whose running number starts at the company's own EAN
    // location number (1 when that is no whole number). Raises "Inget
    // kundnummer/eanlok är angivet på kunden i Visma Administration" for an
    // empty customer number.
    void CreateCustomerInDataSet(const QString &customerNumber, const QString &customerName, const QString &ownEan);
    // The current row's running number plus one, and the name refreshed.
    void UpdateSerial(const QString &customerName);
    QString Serial() const;
    QString AvtRef() const;

private:
    TClientDataSet &FDataSet;
};
