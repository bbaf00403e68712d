#include "app/runstatus.h"

namespace RunStatus {
namespace {
bool failed = false;
bool errors = false;
} // namespace

void markFailed() { failed = true; }
void markErrorsReported() { errors = true; }
int exitCode() { return failed ? 1 : (errors ? 2 : 0); }
void reset() { failed = errors = false; }

} // namespace RunStatus
