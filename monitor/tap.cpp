/*
 * Reads two lines as one conversation: what both hold at a wake goes to the tracker in a single
 * call, and the records that come of it are written out. The event loop drives it, waiting on the
 * entries from watch() and passing them back to serve(). Position ties the steps together: slot 0
 * is app>printer and slot 1 printer>app in lines_, the wait entries and the tracker's arguments.
 */
#include "tap.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_session.h"
#include "event_loop.h"

namespace comdireta::monitor {

namespace {

using trace::Direction;

class Tap : public LoopMode {
public:
    // at() throws std::out_of_range for fewer than two devices, so start() can index without
    // checking.
    Tap(const MonitorOptions& options, EventLoop& loop)
        : options_(options),
          output_(loop.output()),
          tracker_(loop.tracker()),
          lines_{{options.tap.at(0), 0, Direction::ToPrinter},
                 {options.tap.at(1), 0, Direction::ToHost}} {}

    std::span<DeviceSession> devices() override { return lines_; }

    std::optional<int> start() override {
        output_.note("tapping " + options_.tap[0] + " (app>printer) and " + options_.tap[1] +
                     " (printer>app); sending nothing");
        return std::nullopt;
    }

    void watch(Clock::time_point now, std::vector<WaitEntry>& fds,
               std::optional<Clock::time_point>& wake) override {
        for (DeviceSession& line : lines_) {
            fds.push_back(portInput(line, now, wake));
        }
    }

    // Both lines, when either woke: bytes that reached the other one
    // meanwhile belong to the same moment.
    void serve(Clock::time_point now, std::span<const WaitEntry> ready) override {
        if (!ready[0].revents && !ready[1].revents) {
            return;
        }
        // A line already lost, or whose read fails here, leaves its string empty; the other's
        // bytes still reach the tracker.
        std::string bytes[2];
        for (std::size_t i = 0; i < 2; ++i) {
            if (lines_[i].isLost()) {
                continue;
            }
            try {
                bytes[i] = lines_[i].port().ReadAvailable();
            } catch (const PortError& e) {
                lines_[i].lose(e);
            }
        }
        tracker_.feedBoth(now, bytes[0], bytes[1]);
        output_.drain(tracker_);
    }

private:
    const MonitorOptions& options_;
    MonitorOutput& output_;
    ExchangeTracker& tracker_;
    DeviceSession lines_[2];
};

}  // namespace

int runTap(const MonitorOptions& options, MonitorOutput& output, StopSource stop) {
    // Declared before tap, which keeps references obtained from it and so must be destroyed first.
    EventLoop loop(options, output, stop);
    Tap tap(options, loop);
    return loop.run(tap);
}

}  // namespace comdireta::monitor
