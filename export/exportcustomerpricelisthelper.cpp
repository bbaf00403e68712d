/*
 * Finds the customer number in a price-list code and keeps a running number, name and agreement
 * reference per customer in a data set owned by the caller. FindCustomerInDataSet or
 * CreateCustomerInDataSet makes a row current, and UpdateSerial, Serial and AvtRef then work on
 * that row, so one of the first two has to succeed before them.
 */
#include "export/exportcustomerpricelisthelper.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"

#include <QRegularExpression>

bool CustomerOfPriceListCode(const QString &code, QString &customer)
{
    // From "X:Customer:123:A" the second group takes "123". "Customer:" with nothing after it
    // still matches and gives an empty number, which CreateCustomerInDataSet refuses. Without a
    // match, customer keeps its old value.
    static const QRegularExpression pattern(QStringLiteral("(Customer):([^:]*)"));
    const QRegularExpressionMatch match = pattern.match(code);
    if (!match.hasMatch())
        return false;
    customer = match.captured(2);
    return true;
}

bool TExportCustomerPricelistHelper::FindCustomerInDataSet(const QString &customerNumber)
{
    return FDataSet.Locate(QStringLiteral("customernumber"), customerNumber, TLocateOptions(loCaseInsensitive));
}

void TExportCustomerPricelistHelper::CreateCustomerInDataSet(const QString &customerNumber, const QString &customerName,
                                                             const QString &ownEan)
{
    if (customerNumber.isEmpty())
        throw Exception(QStringLiteral("Inget kundnummer/eanlok är angivet på kunden i Visma Administration"));
    qint64 serial = 0;
    // An own EAN of "500" starts the series at 500, while "" or "12A" starts it at 1. UpdateSerial
    // adds one only on later uses.
    if (!win::TryStrToInt64(ownEan, serial))
        serial = 1;
    FDataSet.Append();
    try {
        FDataSet.FieldByName(QStringLiteral("customernumber"))->SetAsString(customerNumber);
        FDataSet.FieldByName(QStringLiteral("customername"))->SetAsString(customerName);
        FDataSet.FieldByName(QStringLiteral("lopnr"))->SetAsLargeInt(serial);
        FDataSet.Post();
    } catch (...) {
        FDataSet.Cancel();
        throw;
    }
}

void TExportCustomerPricelistHelper::UpdateSerial(const QString &customerName)
{
    FDataSet.Edit();
    try {
        TField *serial = FDataSet.FieldByName(QStringLiteral("lopnr"));
        serial->SetAsLargeInt(serial->AsLargeInt() + 1);
        FDataSet.FieldByName(QStringLiteral("customername"))->SetAsString(customerName);
        FDataSet.Post();
    } catch (...) {
        FDataSet.Cancel();
        throw;
    }
}

QString TExportCustomerPricelistHelper::Serial() const
{
    return FDataSet.FieldByName(QStringLiteral("lopnr"))->AsString();
}

QString TExportCustomerPricelistHelper::AvtRef() const
{
    return FDataSet.FieldByName(QStringLiteral("agreementref"))->AsString();
}
