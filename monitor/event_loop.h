// The monitor's one event loop, under both of its modes: the relay (relay.h)
// and the tap (tap.h).
//
// One thread, one wait, woken only by what the mode watches, by a stop (on
// Linux SIGINT or SIGTERM on a signalfd, on Windows the console's stop event,
// pty/console_stop.h), or by a deadline: the exchange tracker's (a frame or
// an answer overdue), a lost device's next try (--reconnect), or one of the
// mode's own. The wait itself is the one place that differs: poll() over
// descriptors on Linux, WaitForMultipleObjects over the ports' own input
// signals on Windows, the deadline its time-out either way (no timer). The
// loop keeps what the modes share: the tracker, the opening of the devices
// and the output, a device lost, and the end with its exit summary. A mode
// gives only what is its own (LoopMode).
//
// A round: the tracker gives up what is overdue; the wait; a stop ends the
// monitor; the mode serves what woke; a device lost in the round is dealt
// with, after the bytes read before it: its hangup record, then with
// --reconnect a try every 500 ms, else the end (status 2); a device whose
// try is due is tried.
#pragma once

#ifdef _WIN32
#include "console_stop.h"
#else
#include <poll.h>
#endif

#include <optional>
#include <span>
#include <vector>

#include "device_session.h"
#include "exchange_tracker.h"
#include "monitor_options.h"
#include "monitor_output.h"

namespace comdireta::monitor {

// One thing a round waits on, and after the wait what woke on it (revents
// nonzero: it woke).
//   Linux    poll's own pollfd: a descriptor (negative: left out) and the
//            events asked for.
//   Windows  an event (null: left out); events is kInputReady. revents set
//            before the wait (input that waits already) makes the wait look
//            and not sleep.
#ifdef _WIN32
struct WaitEntry {
    HANDLE fd;
    short events;
    short revents;
};
inline constexpr short kInputReady = 1;
// What ends the monitor: the console's stop events.
using StopSource = pty::ConsoleStopEvents*;
#else
using WaitEntry = pollfd;
inline constexpr short kInputReady = POLLIN;
// What ends the monitor: the signalfd of SIGINT and SIGTERM.
using StopSource = int;
#endif

class LoopMode {
public:
    virtual ~LoopMode() = default;

    // The devices it reads. The loop opens them, in this order, before
    // anything else is made, and deals with their loss.
    virtual std::span<DeviceSession> devices() = 0;

    // Once the devices and the output are open: the rest of the mode's
    // set-up, and the line that says it is under way. An exit status when it
    // fails; nullopt to run.
    virtual std::optional<int> start() = 0;

    // What to wait on this round, added to `fds` (one left out stays in its
    // place); a deadline of the mode's own moves `wake` earlier.
    virtual void watch(Clock::time_point now, std::vector<WaitEntry>& fds,
                       std::optional<Clock::time_point>& wake) = 0;

    // What woke: the entries watch() added, in its order, with their
    // revents. A call on a device that throws PortError marks it lost
    // (DeviceSession::lose); a lost device is not to be read again here.
    virtual void serve(Clock::time_point now, std::span<const WaitEntry> ready) = 0;

    // A device was lost: its hangup record is written. `reconnecting`: the
    // monitor goes on and tries it again; otherwise it ends next. Nothing
    // unless the mode has more to say or drop.
    virtual void lost(Clock::time_point now, DeviceSession& device, bool reconnecting);

    // A lost device is open again (--reconnect), its record written: it is
    // as a fresh open left it (9600 8N2). Nothing unless the mode keeps more
    // of the line than that.
    virtual void back(Clock::time_point /*now*/, DeviceSession& /*device*/) {}

    // The monitor ends, whichever way, its exit summary written: what is
    // still on its way is passed on, then whatever the mode opened is closed.
    virtual void close() {}
};

// What the loop waits on for a device's input: what the port layer hands out
// for it, never a handle of the device opened beside the port. Left out
// while the port is closed, or while `wanted` is false (the mode holds back
// for room on the other side). The one place that knows how a port signals
// input:
//   Linux    its descriptor (a network line's socket as well as a local
//            device's).
//   Windows  the port's input signal, armed here (armInputSignal): its event;
//            ready at once when input waits already; a port whose driver has
//            no wait that sleeps is looked at again within 50 ms (`wake`). A
//            device lost while arming is marked lost, and the entry ready.
WaitEntry portInput(DeviceSession& device, Clock::time_point now,
                    std::optional<Clock::time_point>& wake, bool wanted = true);

class EventLoop {
public:
    EventLoop(const MonitorOptions& options, MonitorOutput& output, StopSource stop);

    ExchangeTracker& tracker() { return tracker_; }
    MonitorOutput& output() { return output_; }

    // Opens the mode's devices, then the output, starts the mode and runs it
    // until a signal or a device lost without --reconnect: the exit status
    // (exit_status.h). A device that cannot be opened is said on standard
    // error and nothing else is opened.
    int run(LoopMode& mode);

private:
    int loop(LoopMode& mode);
    // False when the monitor ends with it.
    bool deviceLost(LoopMode& mode, DeviceSession& device, Clock::time_point now,
                    const std::string& text);
    // The exchange under way summed up as it stands, then the exit summary.
    void summarize(Clock::time_point now);

    // The round's wait on `fds` until `wake`; false when the system failed
    // it (said in the trace).
    bool wait(std::vector<WaitEntry>& fds, std::optional<Clock::time_point> wake,
              Clock::time_point now);
    // The stop that woke the round, as the note names it; nullopt when none.
    std::optional<std::string> takeStop();

    const MonitorOptions& options_;
    MonitorOutput& output_;
    StopSource stop_;
    ExchangeTracker tracker_;
};

}  // namespace comdireta::monitor
