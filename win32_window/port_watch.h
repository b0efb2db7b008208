// Wakes the window's thread when the port's input signal is set
// (TAfComPort::armInputSignal), with a message posted to the window, so that
// the reply poll runs in whatever message loop the thread is in, a modal
// box's included, and an idle window makes no wake-ups at all.
//
// The wait runs on a thread of the system's pool and does nothing but post
// the message, once for each watch; the window arms the port and watches
// again after each time it has run.
#pragma once

#include <windows.h>

#include <atomic>

namespace comdireta::win32 {

class PortWatch {
public:
    explicit PortWatch(UINT message) : message_(message) {}
    ~PortWatch() { stop(); }
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // Posts the message to `window` once `event` is set; replaces any
    // earlier watch. The event is held by a handle of its own, so the port
    // may close its one meanwhile. Watching the event already watched, not
    // yet set, keeps that watch.
    void watch(HWND window, HANDLE event);

    // No more messages from an earlier watch once this returns.
    void stop();

private:
    static void CALLBACK eventSet(void* self, BOOLEAN timedOut);

    HWND window_ = nullptr;
    UINT message_;
    HANDLE watched_ = nullptr;  // the port's handle, to tell a new event from the one watched
    HANDLE event_ = nullptr;    // our own handle of it
    HANDLE wait_ = nullptr;
    std::atomic<bool> set_ = false;
};

}  // namespace comdireta::win32
