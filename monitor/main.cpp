// comdireta-monitor: shows every frame between a point-of-sale program and a
// fiscal printer, from the middle of the line (relay.h) or from a Y cable
// (--tap, tap.h), both in one event loop (event_loop.h). `comdireta-monitor --help` says how to use
// it.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#endif

#include <cstdio>
#include <exception>

#include "exit_status.h"
#include "monitor_options.h"
#include "monitor_output.h"
#include "port_map.h"
#include "relay.h"
#include "tap.h"
#ifdef _WIN32
#include "console_stop.h"
#include "win32_open_error.h"
#else
#include "stop_signals.h"
#endif

using namespace comdireta::monitor;
using enum comdireta::ExitStatus;

int main(int argc, char** argv) {
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (parsed.exitStatus) {
        return *parsed.exitStatus;
    }
    // The ports file's bad lines, once, as every program that opens a port
    // says them, behind the name of the one that says them.
    const comdireta::PortMap ports = comdireta::loadPortMap();
    for (const comdireta::PortMapProblem& problem : ports.problems) {
        std::fprintf(stderr, "comdireta-monitor: %s\n",
                     comdireta::problemText(ports.file, problem).c_str());
    }
#ifdef _WIN32
    // The trace's lines end in LF alone, whatever standard output is.
    _setmode(_fileno(stdout), _O_BINARY);
    comdireta::pty::ConsoleStopEvents* const stop = comdireta::pty::ConsoleStopEvents::install();
    if (stop == nullptr) {
        std::fprintf(stderr, "comdireta-monitor: cannot watch the console for Ctrl-C: %s\n",
                     comdireta::win32ErrorReason(GetLastError()).c_str());
        return kFailed;
    }
    const StopAgain stopAgain = stop->againEvent();
#else
    // A reader of standard output that went away must not end the relay
    // between the program and the printer.
    signal(SIGPIPE, SIG_IGN);
    const int stop = comdireta::pty::stopSignalDescriptor({SIGINT, SIGTERM});
    if (stop < 0) {
        std::perror("comdireta-monitor: signalfd");
        return kFailed;
    }
    const StopAgain stopAgain = stop;
#endif
    int status = kFailed;
    try {
        MonitorOutput output(parsed.options, stopAgain);
        status = parsed.options.tapMode() ? runTap(parsed.options, output, stop)
                                          : runRelay(parsed.options, output, stop);
        // A log that lost lines is a failed log, however the monitor ended.
        if (status == kOk && output.logFailed()) {
            status = kCannotCreate;
        }
#ifdef _WIN32
        // A second Ctrl-C while a reader of standard output stalls: the
        // write that waits for it cannot be called off, so the monitor ends
        // here, its devices closed and its files flushed already.
        if (!output.lastLinesOut()) {
            std::fflush(nullptr);
            stop->finished();
            ExitProcess(static_cast<UINT>(status));
        }
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
    }
#ifdef _WIN32
    // The output's last lines are out (its end waited for them): a closed
    // console may end the process now.
    std::fflush(nullptr);
    stop->finished();
#endif
    return status;
}
