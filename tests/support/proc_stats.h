// What the kernel says about another process: its CPU time, how often it
// woke, its peak memory and the files it holds. All of it from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace comdireta::test {

struct CpuSample {
    // utime + stime of /proc/PID/stat, in clock ticks (10 ms each on Debian):
    // the figure `top` and `ps` show.
    long ticks = 0;
    // The scheduler's own count, summed over every thread (/proc/PID/task/*/
    // schedstat): nanoseconds, so ten seconds of idle are measured finely.
    std::chrono::nanoseconds onCpu{0};
    // Context switches of every thread: each wake-up from a wait is one.
    long switches = 0;
};

std::optional<CpuSample> sampleCpu(pid_t pid);

// A field of /proc/PID/status in KiB, e.g. VmHWM (the peak resident set so
// far) or RssAnon (the resident pages that no file backs).
std::optional<long> statusKib(pid_t pid, const std::string& field);

// The state letter of /proc/PID/stat: R running, S sleeping in a wait,
// T stopped, Z a zombie...; '?' when the process is gone.
char processState(pid_t pid);

// True when one of the process's descriptors is open on `path` (a device
// path, compared as /proc/PID/fd/* link targets).
bool holdsFile(pid_t pid, const std::string& path);

// Clock ticks a second (sysconf(_SC_CLK_TCK)).
long ticksPerSecond();

// User and system CPU of a process so far, in seconds; -1 when it is gone.
double cpuSecondsOf(pid_t pid);

}  // namespace comdireta::test
