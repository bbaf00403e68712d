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

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

// A fresh folder `root` with the environment pointing into it (never the
// user's folders), the application object, the captured formats, an ERP
// installation and a company with the demo data; returns the company folder.
inline QString makeDemoCompany(const QString &root, char *programName)
{
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const QString registry = root + QStringLiteral("/registry.ini");
    const QString install = root + QStringLiteral("/inst");
    const QString company = root + QStringLiteral("/company");
    qputenv("KVARNLINK_REGISTRY", QFile::encodeName(registry));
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

// The orders of `numbers` exported with that file mode; the milliseconds taken.
inline double exportOrders(TDMExport &ex, TMainDM &dm, const QStringList &numbers, int mode)
{
    TClientDataSet *prefs = dm.CDSExportOrderPrefs;
    prefs->Edit();
    prefs->FieldByName(QStringLiteral("ORDER_FILE_MANAGEMENT_TYPE"))->SetAsInteger(mode);
    prefs->Post();
    TClientDataSet &sel = *ex.CDSOrderUrval;
    sel.EmptyDataSet();
    for (const QString &nr : numbers) {
        sel.Append();
        sel.Fields(0)->SetAsString(nr);
        sel.Post();
    }
    QElapsedTimer t;
    t.start();
    ex.ExportOrders(sel);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace bench
