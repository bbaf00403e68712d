#pragma once
// What the benches over a company of the simulated ERP share: ending on a
// failure, starting erpsim, and a main data module connected to a company.
#include "app/maindm.h"
#include "erp/adklib.h"
#include "platform/dataset/clientdataset.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <exception>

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
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVARNLINK_REGISTRY"), registry);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KVL_TEST_BIN_DIR) + QStringLiteral("/erpsim"), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// Loads what settings there are and connects `dm` to the company folder.
inline void connectCompany(TMainDM &dm, const QString &company)
{
    try {
        dm.loadSettings();
    } catch (const std::exception &) {
        // Without a constants table the rows the bench adds are all there is.
    }
    dm.InstallningarCDS->Edit();
    dm.InstallningarCDS->FieldByName(QStringLiteral("SPCSPathSRC"))->SetAsString(company);
    dm.InstallningarCDS->Post();
    dm.connectSPCS();
    dm.openADK();
    dm.connectODBC();
}

} // namespace bench
