// The sim's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"

namespace comdireta::sim {

class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SimOptions {
    std::string link;           // --link PATH: a symlink to the device
    std::string device;         // --device DEVICE: answer there instead of on a pty of its own
    std::string listen;         // --listen ADDRESS: answer as a device server
    std::string logPath = "-";  // --log FILE; "-" is standard output
    std::string pcapPath;       // --pcap FILE: the log as pcapng too
    bool json = false;          // --json: the log as JSON Lines, with its records' fields
    std::chrono::milliseconds workTime{50};
    bool pace = true;
    bool paceInput = false;  // --pace-input: the tool's bytes arrive at line speed
    std::chrono::milliseconds statusEvery{0};
    std::optional<Scenario> fault;
    std::vector<std::pair<std::string, Scenario>> faultFor;
    double randomFaults = 0;
    std::optional<std::uint64_t> seed;
    bool control = false;  // read requests from stdin even when it is a terminal
    std::chrono::milliseconds answerTimeout{2000};
    int maxResends = 3;
    std::chrono::milliseconds pieceGap{20};
    bool reopen = false;  // after a hang-up, open a new device instead of ending
    std::string replay;   // --replay FILE: a session the monitor recorded
    bool help = false;
    bool version = false;
};

// The arguments after the program name. Options take their value as the next
// argument or after '=' (--work-ms=0). Throws OptionError with a line for the
// user.
SimOptions parseOptions(const std::vector<std::string>& args);

std::string usageText();

}  // namespace comdireta::sim
