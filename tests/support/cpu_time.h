// CPU this process has used (user + system, every thread), in seconds: the
// measure of "not spinning" in tests that watch a wait.
#pragma once

#include <sys/resource.h>

namespace comdireta::test {

inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace comdireta::test
