#include "import/importsalespricehelper.h"

#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "import/pricerowwalk.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/exception.h"

namespace {

// Article, owner and quantity fields of the price rows.
const pricerows::TPriceRowFields kFields{1, 0, 2};

constexpr int kSalesPriceTable = 37; // atForsaljningspriser

} // namespace

TAdkDataSet &TImportSalesPriceHelper::dataset() const
{
    if (!fadkpriser)
        throw Exception(QStringLiteral("Försäljningsprisregistret saknas"));
    return *fadkpriser;
}

bool TImportSalesPriceHelper::FindBasePrice(const QString &articleno, const QString &pricelist)
{
    return pricerows::FindBaseRow(dataset(), asForsaljningspriserGrundArtNr, kFields, articleno, pricelist);
}

bool TImportSalesPriceHelper::FindStafflPrice(const QString &articleno, const QString &pricelist, double quantity)
{
    return pricerows::FindBracketRow(dataset(), asForsaljningspriserInteGrundArtnr, kFields, articleno, pricelist,
                                     quantity);
}

QList<TImportSalesPriceHelper::TData> TImportSalesPriceHelper::Brackets(const QString &articleno,
                                                                        const QString &pricelist)
{
    QList<TData> out;
    TAdkDataSet &ds = dataset();
    ds.SetAdkSortOrder(asForsaljningspriserInteGrundArtnr);
    ds.AdkNavFirst(true);
    if (!ds.AdkNavFind(articleno, true, true))
        return out;
    for (;;) {
        if (ds.FieldByAdkIndex(1)->AsString() != articleno)
            break;
        const double qty = ds.FieldByAdkIndex(2)->AsFloat();
        if (ds.FieldByAdkIndex(0)->AsString() == pricelist && qty != 0)
            out.push_back({ds.FieldByAdkIndex(1)->AsString(), ds.FieldByAdkIndex(0)->AsString(), qty});
        if (!ds.AdkNavNext(true))
            break;
    }
    return out;
}

void TImportSalesPriceHelper::write(Op op, const QString &article, const QString &pricelist, double qty,
                                    const double *price)
{
    TAdkData data = ::AdkCreateData(kSalesPriceTable);
    if (!AdkDataAssigned(data))
        throw Exception(QStringLiteral("Kunde inte skapa en post för försäljningspriser"));
    AdkErrorRec e{};
    try {
        ::AdkSetStr(data, 0, win::toAnsi(pricelist));
        ::AdkSetStr(data, 1, win::toAnsi(article));
        ::AdkSetDouble(data, 2, qty);
        if (price)
            ::AdkSetDouble(data, 3, *price);
        e = op == Op::Add ? ::AdkAdd(data) : op == Op::Update ? ::AdkUpdate(data) : ::AdkDelete(data);
    } catch (...) {
        ::AdkDeleteStruct(data);
        throw;
    }
    ::AdkDeleteStruct(data);
    if (e.lRc != 0)
        throw Exception(FormatAdkError(e, QString()));
}

void TImportSalesPriceHelper::AddSalesPrice(const QString &vismaarticleno, const QString &pricelist, double price)
{
    write(Op::Add, vismaarticleno, pricelist, 0, &price);
}

void TImportSalesPriceHelper::AddSalesPrice2(const QString &vismaarticleno, const QString &pricelist, double price,
                                             double qty)
{
    write(Op::Add, vismaarticleno, pricelist, qty, &price);
}

void TImportSalesPriceHelper::UpdateSalesPrice(const QString &vismaarticleno, const QString &pricelist, double price)
{
    write(Op::Update, vismaarticleno, pricelist, 0, &price);
}

void TImportSalesPriceHelper::UpdateSalesPrice2(const QString &vismaarticleno, const QString &pricelist, double price,
                                                double qty)
{
    write(Op::Update, vismaarticleno, pricelist, qty, &price);
}

void TImportSalesPriceHelper::DeleteSalesPrice(const QString &vismaarticleno, const QString &pricelist, double qty)
{
    write(Op::Delete, vismaarticleno, pricelist, qty, nullptr);
}
