// comdireta-trace's command line: what is done with a recorded trace.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace comdireta::tracetool {

enum class Command { Pcapng, Report };

struct TraceOptions {
    Command command = Command::Pcapng;
    std::string input;                // TRACE: pcapng's, and report's first
    std::vector<std::string> inputs;  // TRACE...: report's
    std::string output;               // -o FILE; empty: beside the (first) trace
};

struct ParsedCommandLine {
    TraceOptions options;
    // Set when the program is to end at once (after --help, --version or a
    // bad command line, whose text has been written already).
    std::optional<int> exitStatus;
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

// Where a converted trace goes when -o is not given: the trace's name with
// its extension (if any) replaced by `extension`.
std::string besideTrace(const std::string& trace, const std::string& extension);

}  // namespace comdireta::tracetool
