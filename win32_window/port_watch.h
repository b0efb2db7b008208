// Wakes the window's thread when the port's input signal is set
// (TAfComPort::armInputSignal), with a message posted to the window, so that
// the reply poll runs in whatever message loop the thread is in, a modal
// box's included, and an idle window makes no wake-ups at all.
//
// A thread of its own waits, for ever, on the signal and on being told of a
// new one, and does nothing but post the message, once for each watch; the
// window arms the port and watches again after each time it has run. (The
// system's thread pool would do, but its idle workers wake every few
// seconds under Wine.)
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace comdireta::win32 {

class PortWatch {
public:
    explicit PortWatch(UINT message);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // Posts the message to `window` once `event` is set; replaces any
    // earlier watch. The event is held by a handle of its own, so the port
    // may close its one meanwhile. Watching the event already watched, not
    // yet set, keeps that watch.
    void watch(HWND window, HANDLE event);

    // Watches nothing from now on; a message already posted may still come
    // (the tick then finds nothing to read).
    void stop();

private:
    void run();
    void handOver(HANDLE event);

    const UINT message_;
    HANDLE changed_ = nullptr;  // auto-reset: what to watch has changed
    std::mutex mutex_;
    HWND window_ = nullptr;
    HANDLE next_ = nullptr;  // our handle of the next event to watch, not yet taken
    bool quit_ = false;
    HANDLE watched_ = nullptr;  // the port's handle of the event watched now
    std::atomic<bool> set_ = false;
    std::thread thread_;
};

}  // namespace comdireta::win32
