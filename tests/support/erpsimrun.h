#pragma once
// Runs erpsim, the simulated ERP's tool, for the tests, the benchmarks and
// the fuzz targets: the one runner they share (Qt Core only).
#include <QString>
#include <QStringList>

namespace kvltest {

struct ErpSimRun {
    int exitCode = -1; // -1: it could not run, or did not end normally in time
    QString out;
    QString err;
};

// `erpsim` run with the arguments on the installation of `registry`, with
// what it wrote.
ErpSimRun runErpSimCapturing(const QString &erpsim, const QStringList &args, const QString &registry,
                             int timeoutMs = 120000);

// The exit code of the run above.
int runErpSim(const QString &erpsim, const QStringList &args, const QString &registry, int timeoutMs = 120000);

} // namespace kvltest
