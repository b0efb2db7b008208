// comdireta-monitor: shows every frame between a point-of-sale program and a
// fiscal printer, from the middle of the line (relay.h) or from a Y cable
// (--tap, tap.h), both in one event loop (event_loop.h). `comdireta-monitor --help` says how to use
// it.
#include <signal.h>

#include <cstdio>
#include <exception>

#include "exit_status.h"
#include "monitor_options.h"
#include "monitor_output.h"
#include "port_map.h"
#include "relay.h"
#include "stop_signals.h"
#include "tap.h"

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
    // A reader of standard output that went away must not end the relay
    // between the program and the printer.
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = comdireta::pty::stopSignalDescriptor({SIGINT, SIGTERM});
    if (signalFd < 0) {
        std::perror("comdireta-monitor: signalfd");
        return kFailed;
    }
    try {
        MonitorOutput output(parsed.options, signalFd);
        const int status = parsed.options.tapMode() ? runTap(parsed.options, output, signalFd)
                                                    : runRelay(parsed.options, output, signalFd);
        // A log that lost lines is a failed log, however the monitor ended.
        return status == kOk && output.logFailed() ? kCannotCreate : status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
        return kFailed;
    }
}
