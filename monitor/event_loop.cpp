#include "event_loop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "deadline.h"
#include "exit_status.h"
#include "exit_summary.h"
#include "stop_signals.h"

namespace comdireta::monitor {

namespace {

int waitMillis(std::optional<Clock::time_point> wake, Clock::time_point now) {
    if (!wake) {
        return -1;
    }
    if (*wake <= now) {
        return 0;
    }
    // Rounded up: a poll that wakes before the deadline would spin once more.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
}

}  // namespace

pollfd portInput(const TAfComPort& port, bool wanted) {
    return {wanted ? port.handle() : TAfComPort::kNoHandle, POLLIN, 0};
}

void LoopMode::lost(Clock::time_point, DeviceSession&, bool) {}

EventLoop::EventLoop(const MonitorOptions& options, MonitorOutput& output, int signalFd)
    : options_(options),
      output_(output),
      signalFd_(signalFd),
      tracker_({options.answerTimeout, options.workTimeout}) {}

int EventLoop::run(LoopMode& mode) {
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
    std::vector<pollfd> fds;
    for (;;) {
        Clock::time_point now = Clock::now();
        tracker_.tick(now);
        output_.drain(tracker_);

        output_.flushDue(now);
        std::optional<Clock::time_point> wake = tracker_.nextDeadline();
        earliest(wake, output_.nextFlush());
        for (const DeviceSession& device : mode.devices()) {
            earliest(wake, device.retryAt());
        }
        fds.assign(1, pollfd{signalFd_, POLLIN, 0});
        mode.watch(now, fds, wake);
        if (::poll(fds.data(), fds.size(), waitMillis(wake, now)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            output_.note(std::string("poll failed: ") + std::strerror(errno), true);
            return kFailed;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            if (const auto number = pty::takeStopSignal(signalFd_)) {
                output_.finish();
                output_.note(now, std::string("ending on ") + pty::signalName(*number), true);
                summarize(now);
                mode.close();
                return kOk;
            }
        }
        mode.serve(now, std::span<const pollfd>(fds).subspan(1));
        for (DeviceSession& device : mode.devices()) {
            if (const auto text = device.takeLoss()) {
                if (!deviceLost(mode, device, now, *text)) {
                    return kDeviceFailed;
                }
            }
        }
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
    summarize(now);
    mode.close();
    return false;
}

void EventLoop::summarize(Clock::time_point now) {
    tracker_.finish(now);
    output_.drain(tracker_);
    for (const trace::TraceRecord& r : exitSummary(tracker_.stats(), kMonitorParties)) {
        output_.write(now, r, true);
    }
}

}  // namespace comdireta::monitor
