/*
 * Computes VAT as whole hundredths and appends the figures to the head and row elements as text.
 * headStep keeps a pointer to the head record and clears the sums, rowStep adds each row's figure
 * to the running sum, and closingStep combines that sum with the freight and fee figures and
 * compares the result with the document's own VAT. The order matters because rate() reads the kept
 * head again for each row, so the head record must outlive the whole sequence.
 */
#include "export/computedvat.h"

#include "export/exportrecord.h"
#include "platform/win/exception.h"
#include "platform/win/formatsettings.h"

#include <cmath>
#include <limits>

namespace {

// Head fields.
constexpr int kFirstRateField = 51; // + VAT code 1..4
constexpr int kFreight = 56;
constexpr int kFreightVatCode = 57;
constexpr int kDispatchFee = 58;
constexpr int kDocumentVat = 99;
// Row fields.
constexpr int kRowAmount = 9;
constexpr int kRowVatCode = 16;

int toInt(long double rounded)
{
    // Written as a negated range test so that NaN, for which every comparison is false, also
    // raises instead of reaching the cast.
    if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max()))
        throw Exception(QStringLiteral("Momsbeloppet ryms inte i ett heltal: %1").arg(double(rounded), 0, 'g', 18));
    return int(rounded);
}

// Callers add in long long before the range check, so two large int figures cannot wrap around
// first.
int checkedSum(long long value) { return toInt(static_cast<long double>(value)); }

void appendElement(xml::XmlDocument &doc, xml::XmlNode &parent, const QString &name, const QString &text)
{
    // When the direct append returns false, the element is created through the document and
    // attached by hand.
    if (parent.tryAppendTextElement(name, text))
        return;
    xml::XmlNode e = doc.createElement(name);
    e.setText(text);
    parent.appendChild(e);
}

} // namespace

// Percent times units gives hundredths directly, with no division by 100: 25 x 0.5 = 12.5 becomes
// 12, and 25 x 1.5 = 37.5 becomes 38.
int TComputedVat::roundedVat(double rate, double amount)
{
    // rintl rounds to nearest, ties to even, in the default rounding mode.
    return toInt(std::rintl(static_cast<long double>(rate) * static_cast<long double>(amount)));
}

QString TComputedVat::unitsText(int hundredths)
{
    const long long v = hundredths;
    // Negated as long long, because the smallest int has no positive counterpart in 32 bits.
    const long long a = v < 0 ? -v : v;
    QString out = QString::number(a / 100);
    const long long cents = a % 100;
    if (cents != 0) {
        out += win::FormatSettings::current().decimalSeparator;
        // With a point as separator, 1250 gives "12.5" and 1205 gives "12.05"; the padding keeps 5
        // hundredths from reading as 5 tenths.
        out +=
            cents % 10 == 0 ? QString::number(cents / 10) : QString::number(cents).rightJustified(2, QLatin1Char('0'));
    }
    // The sign is added last because the whole part of -5 is 0 and would lose it; the result is
    // "-0.05".
    return v < 0 ? QLatin1Char('-') + out : out;
}

double TComputedVat::rate(int vatCode) const
{
    if (vatCode < 1 || vatCode > 4 || !m_head)
        return 0.0;
    // Code 1 reads field 52 and code 4 reads field 55.
    return m_head->number(kFirstRateField + vatCode);
}

void TComputedVat::headStep(const TExportRecord &head)
{
    m_head = &head;
    // Cleared before the early return, so a document without a freight VAT code does not inherit
    // the previous one's figures.
    m_freightVat = m_feeVat = m_rowSum = 0;
    if (head.text(kFreightVatCode).isEmpty())
        return; // no freight VAT code: neither freight nor dispatch fee is taxed
    const int code = head.integer(kFreightVatCode);
    const double freight = head.number(kFreight);
    m_freightVat = (code >= 1 && code <= 4) ? roundedVat(rate(code), freight) : 0;
    // The dispatch fee always takes the rate of VAT code 1.
    m_feeVat = roundedVat(head.number(kFirstRateField + 1), head.number(kDispatchFee));
}

void TComputedVat::rowStep(xml::XmlDocument &doc, xml::XmlNode rowElement, const TExportRecord &row)
{
    int vat = 0;
    const double amount = row.number(kRowAmount);
    if (!row.text(kRowVatCode).isEmpty()) {
        const int code = row.integer(kRowVatCode);
        vat = (code >= 1 && code <= 4) ? roundedVat(rate(code), amount) : 0;
    }
    // Both elements are written even for a row without a VAT code, which then shows 0.
    appendElement(doc, rowElement, QStringLiteral("OOI_ROW_CALCULATED_VAT"), QString::number(vat));
    appendElement(doc, rowElement, QStringLiteral("OOI_ROW_CALCULATED_VAT_FLOAT"), unitsText(vat));
    m_rowSum = checkedSum(static_cast<long long>(m_rowSum) + vat);
}

void TComputedVat::closingStep(xml::XmlDocument &doc, xml::XmlNode headElement, xml::XmlNode lastRow)
{
    // The total adds figures that are already rounded, so it can differ from a VAT rounded once on
    // the whole document.
    const int total = checkedSum(static_cast<long long>(m_rowSum) + m_freightVat + m_feeVat);
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_CARGO_CALCULATED_VAT"), QString::number(m_freightVat));
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_DISPATCH_FEE_CALCULATED_VAT"), QString::number(m_feeVat));
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_SUM_ROW_CALCULATED_VAT"), QString::number(m_rowSum));
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_SUM_ROW_CALCULATED_VAT_FLOAT"), unitsText(m_rowSum));
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT"), QString::number(total));
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT_FLOAT"), unitsText(total));
    // The head holds this amount in units; times 100 makes it comparable, so 62.5 becomes 6250.
    const int documentVat = m_head ? roundedVat(m_head->number(kDocumentVat), 100.0) : 0;
    const int diff = checkedSum(static_cast<long long>(total) - documentVat);
    appendElement(doc, headElement, QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT_DIFF"), QString::number(diff));
    if (diff == 0 || lastRow.isNull())
        return;
    // A last row whose VAT is missing or "0" is left as written.
    xml::XmlNode rowVat = lastRow.firstChildElement(QStringLiteral("OOI_ROW_CALCULATED_VAT"));
    if (rowVat.isNull() || rowVat.text() == QLatin1String("0"))
        return;
    const QString before = rowVat.text();
    appendElement(doc, lastRow, QStringLiteral("OOI_ROW_CALCULATED_VAT_BEFORE_ADJUSTMENT"), before);
    bool ok = false;
    const long long value = before.toLongLong(&ok);
    if (!ok)
        throw Exception(QStringLiteral("Ogiltigt momsbelopp på sista raden: ") + before);
    rowVat.setText(QString::number(checkedSum(value + diff)));
}
