#pragma once
// The walk both price helpers make over a price table: find the article in
// the given sort order, then step through its rows for the one of a given
// owner (supplier or price list) and quantity.

#include "erp/adkdataset.h"

#include <QString>

namespace pricerows {

// Upper case for ASCII letters only, as the ERP compares base-price keys.
QString AsciiUpper(const QString &s);

struct TPriceRowFields {
    int article;  // field index of the article number
    int owner;    // field index of the supplier or price list
    int quantity; // field index of the bracket quantity
};

// Base price: the owner's row with quantity 0 (a bracket of the same owner is
// no base price). Keys compare ignoring ASCII case; the dataset is emptied
// first.
bool FindBaseRow(TAdkDataSet &ds, TAdkSortOrder order, const TPriceRowFields &f, const QString &article,
                 const QString &owner);
// Bracket: the owner's row with this quantity. Keys compare ignoring case.
bool FindBracketRow(TAdkDataSet &ds, TAdkSortOrder order, const TPriceRowFields &f, const QString &article,
                    const QString &owner, double quantity);

} // namespace pricerows
