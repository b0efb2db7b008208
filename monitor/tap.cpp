// --tap: two receive lines of a Y cable, one hearing the program, the other
// the printer. Nothing is ever written to either device.
//
// The two lines are two devices, each with its own latency (a USB adapter
// holds bytes up to its latency timer): what the two say in one wake is read
// together and put in order by the tracker (feedBoth), never line by line.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "af_com_port.h"
#include "exit_summary.h"
#include "relay.h"

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;
using trace::Direction;

constexpr auto kReconnectEvery = 500ms;

struct Line {
    TAfComPort port;
    Direction direction;
    std::optional<Clock::time_point> reconnectAt;
};

}  // namespace

int runTap(const MonitorOptions& options, MonitorOutput& output, int signalFd) {
    Line lines[2];
    lines[0].direction = Direction::ToPrinter;
    lines[1].direction = Direction::ToHost;
    for (int i = 0; i < 2; ++i) {
        lines[i].port.useDevice(options.tap[static_cast<std::size_t>(i)]);
        try {
            lines[i].port.OpenPort();
        } catch (const PortError& e) {
            reportOpenFailure(e, options.tap[static_cast<std::size_t>(i)]);
            return kDeviceFailed;
        }
    }
    try {
        output.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
        return kCannotCreate;
    }
    ExchangeTracker tracker({options.answerTimeout, options.workTimeout});
    output.note("tapping " + options.tap[0] + " (app>printer) and " + options.tap[1] +
                " (printer>app); sending nothing");
    auto writeSummary = [&](Clock::time_point now) {
        tracker.finish(now);
        output.drain(tracker);
        for (const trace::TraceRecord& r : exitSummary(tracker.stats(), kMonitorParties)) {
            output.write(now, r, true);
        }
    };
    for (;;) {
        Clock::time_point now = Clock::now();
        tracker.tick(now);
        output.drain(tracker);
        std::optional<Clock::time_point> wake = tracker.nextDeadline();
        for (const Line& line : lines) {
            if (line.reconnectAt && (!wake || *line.reconnectAt < *wake)) {
                wake = line.reconnectAt;
            }
        }
        pollfd fds[3] = {{signalFd, POLLIN, 0},
                         {lines[0].port.handle(), POLLIN, 0},
                         {lines[1].port.handle(), POLLIN, 0}};
        int timeout = -1;
        if (wake) {
            timeout = *wake <= now
                          ? 0
                          : static_cast<int>(
                                std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
        }
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
            output.note(std::string("poll failed: ") + std::strerror(errno), true);
            return kFailed;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            if (const auto name = signalName(signalFd)) {
                output.finish();
                output.note(now, std::string("ending on ") + *name, true);
                writeSummary(now);
                return kEnded;
            }
        }
        // Both lines, when either woke: bytes that reached the other one
        // meanwhile belong to the same moment.
        std::string bytes[2];
        const bool woken = fds[1].revents || fds[2].revents;
        for (int i = 0; i < 2 && woken; ++i) {
            Line& line = lines[i];
            if (!line.port.isOpen()) {
                continue;
            }
            try {
                bytes[i] = line.port.ReadAvailable();
            } catch (const PortError& e) {
                tracker.feedBoth(now, bytes[0], bytes[1]);
                bytes[0].clear();
                bytes[1].clear();
                output.drain(tracker);
                output.write(now, trace::byteRecord(line.direction, "hangup", {}, e.what()), true);
                if (!options.reconnect) {
                    output.finish();
                    writeSummary(now);
                    return kDeviceFailed;
                }
                line.reconnectAt = now + kReconnectEvery;
            }
        }
        tracker.feedBoth(now, bytes[0], bytes[1]);
        output.drain(tracker);
        for (Line& line : lines) {
            if (line.reconnectAt && now >= *line.reconnectAt) {
                try {
                    line.port.OpenPort();
                    line.reconnectAt.reset();
                    output.write(now,
                                 trace::byteRecord(Direction::Remark, "open", {},
                                                   line.port.portName() + " is back"),
                                 true);
                } catch (const PortError&) {
                    line.reconnectAt = now + kReconnectEvery;
                }
            }
        }
    }
}

}  // namespace comdireta::monitor
