#include "import/importpurchasepricehelper.h"

#include "erp/adkdataset.h"
#include "import/pricerowwalk.h"
#include "platform/win/exception.h"

namespace {

// Article, owner and quantity fields of the price rows.
const pricerows::TPriceRowFields kFields{0, 1, 2};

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
    return pricerows::FindBaseRow(dataset(), asInkopspriserArtNrGrund, kFields, articleno, supplierno);
}

bool TImportPurchasePriceHelper::FindStafflPrice(const QString &articleno, const QString &supplierno, double quantity)
{
    return pricerows::FindBracketRow(dataset(), asInkopspriserArtNrStaffling, kFields, articleno, supplierno, quantity);
}
