#pragma once
// Every fuzz target defines the libFuzzer entry below. The fuzz build links
// it with libFuzzer; the normal build links it with corpusdriver.cpp, which
// feeds it each file of the seed corpus, so the seeds run as ordinary tests.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// A finding the sanitizers cannot see (a broken round trip): report and abort.
[[noreturn]] void fuzzFailure(const char *what);
