// comdireta-send's command line, parsed with CLI11 (the --help text: help_text.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace comdireta::send {

struct SendOptions {
    std::vector<std::string> commands;  // as typed (UTF-8, escapes)
    std::string script;                 // empty: none; "-": standard input
    int port = 2;
    std::string device;
    bool json = false;
    std::string log;
    std::string pcap;    // --pcap FILE: the same records as pcapng
    std::string report;  // --report FILE: the run as an HTML page
    bool keepGoing = false;
    int repeat = 1;
    int ackTimeoutMs = 0;  // 0 here: filled with the exchange's defaults
    int replyTimeoutMs = 0;
    int gapMs = 0;
    bool listPorts = false;  // --list-ports: show the port map and the serial devices
};

// Fills `options`, or gives the status to exit with: 0 after --help or
// --version (printed on standard output), 64 after a usage error (said on
// standard error).
std::optional<int> parseOptions(int argc, char** argv, SendOptions& options);

}  // namespace comdireta::send
