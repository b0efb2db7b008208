// The chaos run's watchdog: ends a run that hangs past every bound.

#include "watchdog.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace comdireta::chaos {

// A single background thread sleeps until the armed deadline and, if that deadline is still the
// one set when it passes, signals the sim and ends the process. Other threads change the deadline
// or the stop flag under the mutex. The destructor sets the flag, wakes the thread and joins it.
Watchdog::Watchdog(pid_t sim) : sim_(sim), thread_([this] { run(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::arm(std::chrono::steady_clock::time_point deadline, std::string what) {
    {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
        what_ = std::move(what);
    }
    changed_.notify_all();
}

void Watchdog::disarm() {
    std::lock_guard lock(mutex_);
    deadline_.reset();
}

void Watchdog::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!deadline_) {
            changed_.wait(lock);
            continue;
        }
        const auto deadline = *deadline_;
        changed_.wait_until(lock, deadline);
        // The wait also returns after a new arm() or spuriously, so the deadline copied before it
        // must still be set.
        if (!stop_ && deadline_ && *deadline_ == deadline &&
            std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "comdireta-chaos: VIOLATION: hung past every bound: %s\n",
                         what_.c_str());
            ::kill(sim_, SIGTERM);
            std::_Exit(3);
        }
    }
}

}  // namespace comdireta::chaos
