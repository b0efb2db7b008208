// Runs the steps against the printer: each command through the shared
// exchange (PrinterLink::SendCommand, with every rule and bound the window
// has), each pause, and whatever the printer sends on its own in between.
//
// Frames the printer sends on its own are read and answered as the window's
// poll does (ReadReply as soon as input waits): before each command (which
// would otherwise discard them), throughout a pause, and once more at the
// end; after a reply answered with NAK (the printer sends it again) or a
// status frame in the reply's place (the reply is still to come), until the
// line has been quiet for the gap bound. Each gets a line of its own; they
// meet no expectation and fail none.
//
// A stop request (Ctrl-C) ends at once a wait for something that has not
// begun: the ACK, the reply's first byte, a pause. A reply already arriving
// is read to its end and answered first, so that the printer does not send
// it again to a closed port. The command cut short is reported as
// interrupted; the run then ends.
//
// Errors of the port (PortError: it cannot be opened, or the device went
// away) pass through to the caller; what was reported so far stays reported
// and counted, the command on the line included (port-lost).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "exchange.h"
#include "output.h"
#include "script_reader.h"
#include "summary.h"

namespace comdireta::send {

struct RunOptions {
    int repeat = 1;
    bool keepGoing = false;
    ExchangeBounds bounds;
};

// What a stop request means to the run, for a message at the time it is seen.
enum class StopMoment {
    Stopping,        // nothing was arriving: the run ends now
    FinishingReply,  // a reply was arriving: it is read and answered first
    ReplyFinished,   // that reply has been answered, or broke off
};

struct RunHooks {
    // A command that did not meet its expectation, for a message on standard
    // error; not for port-lost and interrupted, whose causes have their own.
    std::function<void(const CommandReport&)> onUnmet;
    // Each time the run finds a stop request in force (more than once).
    std::function<void(StopMoment)> onStop;
};

class Runner {
public:
    // `port` is the line as the exchange sees it; its port must watch `stop`
    // too (TAfComPort::watchStop), or the waits run their bounds before the
    // request is seen. `stop` may be nullptr.
    Runner(PortOperations& port, Output& output, Summary& summary, const RunOptions& options,
           const StopRequest* stop, RunHooks hooks = {});

    // Every step, `repeat` times; stops early at the first unmet command
    // (unless keepGoing) or at a stop request. False when a command did not
    // meet its expectation.
    bool run(const std::vector<Step>& steps);

    bool stopped() const { return stopped_; }

private:
    Verdict runCommand(const Step& step, int round);
    Verdict report(const Step& step, int round, const Outcome& outcome, double ms);
    // Frames waiting now, or arriving until `until` (and, with `quiet`, until
    // none has come for that long), read and reported.
    void readUnsolicited(std::chrono::steady_clock::time_point until,
                         std::chrono::milliseconds quiet = {});
    bool stopAsked();
    void tell(StopMoment moment);
    // After each read of the line: a reply finished at a stop is over.
    void replyOver();

    PortOperations& port_;
    Output& output_;
    Summary& summary_;
    RunOptions options_;
    const StopRequest* stop_;
    RunHooks hooks_;
    PrinterLink link_;
    bool allMet_ = true;
    bool stopped_ = false;
    bool finishingReply_ = false;
};

}  // namespace comdireta::send
