/*
 * Prints the finding to stderr, then aborts so the run fails.
 */
#include "fuzztarget.h"

#include <cstdio>
#include <cstdlib>

void fuzzFailure(const char *what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
