// The fuzz targets' invariant check: a broken invariant prints itself and aborts, which
// libFuzzer reports as a crash with the input that broke it.
#pragma once

#include <cstdlib>

#define CHECK(condition)                                                                 \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            __builtin_printf("invariant broken at line %d: %s\n", __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)
