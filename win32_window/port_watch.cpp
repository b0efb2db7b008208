#include "port_watch.h"

namespace comdireta::win32 {

namespace {

// What the watching thread is handed: an event of ours, or "nothing".
const HANDLE kNothing = INVALID_HANDLE_VALUE;

void closeIfOurs(HANDLE handle) {
    if (handle != nullptr && handle != kNothing) {
        CloseHandle(handle);
    }
}

}  // namespace

PortWatch::PortWatch(UINT message) : message_(message) {
    changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread(&PortWatch::run, this);
}

PortWatch::~PortWatch() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    SetEvent(changed_);
    thread_.join();
    closeIfOurs(next_);
    CloseHandle(changed_);
}

void PortWatch::watch(HWND window, HANDLE event) {
    if (event == watched_ && !set_) {
        return;
    }
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, SYNCHRONIZE, FALSE,
                         0)) {
        // Nothing to wait on: tell the window at once rather than never.
        PostMessageW(window, message_, 0, 0);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        window_ = window;
    }
    watched_ = event;
    set_ = false;
    handOver(own);
}

void PortWatch::stop() {
    watched_ = nullptr;
    handOver(nullptr);
}

// The watching thread takes `event` (ours to close) in place of what it
// watches; nullptr: nothing.
void PortWatch::handOver(HANDLE event) {
    {
        std::lock_guard lock(mutex_);
        closeIfOurs(next_);
        next_ = event != nullptr ? event : kNothing;
    }
    SetEvent(changed_);
}

// Only this thread closes the handle it waits on, so none is closed under a
// wait.
void PortWatch::run() {
    HANDLE current = nullptr;
    for (;;) {
        const HANDLE waits[2] = {changed_, current};
        const DWORD woke =
            WaitForMultipleObjects(current != nullptr ? 2 : 1, waits, FALSE, INFINITE);
        std::lock_guard lock(mutex_);
        if (woke == WAIT_OBJECT_0 + 1) {
            set_ = true;
            PostMessageW(window_, message_, 0, 0);
        } else if (!quit_ && next_ == nullptr) {
            continue;  // woken for nothing new
        }
        if (current != nullptr) {
            CloseHandle(current);
            current = nullptr;
        }
        if (quit_) {
            return;
        }
        if (next_ != nullptr) {
            current = next_ != kNothing ? next_ : nullptr;
            next_ = nullptr;
        }
    }
}

}  // namespace comdireta::win32
