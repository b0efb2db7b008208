#include "port_watch.h"

namespace comdireta::win32 {

void PortWatch::watch(HWND window, HANDLE event) {
    if (wait_ != nullptr && window == window_ && event == watched_ && !set_) {
        return;
    }
    stop();
    window_ = window;
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE,
                         0)) {
        // Nothing to wait on: tell the window at once rather than never.
        PostMessageW(window_, message_, 0, 0);
        return;
    }
    set_ = false;
    if (!RegisterWaitForSingleObject(&wait_, own, &PortWatch::eventSet, this, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        wait_ = nullptr;
        CloseHandle(own);
        PostMessageW(window_, message_, 0, 0);
        return;
    }
    watched_ = event;
    event_ = own;
}

void PortWatch::stop() {
    if (wait_ != nullptr) {
        // Waits for a callback that is running to end.
        UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        wait_ = nullptr;
    }
    if (event_ != nullptr) {
        CloseHandle(event_);
        event_ = nullptr;
    }
    watched_ = nullptr;
}

void CALLBACK PortWatch::eventSet(void* self, BOOLEAN) {
    auto* watch = static_cast<PortWatch*>(self);
    watch->set_ = true;
    PostMessageW(watch->window_, watch->message_, 0, 0);
}

}  // namespace comdireta::win32
