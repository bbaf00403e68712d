/*
 * Positions a price dataset on the row of one article, owner and quantity, where the caller then
 * reads it. Both walks stop at the first row of another article, so the sort order must keep an
 * article's rows together. After false the dataset stays where the walk ended.
 */
#include "import/pricerowwalk.h"

namespace pricerows {

QString AsciiUpper(const QString &s)
{
    // Letters outside a to z stay as they are: "abå1" becomes "ABå1".
    QString out = s;
    for (QChar &c : out)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return out;
}

bool FindBaseRow(TAdkDataSet &ds, TAdkSortOrder order, const TPriceRowFields &f, const QString &article,
                 const QString &owner)
{
    ds.EmptyDataSet();
    ds.SetAdkSortOrder(order);
    if (!ds.AdkNavFind(article, true, true))
        return false;
    const QString wantArticle = AsciiUpper(article);
    const QString wantOwner = AsciiUpper(owner);
    for (;;) {
        if (AsciiUpper(ds.FieldByAdkIndex(f.article)->AsString()) != wantArticle)
            return false;
        if (AsciiUpper(ds.FieldByAdkIndex(f.owner)->AsString()) == wantOwner
            && ds.FieldByAdkIndex(f.quantity)->AsFloat() == 0)
            return true;
        if (!ds.AdkNavNext(false))
            return false;
    }
}

bool FindBracketRow(TAdkDataSet &ds, TAdkSortOrder order, const TPriceRowFields &f, const QString &article,
                    const QString &owner, double quantity)
{
    ds.SetAdkSortOrder(order);
    if (!ds.AdkNavFind(article, true, true))
        return false;
    for (;;) {
        if (QString::compare(ds.FieldByAdkIndex(f.article)->AsString(), article, Qt::CaseInsensitive) != 0)
            return false;
        // The quantity must be equal, not merely reached: a search for 10 steps past the owner's
        // row for 5.
        if (QString::compare(ds.FieldByAdkIndex(f.owner)->AsString(), owner, Qt::CaseInsensitive) == 0
            && ds.FieldByAdkIndex(f.quantity)->AsFloat() == quantity)
            return true;
        if (!ds.AdkNavNext(false))
            return false;
    }
}

} // namespace pricerows
