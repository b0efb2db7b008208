#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>

#include "session_wait.h"
#include "win32_open_error.h"

namespace comdireta::sim {

namespace {

// How soon a line whose driver has nothing to sleep on is looked at again:
// as often as the port itself looks at a stop request.
constexpr DWORD kLookAgainMs = 50;

// Rounded up: a wait that ends before its deadline would only wait again.
DWORD millisecondsUntil(std::optional<Clock::time_point> until) {
    if (!until) {
        return INFINITE;
    }
    const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

bool isSet(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

const char* stopName(StopCause cause) {
    return pty::consoleStopName(cause);
}

SessionWait::SessionWait() {
    stops_ = pty::ConsoleStopEvents::install();
    if (stops_ == nullptr) {
        problem_ = "the console's stop events: " + win32ErrorReason(GetLastError());
    }
    // The system's timer otherwise ends waits in steps of 15.6 ms: a paced
    // line (1.146 ms a byte) would go in bursts.
    timeBeginPeriod(1);
}

SessionWait::~SessionWait() {
    timeEndPeriod(1);
    if (stops_ != nullptr) {
        stops_->finished();
    }
}

SessionWait::Woken SessionWait::wait(PrinterLine& line, bool input, bool room,
                                     RequestInput& requests,
                                     std::optional<Clock::time_point> until) {
    (void)room;  // no Windows line signals room (PrinterLine::signalsRoom)
    Woken woken;
    DWORD timeout = millisecondsUntil(until);
    // The stop first: a wait that finds several set names the first.
    enum Slot { Stop, Input, Side, Requests };
    HANDLE handles[4];
    Slot slots[4];
    DWORD count = 0;
    const auto add = [&](HANDLE handle, Slot slot) {
        if (handle != nullptr) {
            handles[count] = handle;
            slots[count] = slot;
            ++count;
        }
    };
    add(stops_->stopEvent(), Stop);
    if (input) {
        const PrinterLine::Watch watch = line.watch();
        add(watch.handle, Input);
        if (watch.waiting) {
            woken.input = true;
            timeout = 0;
        } else if (watch.lookAgain) {
            timeout = std::min(timeout, kLookAgainMs);
        }
    }
    add(line.sideHandle(), Side);
    add(requests.handle(), Requests);
    const DWORD ended = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (ended == WAIT_FAILED) {
        woken.failure = "the wait failed: " + win32ErrorReason(GetLastError());
        return woken;
    }
    if (ended == WAIT_TIMEOUT) {
        return woken;
    }
    // One handle ended the wait (an auto-reset one is reset by that); the
    // others that are set are read as well.
    const DWORD first = ended - WAIT_OBJECT_0;
    for (DWORD i = 0; i < count; ++i) {
        if (i != first && (i < first || !isSet(handles[i]))) {
            continue;
        }
        switch (slots[i]) {
            case Stop:
                woken.stop = stops_->stop().value_or(pty::ConsoleStop::CtrlC);
                break;
            case Input:
                woken.input = true;
                break;
            case Side:
                woken.side = true;
                break;
            case Requests:
                woken.requests = true;
                break;
        }
    }
    return woken;
}

std::optional<StopCause> SessionWait::pause(Clock::time_point until) {
    if (WaitForSingleObject(stops_->stopEvent(), millisecondsUntil(until)) == WAIT_OBJECT_0) {
        return stops_->stop().value_or(pty::ConsoleStop::CtrlC);
    }
    return std::nullopt;
}

}  // namespace comdireta::sim
