// Key tables of the import: registering a file's keys and looking each one
// up again (the checks register once, the imports look up many times).
#include "import/keyhelperdm.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"

#include <benchmark/benchmark.h>

namespace {

// Each iteration builds a fresh table, so its creation and destruction are timed along with n
// registrations and n lookups.
void BM_RegisterAndLocate(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        TClientDataSet t;
        keytable::CreateKeyTable(t, QStringLiteral("i1"));
        for (int i = 0; i < n; ++i)
            keytable::Register(t, QStringLiteral("Kund-%1").arg(i), QString());
        // Keys were registered as Kund-0 and are sought as KUND-0, so a hit depends on matching
        // that ignores case.
        int found = 0;
        for (int i = 0; i < n; ++i)
            found += keytable::Locate(t, QStringLiteral("KUND-%1").arg(i));
        benchmark::DoNotOptimize(found);
    }
    // One item is a registration plus its lookup: two iterations at n = 1000 count as 2000 items.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegisterAndLocate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same pattern through the key store, again with differing case. The key type comes first when
// adding but last when finding.
void BM_KnownKeys(benchmark::State &state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        TKeyHelperDM store;
        for (int i = 0; i < n; ++i)
            store.AddKnownKey(TKnownKey_Supplier, QStringLiteral("Lev-%1").arg(i), QString());
        int found = 0;
        for (int i = 0; i < n; ++i)
            found += store.FindKnownKey(QStringLiteral("LEV-%1").arg(i), TKnownKey_Supplier);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KnownKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
