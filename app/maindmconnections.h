#pragma once
// The connections of the main data module: the ERP company with its table
// datasets, the company database over SQL and the time-reporting database.
#include "erp/adktypes.h"

#include <QString>
#include <functional>
#include <vector>

class TAdkDataSet;

// What happens when an ERP table of openADK fails to open.
enum class TOpenFailure {
    ReportAndRaise, // report the name as an error line, raise
    ReportAndGoOn,  // report the name as an error line, go on
    Raise,          // raise without a report
};

struct TAdkDataSetEntry {
    TAdkDataSet *dataSet = nullptr;
    QString reportName;
    TOpenFailure onFailure = TOpenFailure::Raise;
};

// Opens the entries in order with the failure classes of each; open returns
// false or raises when a dataset cannot be opened, available tells whether
// the company has the table (an unavailable one is left closed silently),
// report gets the error lines.
void OpenAdkDataSets(const std::vector<TAdkDataSetEntry> &entries, const std::function<bool(TAdkDataSet &)> &available,
                     const std::function<void(TAdkDataSet &)> &open,
                     const std::function<void(const QString &)> &report);
