// A watchdog for the chaos run: an exchange that blocks past every bound
// would hang the run instead of failing it. Armed with a deadline before
// each wait and disarmed after it; a deadline that passes armed ends the
// sim (SIGTERM) and the program at once, with status 3 and a line on
// standard error saying what hung.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace comdireta::chaos {

class Watchdog {
public:
    explicit Watchdog(pid_t sim);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::chrono::steady_clock::time_point deadline, std::string what);
    void disarm();

private:
    void run();

    pid_t sim_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string what_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace comdireta::chaos
