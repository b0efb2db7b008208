#include "signals.h"

#include <csignal>
#include <cstdlib>

namespace comdireta::send {

namespace {

volatile std::sig_atomic_t stopSignals = 0;

extern "C" void onStopSignal(int) {
    if (stopSignals != 0) {
        std::_Exit(130);  // asked twice: the person wants out now
    }
    stopSignals = 1;
}

}  // namespace

void installStopHandlers() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool stopRequested() {
    return stopSignals != 0;
}

}  // namespace comdireta::send
