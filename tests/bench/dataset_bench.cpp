// The in-memory table at the size of a whole ERP table: 100,000 rows of 50
// fields (30 texts, 10 whole numbers, 10 decimals).
#include "foundation/datasetie.h"
#include "platform/dataset/clientdataset.h"

#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;
// The fields are found by position: texts at 0 to 29, whole numbers at 30 to 39, decimals at 40 to
// 49. makeTable must add them in this order, since appendRows and BM_ScanTyped compute their
// offsets from these counts.
constexpr int kTexts = 30, kInts = 10, kFloats = 10;

std::unique_ptr<TClientDataSet> makeTable()
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("Bench"));
    for (int i = 0; i < kTexts; ++i)
        ds->AddField(QStringLiteral("T%1").arg(i), ftString, 40);
    for (int i = 0; i < kInts; ++i)
        ds->AddField(QStringLiteral("I%1").arg(i), ftInteger);
    for (int i = 0; i < kFloats; ++i)
        ds->AddField(QStringLiteral("F%1").arg(i), ftFloat);
    ds->CreateDataSet();
    return ds;
}

// A few distinct texts, shared as the ERP binding shares repeated values.
const QStringList &texts()
{
    // The list is built once. QString shares its data on copying, so handing out an entry does not
    // copy its characters.
    static const QStringList t = [] {
        QStringList l;
        for (int i = 0; i < 97; ++i)
            l << QStringLiteral("Värde %1 Åsa Öberg").arg(i);
        return l;
    }();
    return t;
}

void appendRows(TClientDataSet &ds, int rows)
{
    // The field pointers are collected once, which keeps the lookup by position out of the row
    // loop that BM_Append times.
    std::vector<TField *> f;
    for (int i = 0; i < ds.FieldCount(); ++i)
        f.push_back(ds.Fields(i));
    const QStringList &t = texts();
    ds.DisableControls();
    for (int r = 0; r < rows; ++r) {
        ds.Append();
        // Each column is shifted by one text against its neighbour, and the remainder keeps the
        // index inside the list: row 100, field T5 takes entry 105 % 97 = 8.
        for (int i = 0; i < kTexts; ++i)
            f[size_t(i)]->SetAsString(t.at((r + i) % t.size()));
        // Row 2 gives field I3 the value 2 * 31 + 3 = 65. The largest, 99999 * 31 + 9 = 3099978,
        // fits easily in an int.
        for (int i = 0; i < kInts; ++i)
            f[size_t(kTexts + i)]->SetAsInteger(r * 31 + i);
        for (int i = 0; i < kFloats; ++i)
            f[size_t(kTexts + kInts + i)]->SetAsFloat(r * 0.25 + i);
        ds.Post();
    }
    ds.EnableControls();
}

// One table is shared by the scan, index and save benches, and whichever runs first fills it
// before its own loop. They must leave its rows and order as they found them, or the later results
// change.
TClientDataSet &filledTable()
{
    static std::unique_ptr<TClientDataSet> ds = [] {
        auto t = makeTable();
        appendRows(*t, kRows);
        return t;
    }();
    return *ds;
}

void BM_Append(benchmark::State &state)
{
    // Creating the table and freeing it happen with the clock stopped, so the time covers
    // appendRows and the record count alone.
    for (auto _ : state) {
        state.PauseTiming();
        auto ds = makeTable();
        state.ResumeTiming();
        appendRows(*ds, kRows);
        benchmark::DoNotOptimize(ds->RecordCount());
        state.PauseTiming();
        ds.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond);

void BM_ScanTyped(benchmark::State &state)
{
    TClientDataSet &ds = filledTable();
    for (auto _ : state) {
        // The sums go to DoNotOptimize below, so the compiler cannot drop the reads. The whole
        // numbers of one pass add up to about 1.55 million million, which needs 64 bits.
        qint64 ints = 0;
        double floats = 0;
        qsizetype chars = 0;
        ds.First();
        while (!ds.Eof()) {
            for (int i = 0; i < kTexts; ++i)
                chars += ds.Fields(i)->AsString().size();
            for (int i = 0; i < kInts; ++i)
                ints += ds.Fields(kTexts + i)->AsInteger();
            for (int i = 0; i < kFloats; ++i)
                floats += ds.Fields(kTexts + kInts + i)->AsFloat();
            ds.Next();
        }
        benchmark::DoNotOptimize(ints);
        benchmark::DoNotOptimize(floats);
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ScanTyped)->Unit(benchmark::kMillisecond);

// Here the 20 number fields are read as text too, so the gap to BM_ScanTyped shows what reading
// them as text costs instead of by type.
void BM_ScanText(benchmark::State &state)
{
    TClientDataSet &ds = filledTable();
    for (auto _ : state) {
        qsizetype chars = 0;
        ds.First();
        while (!ds.Eof()) {
            for (int i = 0; i < ds.FieldCount(); ++i)
                chars += ds.Fields(i)->AsString().size();
            ds.Next();
        }
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ScanText)->Unit(benchmark::kMillisecond);

void BM_IndexOnText(benchmark::State &state)
{
    TClientDataSet &ds = filledTable();
    for (auto _ : state) {
        // T3 has only 97 different values, so about 1,030 rows share each one and I0, which is r *
        // 31 and unique, decides the order among them.
        ds.SetIndexFieldNames(QStringLiteral("T3;I0"));
        ds.First();
        // Resetting the names inside the loop makes the next round set the index afresh, and
        // leaves the shared table without it for the other benches.
        ds.SetIndexFieldNames(QString());
    }
}
BENCHMARK(BM_IndexOnText)->Unit(benchmark::kMillisecond);

void BM_LocateByUniqueKey(benchmark::State &state)
{
    // This bench needs a table of its own: T0 in filledTable repeats its 97 texts, while the
    // unique index here needs a different key in every row.
    static std::unique_ptr<TClientDataSet> ds = [] {
        auto t = makeTable();
        t->AddIndex(QStringLiteral("key"), QStringLiteral("T0"), ixUnique | ixCaseInsensitive);
        t->DisableControls();
        for (int r = 0; r < kRows; ++r) {
            t->Append();
            t->Fields(0)->SetAsString(QStringLiteral("KEY-%1").arg(r));
            t->Post();
        }
        t->EnableControls();
        return t;
    }();
    int r = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 100000, so the steps reach every row once before any repeats,
        // in scattered order: 7919, 15838 and so on to 95028, then 2947.
        r = (r + 7919) % kRows;
        // The keys were stored as KEY-n and are sought as key-n, so a match depends on the search
        // ignoring case, as the index does.
        benchmark::DoNotOptimize(ds->Locate(QStringLiteral("T0"), QStringLiteral("key-%1").arg(r), loCaseInsensitive));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateByUniqueKey)->Unit(benchmark::kMicrosecond);

void BM_SaveToFile(benchmark::State &state)
{
    TClientDataSet &ds = filledTable();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/bench.txt");
    for (auto _ : state)
        SaveDataSetToFile(ds, path, QLatin1Char(';'), true);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

namespace {

// A settings save: 30 one-record tables of 30 fields into one INI file,
// every key written to the file at once.
void BM_SaveSettingsSections(benchmark::State &state)
{
    TClientDataSet ds(QStringLiteral("Prefs"));
    for (int i = 0; i < 30; ++i)
        ds.AddField(QStringLiteral("SETTING_%1").arg(i), i % 2 ? ftInteger : ftString, 255);
    ds.CreateDataSet();
    ds.Append();
    // The odd fields are whole numbers set from text, which works because the text is only digits:
    // field 3 gets 33.
    for (int i = 0; i < 30; ++i)
        ds.Fields(i)->SetAsString(QString::number(i * 11));
    ds.Post();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Kvarnlink.ini");
    for (auto _ : state) {
        // The same record goes to section0 to section29, 900 keys a round. The file is kept
        // between rounds, so later rounds meet sections that already exist.
        for (int s = 0; s < 30; ++s)
            SaveDataSetToIni(ds, path, QStringLiteral("section%1").arg(s));
    }
}
BENCHMARK(BM_SaveSettingsSections)->Unit(benchmark::kMillisecond);

} // namespace
