#pragma once
// The outcome of a run, turned into the program's exit code:
// 1 when the settings could not be loaded, a script did not compile or ended
// with an unhandled error, or set-up failed; 2 when the run reached its end
// but reported errors on the way; 0 otherwise.
namespace RunStatus {

void markFailed();
void markErrorsReported();
int exitCode();
void reset();

} // namespace RunStatus
