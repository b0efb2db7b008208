// The real window, as the operator runs it: build/app/comdireta as a process
// of its own on a private Xvfb display, its port (Com2) opened by a click,
// with comdireta-sim behind it. Measures what the poll costs while nothing
// happens, how quickly it answers a frame that does come, and the memory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/proc_stats.h"

namespace comdireta::bench {

struct WindowSetup {
    std::string simPath;
    std::string appPath;
    std::string floorPath;  // comdireta-bench-floor
    std::chrono::seconds idle{10};
    int latencyRuns = 50;
};

struct WindowFigures {
    std::chrono::nanoseconds idleWall{0};
    test::CpuSample idleCpu;              // used during the idle span
    std::vector<double> latencyMs;  // sim's frame written → tool's ACK read
    long peakKib = 0;               // VmHWM at the end
    long anonKib = 0;               // RssAnon then: its own heap and stacks
    long floorPeakKib = 0;          // VmHWM of a one-button Qt window
};

// Throws std::runtime_error saying which step failed (no Xvfb, the window
// never showed, the port did not open, an ACK never came...).
WindowFigures measureWindow(const WindowSetup& setup);

}  // namespace comdireta::bench
