#include "win32_input_wait.h"

#include <algorithm>
#include <utility>

#include "stop_request.h"

namespace comdireta {

namespace {

// How long a cancelled wait may take to let go of its OVERLAPPED.
constexpr DWORD kCancelCompletionMs = 1000;
// How often a wait for input looks at a watched stop request: a console's
// Ctrl-C handler runs on a thread of its own and has nothing here to wake an
// overlapped wait with.
constexpr DWORD kStopLookMs = 50;
// Each way of waiting gets a try, the first one a second: a driver on which
// both end at once has nothing to sleep on.
constexpr int kArmAttempts = 3;

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that a wait never ends before its deadline.
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

void closeIfSet(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

bool overlappedEnded(OVERLAPPED& operation, DWORD waitMs) {
    if (waitMs == 0 && !HasOverlappedIoCompleted(&operation)) {
        return false;
    }
    return WaitForSingleObject(operation.hEvent, waitMs) == WAIT_OBJECT_0;
}

long win32QueueCount(HANDLE device, bool input) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(device, &errors, &stat)) {
        return -1;
    }
    return static_cast<long>(input ? stat.cbInQue : stat.cbOutQue);
}

Win32InputWait::Win32InputWait(HANDLE device) : device_(device) {
    // Overlapped operations want manual-reset events.
    event_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    read_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Win32InputWait::~Win32InputWait() {
    closeIfSet(event_.hEvent);
    closeIfSet(read_.hEvent);
}

bool Win32InputWait::ready() const {
    return event_.hEvent != nullptr && read_.hEvent != nullptr;
}

std::string Win32InputWait::takeCaught() {
    return std::exchange(caught_, {});
}

void Win32InputWait::collect() {
    if (reading_) {
        byteReadEnded(0);
    }
}

Win32InputWait::Step Win32InputWait::step() {
    collect();
    if (!caught_.empty()) {
        return Step::Waiting;
    }
    if (!eventsHold_) {
        // The one-byte read needs no count of the input beside it: started
        // now, it takes a byte that came before it at once, and while it is
        // pending nothing has come. Under Wine each count is a round trip to
        // its server, and a relay waits here after every byte.
        startByteRead();
        if (!caught_.empty()) {
            return Step::Waiting;
        }
        return reading_ ? Step::Reading : Step::Ended;
    }
    armEventWait();
    // Counted after arming: a byte that came before the wait started raises
    // no event for it, but is counted here.
    const long waiting = win32QueueCount(device_, true);
    if (waiting < 0) {
        throw DeviceGone{};
    }
    return waiting > 0 ? Step::Waiting : Step::Armed;
}

HANDLE Win32InputWait::armedEvent() const {
    return reading_ ? read_.hEvent : event_.hEvent;
}

bool Win32InputWait::armedEnded(DWORD waitMs) {
    return reading_ ? byteReadEnded(waitMs) : eventWaitEnded(waitMs);
}

bool Win32InputWait::waitForInput(std::chrono::steady_clock::time_point deadline,
                                  StopRequest* stop) {
    for (;;) {
        const Step s = step();
        if (s == Step::Waiting) {
            return true;
        }
        if (stop != nullptr && stop->takeWake()) {
            return false;
        }
        const DWORD left = millisecondsUntil(deadline);
        const DWORD slice = stop != nullptr ? std::min(left, kStopLookMs) : left;
        if ((s == Step::Armed || s == Step::Reading) && !armedEnded(slice)) {
            if (slice == left) {
                return false;  // the wait stays armed for the next call
            }
            continue;  // a slice ended: look at the stop request again
        }
        if (left == 0) {
            return !caught_.empty() || win32QueueCount(device_, true) > 0;
        }
    }
}

PortBackEnd::Signal Win32InputWait::arm(PortHandle& event) {
    for (int attempt = 0; attempt < kArmAttempts; ++attempt) {
        switch (step()) {
            case Step::Waiting:
                return PortBackEnd::Signal::Waiting;
            case Step::Reading:
                // Seen pending just now: a byte that comes next sets its event.
                event = armedEvent();
                return PortBackEnd::Signal::Armed;
            case Step::Armed:
                if (!armedEnded(0)) {
                    event = armedEvent();
                    return PortBackEnd::Signal::Armed;
                }
                break;  // an event (its bytes are counted next) or Wine's end without one
            case Step::Ended:
                break;
        }
    }
    return PortBackEnd::Signal::None;
}

void Win32InputWait::armEventWait() {
    if (armed_) {
        return;
    }
    ResetEvent(event_.hEvent);
    mask_ = 0;
    if (WaitCommEvent(device_, &mask_, &event_)) {
        SetEvent(event_.hEvent);  // an event was pending already
    } else if (GetLastError() != ERROR_IO_PENDING) {
        throw DeviceGone{};
    }
    armed_ = true;
}

bool Win32InputWait::eventWaitEnded(DWORD waitMs) {
    const DWORD woke = WaitForSingleObject(event_.hEvent, waitMs);
    if (woke == WAIT_TIMEOUT) {
        return false;
    }
    if (woke != WAIT_OBJECT_0) {
        throw DeviceGone{};
    }
    armed_ = false;
    DWORD unused = 0;
    if (!GetOverlappedResult(device_, &event_, &unused, FALSE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        throw DeviceGone{};
    }
    if ((mask_ & EV_RXCHAR) == 0) {
        eventsHold_ = false;  // Wine's end without an event: see above
    }
    return true;
}

// Starts the one-byte read unless it is pending. A driver whose reads return
// at once, byte or not, sends the port back to waiting on events.
void Win32InputWait::startByteRead() {
    if (reading_) {
        return;
    }
    if (!ReadFile(device_, &byte_, 1, nullptr, &read_)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            throw DeviceGone{};
        }
        reading_ = true;
        return;
    }
    DWORD got = 0;
    if (!GetOverlappedResult(device_, &read_, &got, FALSE)) {
        throw DeviceGone{};
    }
    if (got == 1) {
        caught_.push_back(byte_);
    } else {
        eventsHold_ = true;
    }
}

bool Win32InputWait::byteReadEnded(DWORD waitMs) {
    if (!reading_) {
        return true;
    }
    if (!overlappedEnded(read_, waitMs)) {
        return false;
    }
    reading_ = false;
    DWORD got = 0;
    if (!GetOverlappedResult(device_, &read_, &got, FALSE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        throw DeviceGone{};
    }
    if (got == 1) {
        caught_.push_back(byte_);
    }
    return true;
}

void Win32InputWait::cancelRead() {
    if (!reading_ || byteReadEnded(0)) {
        return;
    }
    CancelIoEx(device_, &read_);
    if (!byteReadEnded(kCancelCompletionMs)) {
        throw DeviceGone{};  // a read that cannot be called off: not a sane device
    }
}

void Win32InputWait::cancel() {
    if (armed_) {
        // A new event mask ends a pending WaitCommEvent; the cancel covers a
        // driver that does not.
        SetCommMask(device_, 0);
        CancelIoEx(device_, &event_);
    }
    if (reading_) {
        CancelIoEx(device_, &read_);
    }
}

bool Win32InputWait::finished() {
    return (!armed_ || WaitForSingleObject(event_.hEvent, kCancelCompletionMs) == WAIT_OBJECT_0) &&
           (!reading_ || WaitForSingleObject(read_.hEvent, kCancelCompletionMs) == WAIT_OBJECT_0);
}

}  // namespace comdireta
