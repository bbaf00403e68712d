#include "import/importpurchasepricehelper.h"

#include "erp/adkdataset.h"
#include "platform/win/exception.h"

namespace {

QString asciiUpper(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return out;
}

} // namespace

TAdkDataSet &TImportPurchasePriceHelper::dataset() const
{
    if (!fadkinkpriser)
        throw Exception(QStringLiteral("Inköpsprisregistret saknas"));
    return *fadkinkpriser;
}

void TImportPurchasePriceHelper::AddPurchasePrice(const QString &vismaarticleno, const QString &vismasupplierno,
                                                  double inkpris, const QString &supartno)
{
    TAdkDataSet &ds = dataset();
    ds.Append();
    try {
        ds.FieldByAdkIndex(0)->SetAsString(vismaarticleno);
        ds.FieldByAdkIndex(1)->SetAsString(vismasupplierno);
        ds.FieldByAdkIndex(3)->SetAsFloat(inkpris);
        ds.FieldByAdkIndex(4)->SetAsString(supartno);
        ds.Post();
    } catch (...) {
        // Nothing half-made stays in the dataset.
        ds.Cancel();
        throw;
    }
}

bool TImportPurchasePriceHelper::FindBasePrice(const QString &articleno, const QString &supplierno)
{
    TAdkDataSet &ds = dataset();
    ds.EmptyDataSet();
    ds.SetAdkSortOrder(asInkopspriserArtNrGrund);
    if (!ds.AdkNavFind(articleno, true, true))
        return false;
    const QString article = asciiUpper(articleno);
    const QString supplier = asciiUpper(supplierno);
    for (;;) {
        if (asciiUpper(ds.FieldByAdkIndex(0)->AsString()) != article)
            return false;
        // Only the base row (quantity 0): a bracket of the same supplier is
        // no base price.
        if (asciiUpper(ds.FieldByAdkIndex(1)->AsString()) == supplier && ds.FieldByAdkIndex(2)->AsFloat() == 0)
            return true;
        if (!ds.AdkNavNext(false))
            return false;
    }
}

bool TImportPurchasePriceHelper::FindStafflPrice(const QString &articleno, const QString &supplierno, double quantity)
{
    TAdkDataSet &ds = dataset();
    ds.SetAdkSortOrder(asInkopspriserArtNrStaffling);
    if (!ds.AdkNavFind(articleno, true, true))
        return false;
    for (;;) {
        if (QString::compare(ds.FieldByAdkIndex(0)->AsString(), articleno, Qt::CaseInsensitive) != 0)
            return false;
        if (QString::compare(ds.FieldByAdkIndex(1)->AsString(), supplierno, Qt::CaseInsensitive) == 0
            && ds.FieldByAdkIndex(2)->AsFloat() == quantity)
            return true;
        if (!ds.AdkNavNext(false))
            return false;
    }
}
