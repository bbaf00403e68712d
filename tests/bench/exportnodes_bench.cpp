// Costs of the export node builders: the field-element mapping with the
// logged-retry guard and the computed VAT, for documents of many rows.
#include "export/computedvat.h"
#include "export/exportrecord.h"
#include "export/fieldelements.h"

#include <benchmark/benchmark.h>

namespace {

// A record with fixed answers for any field index, so no ERP is needed and every row costs the
// same work. Field 16 reads "1" as text and field 52 reads 25.0 as a number; other numbers follow
// the index, so field 6 gives 16.5.
class Record : public TExportRecord {
public:
    QString text(int i) const override { return i == 16 ? QStringLiteral("1") : QStringLiteral("värde %1").arg(i); }
    double number(int i) const override { return i == 52 ? 25.0 : 10.5 + i; }
    int integer(int) const override { return 1; }
    TDateTime date(int) const override { return 45000; }
};

QList<TConstantsTable::Row> rows(int fields)
{
    QList<TConstantsTable::Row> out;
    for (int i = 0; i < fields; ++i)
        out.append({QStringLiteral("atOrderRader"), QString(), i, QStringLiteral("OOI_ROW_FIELD_%1").arg(i)});
    return out;
}

// One order of state.range(0) rows of 40 fields each, with its VAT.
void BM_OrderRowsWithVat(benchmark::State &state)
{
    // The field list is built once, outside the measured loop.
    const QList<TConstantsTable::Row> fields = rows(40);
    const Record rec;
    for (auto _ : state) {
        xml::XmlDocument doc;
        xml::XmlNode head = doc.createElement(QStringLiteral("atOrder"));
        doc.setDocumentElement(head);
        MapFieldElements(doc, head, QStringLiteral("atOrder"), fields, rec, TFieldCreate::NamedFailure,
                         TFieldText::LoggedRetry);
        xml::XmlNode rowsEl = head.addChild(QStringLiteral("rows"));
        TComputedVat vat;
        // The order matters: the head step comes before any row, a row step follows the mapping of
        // that row's fields, and the closing step comes last because it is given the final row.
        vat.headStep(rec);
        xml::XmlNode last;
        for (int r = 0; r < state.range(0); ++r) {
            xml::XmlNode row = doc.createElement(QStringLiteral("row"));
            MapFieldElements(doc, row, QStringLiteral("atOrderRader"), fields, rec, TFieldCreate::Unguarded,
                             TFieldText::LoggedRetry);
            vat.rowStep(doc, row, rec);
            rowsEl.appendChild(row);
            last = row;
        }
        vat.closingStep(doc, head, last);
        benchmark::DoNotOptimize(vat.rowVatSum());
    }
    // Counting rows, not orders, makes the two sizes comparable: a similar rate at 100 and 5000
    // rows means the cost grows in step with the rows.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrderRowsWithVat)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
