#pragma once
// The VAT figures that order and invoice files carry besides the ERP's own
// amounts: one per row, for the freight and the dispatch fee, their sums and
// the difference to the document's VAT total (added to the last row's VAT).
// Figures are whole hundredths of the currency unit; the *_FLOAT elements
// give them in units with the user's decimal separator.
//
// The builder calls headStep after the head's field elements, rowStep for
// every row after its field elements, and closingStep after the last row.
#include "platform/xml/xmldocument.h"

#include <QString>

class TExportRecord;

class TComputedVat {
public:
    // rate (percent) x amount in extended precision, rounded to the nearest
    // integer with an exact half going to the even one; raises when the
    // figure does not fit a 32-bit integer.
    static int roundedVat(double rate, double amount);
    // hundredths as units: at most two decimals, no trailing zeros, the
    // decimal separator of the current format settings.
    static QString unitsText(int hundredths);

    // Starts a document; head must stay positioned until closingStep.
    void headStep(const TExportRecord &head);
    void rowStep(xml::XmlDocument &doc, xml::XmlNode rowElement, const TExportRecord &row);
    // lastRow: the last row element written, null when the document has none.
    void closingStep(xml::XmlDocument &doc, xml::XmlNode headElement, xml::XmlNode lastRow);

    int freightVat() const { return m_freightVat; }
    int dispatchFeeVat() const { return m_feeVat; }
    int rowVatSum() const { return m_rowSum; }

private:
    double rate(int vatCode) const;

    const TExportRecord *m_head = nullptr;
    int m_freightVat = 0;
    int m_feeVat = 0;
    int m_rowSum = 0;
};
