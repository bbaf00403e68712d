#pragma once
// A main data module on a company of the simulated ERP, for the tests, the
// benchmarks and the fuzz targets alike: no test framework here.
#include "erpsimrun.h"

#include <QString>

class TMainDM;

namespace kvltest {

// Loads what settings there are (a missing constants table is no error:
// the caller adds the rows it needs) and connects `dm` to the company
// folder: the ERP library, its tables and the company database.
void connectCompany(TMainDM &dm, const QString &company);

// Closes what connectCompany opened.
void disconnectCompany(TMainDM &dm);

} // namespace kvltest
