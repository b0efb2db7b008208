// The reply poll: frames the printer sends while no command runs, read
// when the port's signal wakes the window.

#include "form1.h"

namespace comdireta::win32 {

void TForm1::Timer1Timer() {
    form::Effects later = actions_.poll();
    if (later.empty()) {
        return;
    }
    // Shown from a message of its own, once the tick has returned, as in
    // the Qt window: the next reply is read, and its box shown over this
    // one, while this box is open.
    afterTicks_.push_back(std::move(later));
    PostMessageW(hwnd_, kAfterTick, 0, 0);
}

void TForm1::watchPort() {
    HANDLE event = nullptr;
    TAfComPort::InputSignal signal = TAfComPort::InputSignal::None;
    try {
        signal = AfComPort1.armInputSignal(event);
    } catch (const std::exception& e) {
        // The device went away while the window was idle: the port is closed
        // now, so this box arms nothing more.
        carryOut({form::portError(e.what())});
        return;
    }
    // Only an open port is polled: a closed one would wake the window
    // for nothing, tick after tick.
    const bool slow = signal == TAfComPort::InputSignal::None && actions_.pollWanted();
    if (slow != slowTicks_) {
        slowTicks_ = slow;
        if (slow) {
            SetTimer(hwnd_, kSlowTickTimer, kSlowTickMs, nullptr);
        } else {
            KillTimer(hwnd_, kSlowTickTimer);
        }
    }
    switch (signal) {
        case TAfComPort::InputSignal::Armed:
            watch_.watch(hwnd_, event);
            break;
        case TAfComPort::InputSignal::Waiting:
            watch_.stop();
            postTick();
            break;
        case TAfComPort::InputSignal::None:
            watch_.stop();
            break;
    }
}

void TForm1::postTick() {
    if (!tickPosted_) {
        tickPosted_ = true;
        PostMessageW(hwnd_, kPortInput, 0, 0);
    }
}

}  // namespace comdireta::win32
