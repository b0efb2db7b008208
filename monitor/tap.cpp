// --tap: two receive lines of a Y cable, one hearing the program, the other
// the printer. Nothing is ever written to either device.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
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
            std::fprintf(stderr, "comdireta-monitor: %s%s%s\n", e.what(),
                         e.reason().empty() ? "" : ": ", e.reason().c_str());
            return 2;
        }
    }
    try {
        output.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
        return 1;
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
            return 1;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            (void)!::read(signalFd, &info, sizeof info);
            output.note(
                std::string("ending on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"),
                true);
            writeSummary(now);
            return 0;
        }
        for (int i = 0; i < 2; ++i) {
            Line& line = lines[i];
            if (fds[i + 1].revents) {
                try {
                    const std::string bytes = line.port.ReadAvailable();
                    tracker.feed(line.direction, now, bytes);
                    output.drain(tracker);
                } catch (const PortError& e) {
                    output.write(now, trace::byteRecord(line.direction, "hangup", {}, e.what()),
                                 true);
                    if (!options.reconnect) {
                        writeSummary(now);
                        return 2;
                    }
                    line.reconnectAt = now + kReconnectEvery;
                }
            }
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
