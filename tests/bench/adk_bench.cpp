// The simulated ERP under load: order heads with five rows each added
// through libadk.so, then every order found again by its number.
#include "platform/adk/adkexports.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Measures adding and finding orders by calling the functions of libadk.so directly, through
// pointers bound on first use. Both benchmarks create an empty company, open it and fill in the
// customer and articles that the orders refer to. Adding is timed on a new company in each
// iteration, while finding repeats its searches on one filled beforehand. An error from an ERP
// call that is checked ends the process, so no figures come from a failed run.
struct Api {
// The same export list is expanded here and again in api(), so a function added to it gets both
// its member and its binding.
#define KVL_ADK_MEMBER(name, decorated, type) type name = nullptr;
    KVL_ADK_EXPORTS(KVL_ADK_MEMBER)
#undef KVL_ADK_MEMBER
};

const Api &api()
{
    // Bound once, on the first call. The library is never closed, so the pointers stay valid until
    // the process ends.
    static const Api a = [] {
        Api r;
        void *h = dlopen((std::string(KVL_TEST_BIN_DIR) + "/libadk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::exit(1);
        }
#define KVL_ADK_BIND(name, decorated, type) r.name = reinterpret_cast<type>(dlsym(h, #name));
        KVL_ADK_EXPORTS(KVL_ADK_BIND)
#undef KVL_ADK_BIND
        return r;
    }();
    return a;
}

constexpr int kOrder = 2, kOrderrader = 3, kKunder = 0, kArtiklar = 1;

std::string freshCompany()
{
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs apart. Within one run the path is the same every
    // time, so a company must be closed before the next is created.
    const fs::path dir = fs::temp_directory_path() / ("adk_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "Ftg.ini") << "[Company]\r\nName=Bench\r\n";
    return dir.string();
}

void check(const AdkErrorRec &e, const char *what)
{
    if (e.lRc != 0) {
        std::fprintf(stderr, "%s: ERP error %d\n", what, e.lRc);
        std::exit(1);
    }
}

// Must run before addOrders, whose heads name K1 and whose rows name A1 to A5.
void setUpRegisters()
{
    void *c = api().AdkCreateData(kKunder);
    api().AdkSetStr(c, 0, "K1");
    check(api().AdkAdd(c), "customer");
    api().AdkDeleteStruct(c);
    for (int i = 1; i <= 5; ++i) {
        void *a = api().AdkCreateData(kArtiklar);
        api().AdkSetStr(a, 0, ("A" + std::to_string(i)).c_str());
        check(api().AdkAdd(a), "article");
        api().AdkDeleteStruct(a);
    }
}

void addOrders(int count)
{
    for (int n = 0; n < count; ++n) {
        void *head = api().AdkCreateData(kOrder);
        api().AdkSetStr(head, 14, "K1");
        void *rows = api().AdkCreateDataRow(kOrderrader, 5);
        // Row 2, for example, gets article A3, the value 3 in field 2 and 10.5 in field 6.
        for (int i = 0; i < 5; ++i) {
            void *row = api().AdkGetDataRow(rows, i);
            api().AdkSetStr(row, 0, ("A" + std::to_string(i + 1)).c_str());
            api().AdkSetDouble(row, 2, i + 1);
            api().AdkSetDouble(row, 6, 10.5);
        }
        api().AdkSetData(head, 103, rows);
        // Must agree with the number of rows created above.
        api().AdkSetDouble(head, 104, 5);
        check(api().AdkAdd(head), "order");
        api().AdkDeleteStruct(rows);
        api().AdkDeleteStruct(head);
    }
}

// Searches for the numbers 1 to count, although addOrders sets none: it relies on a new company
// numbering its orders from 1. A gap would end the run in check.
void findOrders(int count, bool fetchRows)
{
    void *d = api().AdkCreateData(kOrder);
    api().AdkSetSortOrder(d, 9); // asOrderNr
    for (int n = 1; n <= count; ++n) {
        api().AdkSetDouble(d, 0, n);
        check(api().AdkFindEx(d, fetchRows ? 1 : 0), "find");
        if (fetchRows) {
            void *row = nullptr;
            // Index 4 is the last of the five rows, counted from 0.
            check(api().AdkGetData(d, 103, 4, &row), "row");
        }
    }
    api().AdkDeleteStruct(d);
}

void BM_AddOrders(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Creating, filling and removing the company is kept out of the time, so only addOrders is
        // measured.
        state.PauseTiming();
        const std::string company = freshCompany();
        check(api().AdkOpen("", company.c_str()), "open");
        setUpRegisters();
        state.ResumeTiming();
        addOrders(count);
        state.PauseTiming();
        api().AdkClose();
        std::filesystem::remove_all(company);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_FindOrders(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const bool rows = state.range(1) != 0;
    const std::string company = freshCompany();
    check(api().AdkOpen("", company.c_str()), "open");
    setUpRegisters();
    addOrders(count);
    // Searching adds nothing to the company, so one set-up before the loop serves every iteration.
    for (auto _ : state)
        findOrders(count, rows);
    state.SetItemsProcessed(state.iterations() * count);
    api().AdkClose();
    std::filesystem::remove_all(company);
}

} // namespace

// One iteration already adds 10000 orders with 50000 rows, so the library is not left to choose a
// number of repeats.
BENCHMARK(BM_AddOrders)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
// The second argument turns row fetching on, so the difference between the two results is the cost
// of the rows.
BENCHMARK(BM_FindOrders)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);
