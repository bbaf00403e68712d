/*
 * Keeps the outcome of a run in process-wide variables: the mark and count functions change them,
 * exitCode() and summaryLine() read them, and reset() clears them all. Nothing here locks.
 */
#include "app/runstatus.h"

namespace RunStatus {
namespace {
bool failed = false;
bool errors = false;
QString ran;
int imported = 0;
int exported = 0;
int faulty = 0;
} // namespace

void markFailed() { failed = true; }
void markErrorsReported() { errors = true; }
// A failure outranks reported errors: with both flags set the code is 1.
int exitCode() { return failed ? 1 : (errors ? 2 : 0); }
void reset()
{
    failed = errors = false;
    ran.clear();
    imported = exported = faulty = 0;
}

void setWhat(const QString &what) { ran = what; }
void countImported() { ++imported; }
void countExported() { ++exported; }
void countFaulty() { ++faulty; }

QString summaryLine()
{
    return QStringLiteral("Kvarnlink: %1: importerade filer %2, exporterade filer %3, felaktiga filer %4, slutkod %5")
        .arg(ran.isEmpty() ? QStringLiteral("inget kördes") : ran)
        .arg(imported)
        .arg(exported)
        .arg(faulty)
        .arg(exitCode());
}

} // namespace RunStatus
