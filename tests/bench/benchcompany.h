#pragma once
// What the benches over a company of the simulated ERP share: ending on a
// failure, starting erpsim, and a main data module connected to a company.
#include "maindmcompany.h"

#include "app/maindm.h"
#include "export/dmexport.h"
#include "erp/adklib.h"
#include "platform/adkcatalog/adkcatalog.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/formatsettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

[[noreturn]] inline void fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

inline void check(const AdkErrorRec &e, const char *what)
{
    if (e.lRc != 0)
        fail(QStringLiteral("%1: ERP error %2").arg(QLatin1String(what)).arg(e.lRc));
}

// The exit code of erpsim on the installation of `registry`; -1 when it
// did not end normally.
inline int erpsim(const QString &registry, const QStringList &args)
{
    return kvltest::runErpSim(QStringLiteral(KVL_TEST_BIN_DIR) + QStringLiteral("/erpsim"), args, registry);
}

// Loads what settings there are and connects `dm` to the company folder
// (kvltest::disconnectCompany closes it).
using kvltest::connectCompany;

// The environment of a bench under `root` pointing into it (never the
// user's folders), the application object and the captured formats.
inline void useBenchEnvironment(const QString &root, char *programName)
{
    qputenv("KVARNLINK_REGISTRY", QFile::encodeName(root + QStringLiteral("/registry.ini")));
    for (const char *var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = root + QLatin1Char('/') + QLatin1String(var);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(var, QFile::encodeName(dir));
    }
    qputenv("KVARNLINK_LOCALE", "sv_SE");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char *argv[] = {programName, nullptr};
    // Left alive to the end: destroyed at exit it would run after Qt's SQL
    // globals are gone.
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
    win::FormatSettings::capture();
}

// A fresh folder `root` with the bench's environment, an ERP installation
// and a company with the demo data; returns the company folder.
inline QString makeDemoCompany(const QString &root, char *programName)
{
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QString registry = root + QStringLiteral("/registry.ini");
    const QString install = root + QStringLiteral("/inst");
    const QString company = root + QStringLiteral("/company");
    useBenchEnvironment(root, programName);
    if (erpsim(registry, {QStringLiteral("install"), install}) != 0
        || erpsim(registry,
                  {QStringLiteral("company"), company, QStringLiteral("Bench AB"), QStringLiteral("--demo"),
                   QStringLiteral("--install"), install})
            != 0)
        fail(QStringLiteral("erpsim could not make the company"));
    return company;
}

// The peak resident memory of this process since the last resetPeak(), in MiB.
inline double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Orders the benches export: `count` orders of five rows for the demo's
// customer K1001, written straight through the ERP library. Their rows take
// the demo's five articles, or with `distinctArticles` > 0 as many articles
// of their own in turn (see addArticles), counting rows from the order
// `first` on.
constexpr int kOrderRows = 5;
inline void addOrders(int count, int distinctArticles = 0, int first = 0)
{
    static const char *const articles[kOrderRows] = {"A100", "A200", "A300", "A400", "A500"};
    const int orderId = adkcat::tableInfo(adkcat::atOrder)->adkId;
    const int rowId = adkcat::tableInfo(adkcat::atOrderrader)->adkId;
    for (int i = 0; i < count; ++i) {
        TAdkData head = AdkCreateData(orderId);
        check(AdkSetStr(head, 14, "K1001"), "customer");
        check(AdkSetStr(head, 15, "Bergstr\xf6m Bygg AB"), "name");
        check(AdkSetStr(head, 27, "B\xe4nk " + QByteArray::number(i)), "reference");
        check(AdkSetStr(head, 28, "PO-" + QByteArray::number(i)), "your reference");
        TAdkData rows = AdkCreateDataRow(rowId, kOrderRows);
        for (int r = 0; r < kOrderRows; ++r) {
            const TAdkData row = AdkGetDataRow(rows, r);
            const QByteArray article =
                distinctArticles > 0 ? "D" + QByteArray::number(((first + i) * kOrderRows + r) % distinctArticles)
                                     : QByteArray(articles[r]);
            check(AdkSetStr(row, 0, article), "article");
            check(AdkSetDouble(row, 2, r + 1), "quantity");
            check(AdkSetDouble(row, 6, 10.5 * (r + 1)), "price");
            check(AdkSetStr(row, 14, "Rad " + QByteArray::number(r)), "text");
            check(AdkSetStr(row, 16, "1"), "VAT code");
        }
        check(AdkSetData(head, 103, rows), "rows");
        check(AdkSetDouble(head, 104, kOrderRows), "row count");
        check(AdkAdd(head), "add");
        AdkDeleteStruct(rows);
        AdkDeleteStruct(head);
    }
}

// Articles D0 .. D<count - 1> for addOrders' distinctArticles.
inline void addArticles(int count)
{
    const int id = adkcat::tableInfo(adkcat::atArtiklar)->adkId;
    for (int i = 0; i < count; ++i) {
        TAdkData article = AdkCreateData(id);
        check(AdkSetStr(article, 0, "D" + QByteArray::number(i)), "article number");
        check(AdkSetStr(article, 1, "Artikel " + QByteArray::number(i)), "article name");
        check(AdkAdd(article), "add article");
        AdkDeleteStruct(article);
    }
}

// The numbers addOrders gave: they follow the demo's orders 1 and 2.
inline QStringList addedOrderNumbers(int count)
{
    QStringList numbers;
    for (int i = 0; i < count; ++i)
        numbers << QString::number(3 + i);
    return numbers;
}

// A process of its own that answers the bench's requests, forked before
// anything in the bench's process opens the application or the company:
// it starts from a clean copy of the process and holds only what `serve`
// (called there, one request at a time) makes in it. It ends with the bench
// (and when the bench dies). A failed request ends it, and the bench too.
class Helper {
public:
    struct Request {
        int what, count, distinctArticles, first;
    };
    // Called in the helper; what it returns is the request's answer.
    using Serve = std::function<long(const Request &)>;

    explicit Helper(Serve serve)
    {
        int requests[2], replies[2];
        if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
            fail(QStringLiteral("the helper's pipes cannot be made"));
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0)
            fail(QStringLiteral("the helper cannot be started"));
        if (m_pid == 0) {
            ::close(requests[1]);
            ::close(replies[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            Request r{};
            while (::read(requests[0], &r, sizeof r) == sizeof r) {
                const long answer = serve(r);
                if (::write(replies[1], &answer, sizeof answer) != sizeof answer)
                    break;
            }
            std::fflush(nullptr);
            // Nothing of the bench's own (its objects, its exit handlers) runs here.
            ::_exit(0);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        m_requests = requests[1];
        m_replies = replies[0];
    }
    ~Helper()
    {
        ::close(m_requests);
        ::close(m_replies);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    long ask(const Request &r)
    {
        long answer = 0;
        if (::write(m_requests, &r, sizeof r) != sizeof r || ::read(m_replies, &answer, sizeof answer) != sizeof answer)
            fail(QStringLiteral("the helper ended before it was done"));
        return answer;
    }

    // In a helper: body run in a process of its own, forked from the
    // helper's; the peak resident memory of that process in KiB.
    static long peakOfProcess(const std::function<void()> &body)
    {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0)
            fail(QStringLiteral("the measured run cannot be started"));
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            body();
            std::fflush(nullptr);
            ::_exit(0);
        }
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail(QStringLiteral("the measured run failed"));
        return usage.ru_maxrss;
    }

private:
    pid_t m_pid = -1;
    int m_requests = -1, m_replies = -1;
};

// Orders and articles added to the bench's company by a helper, so that
// what the adding leaves in memory (the library's caches, the allocator's
// pieces) is never counted in the process that measures. The helper sets
// up the bench's environment under `root` at its first request and
// connects to the company there; made before makeDemoCompany.
class Filler {
public:
    Filler(const QString &root, char *programName)
        : m_helper([root, programName, dm = std::make_shared<std::optional<TMainDM>>()](const Helper::Request &r) {
              if (!*dm) {
                  useBenchEnvironment(root, programName);
                  dm->emplace();
                  connectCompany(**dm, root + QStringLiteral("/company"));
              }
              if (r.what == kOrders)
                  bench::addOrders(r.count, r.distinctArticles, r.first);
              else
                  bench::addArticles(r.count);
              return 0L;
          })
    {}

    // addOrders and addArticles, done by the filler.
    void addOrders(int count, int distinctArticles, int first)
    {
        m_helper.ask({kOrders, count, distinctArticles, first});
    }
    void addArticles(int count) { m_helper.ask({kArticles, count, 0, 0}); }

private:
    enum : int { kOrders, kArticles };
    Helper m_helper;
};

// Each exported order's file is named by its number (ord_<number>.xml).
inline void nameOrderFilesByNumber(TMainDM &dm)
{
    TClientDataSet *prefs = dm.CDSExportOrderPrefs;
    if (prefs->IsEmpty())
        prefs->Append();
    else
        prefs->Edit();
    prefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TMPL"))->SetAsString(QStringLiteral("ord_$ordernr.xml"));
    prefs->Post();
}

// The orders given by `select` (which fills the selection) exported with
// that file mode; the milliseconds taken.
template <typename Select>
double exportSelectedOrders(TDMExport &ex, TMainDM &dm, int mode, Select select)
{
    TClientDataSet *prefs = dm.CDSExportOrderPrefs;
    prefs->Edit();
    prefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TYPE"))->SetAsInteger(mode);
    prefs->Post();
    TClientDataSet &sel = *ex.CDSOrderUrval;
    sel.EmptyDataSet();
    const auto add = [&sel](const QString &nr) {
        sel.Append();
        sel.Fields(0)->SetAsString(nr);
        sel.Post();
    };
    select(add);
    QElapsedTimer t;
    t.start();
    ex.ExportOrders(sel);
    return double(t.nsecsElapsed()) / 1e6;
}

// The orders of `numbers` exported with that file mode; the milliseconds taken.
inline double exportOrders(TDMExport &ex, TMainDM &dm, const QStringList &numbers, int mode)
{
    return exportSelectedOrders(ex, dm, mode, [&](const auto &add) {
        for (const QString &nr : numbers)
            add(nr);
    });
}

// The first `count` orders addOrders gave (addedOrderNumbers) exported with
// that file mode, their numbers never held beside the selection.
inline double exportAddedOrders(TDMExport &ex, TMainDM &dm, int count, int mode)
{
    return exportSelectedOrders(ex, dm, mode, [&](const auto &add) {
        for (int i = 0; i < count; ++i)
            add(QString::number(3 + i));
    });
}

} // namespace bench
