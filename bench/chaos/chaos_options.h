// The chaos run's command line: what to send, against which sim, and the
// tool's bounds. A bad command line ends the program with status 2 and the
// usage on standard error; --help prints it and ends with 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace comdireta::chaos {

struct Options {
    int commands = 10000;
    std::uint64_t seed = 1;
    std::string sim = COMDIRETA_SIM_PATH;
    double faultProbability = 0.3;
    int hangupEvery = 100;  // 0: never
    std::chrono::milliseconds firstAnswer{500};
    std::chrono::milliseconds firstReplyByte{1000};
    std::chrono::milliseconds replyGap{300};
    std::chrono::milliseconds simAnswerTimeout{400};
    std::chrono::milliseconds margin{250};
    std::string keepLog;  // write the sim's log here too
    std::string monitor;  // comdireta-monitor to put between the tool and the sim
};

Options parseOptions(int argc, char** argv);

}  // namespace comdireta::chaos
