#pragma once
// The outcome of a run, turned into the program's exit code:
// 1 when the settings could not be loaded, a script did not compile or ended
// with an unhandled error, or set-up failed; 2 when the run reached its end
// but reported errors on the way; 0 otherwise. It also counts the files the
// run imported, exported and archived as faulty, for the summary line that
// ends a command-line run.
#include <QString>

namespace RunStatus {

void markFailed();
void markErrorsReported();
int exitCode();
void reset();

// What the run ran ("import/default_import.pas", "setup"); empty: nothing.
void setWhat(const QString &what);
void countImported();
void countExported();
void countFaulty();
// "Kvarnlink: <what>: importerade filer N, exporterade filer N, felaktiga
// filer N, slutkod C".
QString summaryLine();

} // namespace RunStatus
