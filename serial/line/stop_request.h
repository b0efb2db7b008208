// A request to stop, made from a signal handler (Ctrl-C, SIGTERM) and seen
// by whoever waits on the port.
//
// The port's waits (TAfComPort::watchStop) end as soon as the request is
// made, however long their bound: a blocking poll() has no flag to look at,
// so the request writes a byte into a pipe that the poll watches with the
// device. The request wakes the waits once: the first wait that sees it ends
// and takes the wake-up, later waits run their full bound, because whoever
// stops decides what is still worth waiting for (a reply already arriving).
//
// Windows has no descriptor to poll beside an overlapped wait here; the port
// there looks at the request every few tens of milliseconds instead.
#pragma once

#include <atomic>

namespace comdireta {

class StopRequest {
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Async-signal-safe: an atomic store and a write(2), nothing more.
    void request() noexcept;
    bool requested() const noexcept { return requested_.load(); }

    // POSIX: readable from request() until takeWake(); -1 on Windows.
    int wakeFd() const noexcept { return readFd_; }

    // True once after request(): the wake-up, taken by the wait it ended.
    bool takeWake() noexcept;

private:
    static_assert(std::atomic<bool>::is_always_lock_free,
                  "a signal handler may only store into a lock-free atomic");
    std::atomic<bool> requested_ = false;
    std::atomic<bool> wakePending_ = false;
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace comdireta
