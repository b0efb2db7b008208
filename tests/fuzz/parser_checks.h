// The fuzz targets of the parsers of what a user hands us, shared with the
// test that replays their corpora. Each check runs one input through the
// parser's public entry points and returns the promises it saw broken, each
// with what was expected and what came; empty when all were kept. Only the
// exceptions a parser documents are caught; any other one escapes, for the
// fuzzer to report as a crash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace comdireta::fuzz {

using Violations = std::vector<std::string>;

// A recording as comdireta-sim --replay reads it (the monitor's --log, text,
// JSON Lines or both): every line through trace::parseLine, and whatever it
// reads written back in its own form and read again; then all the lines
// through sim::ReplayBook.
Violations checkTrace(std::string_view input);

// A comdireta-send script: what send::readScript makes of it, and each step
// written back as a line and read again.
Violations checkSendScript(std::string_view input);

// A ports.conf: what loadPortMap() makes of it, with every line either used
// or reported once, and portMapping() agreeing.
Violations checkPortsConf(std::string_view input);

// A command text as comdireta-send takes it from its command line: what
// commandBytes makes of it, and the bytes escaped and converted again.
Violations checkCommandText(std::string_view input);

struct ParserTarget {
    const char* name;  // <name>_fuzz, <name>.dict, <name>_corpus/
    Violations (*check)(std::string_view input);
};

inline constexpr ParserTarget kParserTargets[] = {
    {"trace", checkTrace},
    {"send_script", checkSendScript},
    {"ports_conf", checkPortsConf},
    {"command_text", checkCommandText},
};

// The input, escaped as a trace writes bytes, for a report.
std::string printable(std::string_view input);

// The lines of a text as std::getline reads them: split at LF, no last
// empty line after a final LF.
std::vector<std::string_view> linesOf(std::string_view text);

}  // namespace comdireta::fuzz
