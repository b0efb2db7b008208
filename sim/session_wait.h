// The one place where the sim sleeps. Its loop (main.cpp) waits here, with
// its next deadline as the time-out and no timer of its own, on
//   - the line it answers on (printer_line.h): its input, its room, its
//     listener's clients;
//   - the requests (request_input.h);
//   - what ends the sim:
//       POSIX    SIGTERM, SIGINT and SIGHUP, read from a signalfd
//                (stop_signals.h); SIGCONT wakes the wait without ending it
//                (fg and bg move the sim on its terminal);
//       Windows  Ctrl-C, Ctrl-Break and the console's close, logoff or
//                shutdown, as an event (console_stop.h).
//   POSIX    one ppoll on the descriptors.
//   Windows  one WaitForMultipleObjects on the events.
#pragma once

#include <optional>
#include <string>

#include "printer_line.h"
#include "request_input.h"
#include "virtual_printer.h"

#ifdef _WIN32
#include "console_stop.h"
#endif

namespace comdireta::sim {

// What ended the sim from outside.
#ifdef _WIN32
using StopCause = pty::ConsoleStop;
#else
using StopCause = int;  // the signal's number
#endif

// Its name for the log: "SIGINT", "SIGTERM", "Ctrl-C", "the console closed", ...
const char* stopName(StopCause cause);

class SessionWait {
public:
    // Starts watching for the stops (from here on they end the sim through
    // this wait, not the default way).
    SessionWait();
    // Windows: the sim's last words are out; a console that is closing may
    // end the process now.
    ~SessionWait();
    SessionWait(const SessionWait&) = delete;
    SessionWait& operator=(const SessionWait&) = delete;

    // Why the stops cannot be watched (the system's word); nullopt when they are.
    const std::optional<std::string>& problem() const { return problem_; }

    struct Woken {
        bool input = false;             // read the line: input, its end or its failure may wait
        bool room = false;              // the line has room for what waits to be written
        bool side = false;              // the line's side handle is ready: attend()
        bool requests = false;          // read the requests: lines, or their end, came
        std::optional<StopCause> stop;  // end the sim
        std::optional<std::string> failure;  // the wait itself failed: the system's word
    };

    // Until one of them is ready, or `until` (none: no deadline). The line is
    // watched for input only when `input`, for room only when `room`.
    Woken wait(PrinterLine& line, bool input, bool room, RequestInput& requests,
               std::optional<Clock::time_point> until);

    // Until `until`, or a stop, which is returned.
    std::optional<StopCause> pause(Clock::time_point until);

private:
    std::optional<std::string> problem_;
#ifdef _WIN32
    pty::ConsoleStopEvents* stops_ = nullptr;
#else
    int signals_ = -1;
#endif
};

}  // namespace comdireta::sim
