// The ';'-delimited table reader: any lines load into a table of every field
// type or raise an error the loader declares; one value formatted for the
// file splits back to itself.
#include "fuzztarget.h"

#include "foundation/datasetie.h"
#include "platform/dataset/clientdataset.h"

#include <QStringList>
#include <exception>
#include <memory>

namespace {

std::unique_ptr<TClientDataSet> table()
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("Fuzz"));
    ds->AddField("NAMN", ftString, 20);
    ds->AddField("ANTAL", ftInteger);
    ds->AddField("LITEN", ftSmallint);
    ds->AddField("LOPNR", ftLargeint);
    ds->AddField("PRIS", ftFloat);
    ds->AddField("BELOPP", ftCurrency);
    ds->AddField("AKTIV", ftBoolean);
    ds->AddField("DATUM", ftDate);
    ds->AddField("TID", ftTime);
    ds->AddField("ANDRAD", ftDateTime);
    ds->AddField("TEXT", ftMemo);
    ds->CreateDataSet();
    return ds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString value = line.left(200);
        if (SplitDelimitedRecord(FormatDelimitedValue(value, QLatin1Char(';')), QLatin1Char(';')) != QStringList{value})
            fuzzFailure("a formatted value does not split back to itself");
    }
    for (bool header : {false, true}) {
        auto ds = table();
        try {
            LoadDataSetFromStrings(*ds, lines, QLatin1Char(';'), header);
        } catch (const std::exception &) {
            continue; // a value a field cannot take: the loader raises
        }
        QStringList saved;
        SaveDataSetToStrings(*ds, saved, QLatin1Char(';'), true);
        auto again = table();
        try {
            LoadDataSetFromStrings(*again, saved, QLatin1Char(';'), true);
        } catch (const std::exception &) {
            fuzzFailure("a saved table does not load again");
        }
        if (again->RecordCount() != ds->RecordCount())
            fuzzFailure("a saved table loads with another record count");
    }
    return 0;
}
