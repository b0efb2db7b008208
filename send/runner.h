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
// A stop request (Ctrl-C) is looked at between steps and every 50 ms of a
// pause: the command on the line runs to its end, within its bounds, so the
// printer's reply is answered before the run stops.
//
// Errors of the port (PortError: it cannot be opened, or the device went
// away) pass through to the caller; what was reported so far stays reported
// and counted.
#pragma once

#include <atomic>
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

// Called for a command that did not meet its expectation (for a message on
// standard error).
using UnmetHandler = std::function<void(const CommandReport&)>;

class Runner {
public:
    // `port` is the line as the exchange sees it; `stopAsked` is read, never
    // written.
    Runner(PortOperations& port, Output& output, Summary& summary, const RunOptions& options,
           const std::function<bool()>& stopAsked, UnmetHandler onUnmet = {});

    // Every step, `repeat` times; stops early at the first unmet command
    // (unless keepGoing) or at a stop request. False when a command did not
    // meet its expectation.
    bool run(const std::vector<Step>& steps);

    bool stopped() const { return stopped_; }

private:
    Verdict runCommand(const Step& step, int round);
    // Frames waiting now, or arriving until `until` (and, with `quiet`, until
    // none has come for that long), read and reported.
    void readUnsolicited(std::chrono::steady_clock::time_point until,
                         std::chrono::milliseconds quiet = {});

    PortOperations& port_;
    Output& output_;
    Summary& summary_;
    RunOptions options_;
    std::function<bool()> stopAsked_;
    UnmetHandler onUnmet_;
    PrinterLink link_;
    bool allMet_ = true;
    bool stopped_ = false;
};

}  // namespace comdireta::send
