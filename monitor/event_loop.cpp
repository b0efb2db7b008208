/*
 * Runs the monitor from opening its devices to its exit status, with one wait per round for input,
 * a stop or the nearest deadline. Each round clears what is overdue, collects deadlines and wait
 * entries, waits, and then handles the stop, the mode's input, losses and retries in that order.
 * The tracker and the output are shared by these steps, and tracker results are drained into the
 * output before a hangup or summary is written.
 */
#include "event_loop.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "deadline.h"
#include "exit_status.h"
#include "exit_summary.h"
#ifdef _WIN32
#include "win32_open_error.h"
#else
#include "stop_signals.h"
#endif

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;

// Rounded up: a wait that wakes before the deadline would spin once more.
std::chrono::milliseconds untilWake(std::optional<Clock::time_point> wake, Clock::time_point now) {
    // `wake` must hold a value. With 1.2 ms left the result is 2 ms; a deadline already past gives
    // 0 instead of a negative time-out.
    return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*wake - now));
}

#ifdef _WIN32
// A port whose driver has no wait that sleeps (Wine on a ttyS node with no
// UART) is looked at again this often.
constexpr auto kLookAgain = 50ms;
#endif

}  // namespace

#ifdef _WIN32

WaitEntry portInput(DeviceSession& device, Clock::time_point now,
                    std::optional<Clock::time_point>& wake, bool wanted) {
    TAfComPort& port = device.port();
    if (!wanted || !port.isOpen() || device.isLost()) {
        // An empty entry instead of none, so the entries keep the positions that serve() counts
        // on.
        return {nullptr, 0, 0};
    }
    try {
        TAfComPort::NativeHandle event = nullptr;
        switch (port.armInputSignal(event)) {
            case TAfComPort::InputSignal::Waiting:
                // No event to wait on, but revents is set already: wait() then polls with a
                // time-out of 0 and serve() still sees the entry as ready.
                return {nullptr, kInputReady, kInputReady};
            case TAfComPort::InputSignal::Armed:
                return {event, kInputReady, 0};
            case TAfComPort::InputSignal::None:
                // Nothing here can wake the wait, so the deadline does: the round lasts at most 50
                // ms, and the next one arms the port again.
                earliest(wake, now + kLookAgain);
                return {nullptr, 0, 0};
        }
    } catch (const PortError& e) {
        device.lose(e);
    }
    // Reached after a loss: the ready entry keeps the wait from sleeping, so the loop takes the
    // loss in this same round.
    return {nullptr, kInputReady, kInputReady};
}

bool EventLoop::wait(std::vector<WaitEntry>& fds, std::optional<Clock::time_point> wake,
                     Clock::time_point now) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    WaitEntry* entries[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    bool readyNow = false;
    for (WaitEntry& entry : fds) {
        readyNow = readyNow || entry.revents != 0;
        if (entry.fd != nullptr && count < MAXIMUM_WAIT_OBJECTS) {
            // The two arrays share an index of their own because null entries are skipped. With a
            // stop event, an empty entry and a port event in `fds`, handle 1 belongs to fds[2].
            entries[count] = &entry;
            handles[count++] = entry.fd;
        }
    }
    DWORD timeout = INFINITE;
    if (readyNow) {
        timeout = 0;
    } else if (wake) {
        timeout = static_cast<DWORD>(untilWake(wake, now).count());
    }
    // Never empty: the stop event is the first entry.
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (woke == WAIT_FAILED) {
        output_.note("the wait failed: " + win32ErrorReason(GetLastError()), true);
        return false;
    }
    if (woke == WAIT_TIMEOUT) {
        // Not a failure: a deadline came, or the wait only looked because an entry was ready
        // beforehand. Such an entry keeps its revents.
        return true;
    }
    // The wait names the first event set, and none before it was; one after
    // it may have been set too. (Under Wine each look is a round trip to its
    // server, on the way from a byte's arrival to its relay.)
    const DWORD first = woke - WAIT_OBJECT_0;
    // A result outside the handles' range must not be used as an index into `entries`.
    if (first >= count) {
        output_.note("the wait failed: it ended with " + std::to_string(woke), true);
        return false;
    }
    entries[first]->revents = kInputReady;
    for (DWORD i = first + 1; i < count; ++i) {
        if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
            entries[i]->revents = kInputReady;
        }
    }
    return true;
}

std::optional<std::string> EventLoop::takeStop() {
    if (const auto stop = stop_->stop()) {
        return std::string(pty::consoleStopName(*stop));
    }
    return std::nullopt;
}

#else

WaitEntry portInput(DeviceSession& device, Clock::time_point, std::optional<Clock::time_point>&,
                    bool wanted) {
    // Unlike the Windows form, this neither arms anything nor moves the deadline; the descriptor
    // alone wakes poll().
    return {wanted ? device.port().handle() : TAfComPort::kNoHandle, POLLIN, 0};
}

bool EventLoop::wait(std::vector<WaitEntry>& fds, std::optional<Clock::time_point> wake,
                     Clock::time_point now) {
    // Without a deadline, -1 lets poll() sleep until a descriptor wakes it.
    const int timeout = wake ? static_cast<int>(untilWake(wake, now).count()) : -1;
    // An interrupted wait counts as an ordinary wake-up: the round goes on, and the next one works
    // out its time-out afresh.
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        output_.note(std::string("poll failed: ") + std::strerror(errno), true);
        return false;
    }
    return true;
}

std::optional<std::string> EventLoop::takeStop() {
    if (const auto number = pty::takeStopSignal(stop_)) {
        return std::string(pty::signalName(*number));
    }
    return std::nullopt;
}

#endif

void LoopMode::lost(Clock::time_point, DeviceSession&, bool) {}

EventLoop::EventLoop(const MonitorOptions& options, MonitorOutput& output, StopSource stop)
    : options_(options),
      output_(output),
      stop_(stop),
      tracker_({options.answerTimeout, options.workTimeout}) {}

int EventLoop::run(LoopMode& mode) {
    // Devices come before the output, so a device that cannot be opened ends the run before
    // output_.start() is called.
    for (DeviceSession& device : mode.devices()) {
        if (!device.open()) {
            return kDeviceFailed;
        }
    }
    try {
        output_.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
        return kCannotCreate;
    }
    if (const auto failed = mode.start()) {
        return *failed;
    }
    return loop(mode);
}

int EventLoop::loop(LoopMode& mode) {
#ifdef _WIN32
    const WaitEntry stopEntry{stop_->stopEvent(), kInputReady, 0};
#else
    const WaitEntry stopEntry{stop_, POLLIN, 0};
#endif
    std::vector<WaitEntry> fds;
    for (;;) {
        Clock::time_point now = Clock::now();
        // Has to come before nextDeadline(): a deadline left overdue would give a time-out of 0
        // round after round, and the loop would spin.
        tracker_.tick(now);
        output_.drain(tracker_);

        output_.flushDue(now);
        std::optional<Clock::time_point> wake = tracker_.nextDeadline();
        earliest(wake, output_.nextFlush());
        // A device waiting for its next try has to shorten the wait too, or the try would be held
        // up until something else woke the loop.
        for (const DeviceSession& device : mode.devices()) {
            earliest(wake, device.retryAt());
        }
        // Rebuilt each round, which also clears old revents. The stop entry must stay at index 0,
        // where the check after the wait looks for it.
        fds.assign(1, stopEntry);
        // Comes after the shared deadlines are gathered and before the wait, since the mode may
        // still move `wake` earlier.
        mode.watch(now, fds, wake);
        if (!wait(fds, wake, now)) {
            return kFailed;
        }
        // Read again because the wait may have slept for long; records and retries of this round
        // take their time from here.
        now = Clock::now();
        if (fds[0].revents != 0) {
            // The entry can wake without a stop to take; the round then goes on as usual.
            if (const auto stop = takeStop()) {
                output_.finish();
                output_.note(now, "ending on " + *stop, true);
                summarize(now);
                mode.close();
                return kOk;
            }
        }
        // Drops the stop entry, so the mode's first entry is at index 0 for it.
        mode.serve(now, std::span<const WaitEntry>(fds).subspan(1));
        // Also picks up losses marked while watch() was arming a port, not just those from
        // serve().
        for (DeviceSession& device : mode.devices()) {
            if (const auto text = device.takeLoss()) {
                if (!deviceLost(mode, device, now, *text)) {
                    return kDeviceFailed;
                }
            }
        }
        // A device lost just above is not tried yet: its next try was set to 500 ms after this
        // same `now`.
        for (DeviceSession& device : mode.devices()) {
            if (device.retryIfDue(now, output_)) {
                mode.back(now, device);
            }
        }
    }
}

bool EventLoop::deviceLost(LoopMode& mode, DeviceSession& device, Clock::time_point now,
                           const std::string& text) {
    device.port().ClosePort();
    if (!options_.reconnect) {
        output_.finish();
    }
    // The line is gone: what it was in the middle of ends here.
    tracker_.finish(now);
    output_.drain(tracker_);
    output_.write(now, trace::byteRecord(device.direction(), "hangup", {}, text), true);
    mode.lost(now, device, options_.reconnect);
    if (options_.reconnect) {
        device.retryFrom(now);
        return true;
    }
    // Only the path without reconnecting gets here; the summary follows the hangup record, and the
    // mode is closed last.
    summarize(now);
    mode.close();
    return false;
}

void EventLoop::summarize(Clock::time_point now) {
    // Finishing comes before stats() is read, so an exchange cut off by the end is settled before
    // the summary is made.
    tracker_.finish(now);
    output_.drain(tracker_);
    for (const trace::TraceRecord& r : exitSummary(tracker_.stats(), kMonitorParties)) {
        output_.write(now, r, true);
    }
}

}  // namespace comdireta::monitor
