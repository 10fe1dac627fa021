// Checks that fuzz targets make beyond "does not crash": a broken one aborts, which libFuzzer records
// as a crash (its input saved under fuzz/crashes/) and the replay tests report as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

#define QUORVANT_FUZZ_CHECK(condition)                                                         \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
