// The computed VAT elements of orders and invoices.
#include "export/computedvat.h"
#include "fakerecord.h"
#include "platform/win/formatsettings.h"

#include <gtest/gtest.h>

namespace {

// Sets the decimal separator for one scope and restores the saved settings on leaving it, also
// when a fatal assertion returns early. The settings are process-wide, so the guard must live as
// long as the code that formats or compares numbers.
class DecimalSeparator {
public:
    explicit DecimalSeparator(QChar sep) : m_saved(win::FormatSettings::current())
    {
        win::FormatSettings fs = m_saved;
        fs.decimalSeparator = sep;
        // The thousand separator moves along so that it never equals the decimal separator.
        fs.thousandSeparator = sep == QLatin1Char('.') ? QLatin1Char(',') : QChar(0x00A0);
        win::FormatSettings::setCurrent(fs);
    }
    ~DecimalSeparator() { win::FormatSettings::setCurrent(m_saved); }

private:
    win::FormatSettings m_saved;
};

TEST(ComputedVat, RoundingInExtendedPrecisionHalfToEven)
{
    // Percent times units gives hundredths directly: 25 x 10.00 is 250. Exact halves go to the
    // even figure, so 12.5 becomes 12 and 37.5 becomes 38. As a binary number 0.10 is slightly too
    // large and 0.30 slightly too small; extended precision keeps that, so 2.5 rounds up to 3 and
    // 7.5 down to 7. Plain double products would land on the halves and give 2 and 8.
    struct Case {
        double rate, amount;
        int vat;
    } cases[] = {
        {25, 10.00, 250}, {25, 0.50, 12},   {25, 1.50, 38}, {25, 0.10, 3}, {25, 0.30, 7},
        {12, 100, 1200},  {25, -0.50, -12}, {0, 99, 0},     {6, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TComputedVat::roundedVat(c.rate, c.amount), c.vat) << c.rate << " x " << c.amount;
    EXPECT_THROW(TComputedVat::roundedVat(25, 1e9), std::exception); // beyond a 32-bit figure
}

TEST(ComputedVat, UnitsTextUnderBothSeparators)
{
    // Trailing zeros are dropped, and the separator with them when nothing follows. A negative
    // amount below one unit keeps its sign, as in -5 to "-0.05".
    const struct {
        int hundredths;
        const char *point;
    } cases[] = {{12345, "123.45"}, {12340, "123.4"}, {12300, "123"},    {-5, "-0.05"},
                 {0, "0"},          {250, "2.5"},     {-12340, "-123.4"}};
    for (QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        DecimalSeparator guard(sep);
        for (const auto &c : cases)
            EXPECT_EQ(TComputedVat::unitsText(c.hundredths),
                      QString::fromLatin1(c.point).replace(QLatin1Char('.'), sep));
    }
}

// A head with the rates 25, 12, 6, 0 of VAT codes 1 to 4.
FakeRecord head(const QString &freightCode, double freight, double fee, double documentVat)
{
    FakeRecord h;
    h.setNumber(52, 25);
    h.setNumber(53, 12);
    h.setNumber(54, 6);
    h.setNumber(55, 0);
    h.set(57, freightCode);
    h.setNumber(56, freight);
    h.setNumber(58, fee);
    h.setNumber(99, documentVat);
    return h;
}

// The code is passed as text so that a row can have an empty or unreadable VAT code.
FakeRecord rowOf(double amount, const QString &code)
{
    FakeRecord r;
    r.setNumber(9, amount);
    r.set(16, code);
    return r;
}

// The marker keeps an absent element apart from one that is present but empty.
QString childText(const xml::XmlNode &n, const char *name)
{
    const xml::XmlNode c = n.firstChildElement(QString::fromLatin1(name));
    return c.isNull() ? QStringLiteral("<none>") : c.text();
}

struct Doc {
    xml::XmlDocument doc;
    xml::XmlNode headEl;
    QList<xml::XmlNode> rows;
};

// Runs the three steps in the order they depend on: the head supplies the rates, each row is
// computed with them and adds to the sums, and the closing step writes the totals and adjusts the
// last row.
Doc build(const FakeRecord &h, const QList<FakeRecord> &rows)
{
    Doc d;
    d.headEl = d.doc.createElement(QStringLiteral("atOrder"));
    d.doc.setDocumentElement(d.headEl);
    TComputedVat vat;
    vat.headStep(h);
    for (const FakeRecord &r : rows) {
        xml::XmlNode row = d.doc.createElement(QStringLiteral("row"));
        vat.rowStep(d.doc, row, r);
        d.headEl.appendChild(row);
        d.rows << row;
    }
    // With no rows a null node is passed, so the closing step must cope with having nothing to
    // adjust.
    vat.closingStep(d.doc, d.headEl, d.rows.isEmpty() ? xml::XmlNode() : d.rows.last());
    return d;
}

TEST(ComputedVat, DocumentFiguresUnderBothSeparators)
{
    // The difference is the computed total minus the document's VAT. Rows of 100 and 200 at 25 %
    // give 2500 + 5000 = 7500 against 7501, so the difference is -1 and the last row becomes 4999,
    // with 5000 kept as the figure before adjustment. The float element stays at 50. In the first
    // case freight of 100 at 12 % gives 1200 and the fee of 20 at 25 % gives 500.
    struct Case {
        const char *what;
        FakeRecord head;
        QList<FakeRecord> rows;
        // cargo, fee, row sum, row sum float, total, total float, diff
        QStringList headFigures;
        QStringList rowVat;   // per row: OOI_ROW_CALCULATED_VAT after the closing step
        QStringList rowFloat; // per row: OOI_ROW_CALCULATED_VAT_FLOAT
        QString before;       // last row's BEFORE_ADJUSTMENT, "<none>" when absent
    } cases[] = {
        {"freight at code 2, fee at code 1",
         head(QStringLiteral("2"), 100, 20, 17),
         {},
         {"1200", "500", "0", "0", "1700", "17", "0"},
         {},
         {},
         "<none>"},
        {"no freight code: fee untaxed",
         head(QString(), 100, 20, 2.5),
         {rowOf(10, QStringLiteral("1"))},
         {"0", "0", "250", "2.5", "250", "2.5", "0"},
         {"250"},
         {"2.5"},
         "<none>"},
        {"difference lands on the last row",
         head(QString(), 0, 0, 75.01),
         {rowOf(100, QStringLiteral("1")), rowOf(200, QStringLiteral("1"))},
         {"0", "0", "7500", "75", "7500", "75", "-1"},
         {"2500", "4999"},
         {"25", "50"},
         "5000"},
        {"a last row without VAT takes no difference",
         head(QString(), 0, 0, 24.97),
         {rowOf(100, QStringLiteral("1")), rowOf(5, QString())},
         {"0", "0", "2500", "25", "2500", "25", "3"},
         {"2500", "0"},
         {"25", "0"},
         "<none>"},
        {"codes 0 and 5 carry no VAT",
         head(QString(), 0, 0, 0),
         {rowOf(100, QStringLiteral("0")), rowOf(100, QStringLiteral("5"))},
         {"0", "0", "0", "0", "0", "0", "0"},
         {"0", "0"},
         {"0", "0"},
         "<none>"},
        {"extended precision: 0.10 and 0.30 at 25 %",
         head(QString(), 0, 0, 0.1),
         {rowOf(0.10, QStringLiteral("1")), rowOf(0.30, QStringLiteral("1"))},
         {"0", "0", "10", "0.1", "10", "0.1", "0"},
         {"3", "7"},
         {"0.03", "0.07"},
         "<none>"},
    };
    // Must stay in the order of headFigures, since both are read with the same index.
    const char *headNames[] = {"OOI_HEAD_CARGO_CALCULATED_VAT",   "OOI_HEAD_DISPATCH_FEE_CALCULATED_VAT",
                               "OOI_HEAD_SUM_ROW_CALCULATED_VAT", "OOI_HEAD_SUM_ROW_CALCULATED_VAT_FLOAT",
                               "OOI_HEAD_SUM_CALCULATED_VAT",     "OOI_HEAD_SUM_CALCULATED_VAT_FLOAT",
                               "OOI_HEAD_SUM_CALCULATED_VAT_DIFF"};
    for (QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        DecimalSeparator guard(sep);
        for (const Case &c : cases) {
            // Built inside the guard because the float elements are formatted with the separator
            // in force at that moment.
            const Doc d = build(c.head, c.rows);
            for (int i = 0; i < 7; ++i)
                EXPECT_EQ(childText(d.headEl, headNames[i]),
                          QString(c.headFigures.at(i)).replace(QLatin1Char('.'), sep))
                    << c.what << " " << headNames[i];
            // Fatal, because the loop below indexes the expected lists by row.
            ASSERT_EQ(d.rows.size(), c.rowVat.size()) << c.what;
            for (int i = 0; i < d.rows.size(); ++i) {
                EXPECT_EQ(childText(d.rows[i], "OOI_ROW_CALCULATED_VAT"), c.rowVat.at(i)) << c.what << " row " << i;
                EXPECT_EQ(childText(d.rows[i], "OOI_ROW_CALCULATED_VAT_FLOAT"),
                          QString(c.rowFloat.at(i)).replace(QLatin1Char('.'), sep))
                    << c.what << " row " << i;
            }
            // The list has no last element when the document has no rows.
            if (!d.rows.isEmpty()) {
                EXPECT_EQ(childText(d.rows.last(), "OOI_ROW_CALCULATED_VAT_BEFORE_ADJUSTMENT"), c.before) << c.what;
            }
        }
    }
}

TEST(ComputedVat, ElementOrderAndBadVatCode)
{
    // The head elements follow the rows because the closing step appends them last, and readers of
    // the document get them in this fixed order.
    const Doc d = build(head(QString(), 0, 0, 0), {rowOf(10, QStringLiteral("1"))});
    QStringList names;
    for (int i = 0; i < d.headEl.childCount(); ++i)
        names << d.headEl.child(i).nodeName();
    EXPECT_EQ(
        names,
        (QStringList{
            QStringLiteral("row"), QStringLiteral("OOI_HEAD_CARGO_CALCULATED_VAT"),
            QStringLiteral("OOI_HEAD_DISPATCH_FEE_CALCULATED_VAT"), QStringLiteral("OOI_HEAD_SUM_ROW_CALCULATED_VAT"),
            QStringLiteral("OOI_HEAD_SUM_ROW_CALCULATED_VAT_FLOAT"), QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT"),
            QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT_FLOAT"), QStringLiteral("OOI_HEAD_SUM_CALCULATED_VAT_DIFF")}));
    // A VAT code that is no integer fails the builder.
    EXPECT_THROW(build(head(QString(), 0, 0, 0), {rowOf(10, QStringLiteral("x"))}), std::exception);
}

} // namespace
