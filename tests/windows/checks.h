// The Windows run's programs report one line per check and exit with the count of failures.
#pragma once

#include <cstdio>

namespace vororo_windows {

inline int& failed_checks() {
    static int failed = 0;
    return failed;
}

inline void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    std::fflush(stdout);
    if (!ok) ++failed_checks();
}

inline int finish(const char* program) {
    std::printf("%s: %d check(s) failed\n", program, failed_checks());
    return failed_checks() == 0 ? 0 : 1;
}

}  // namespace vororo_windows
