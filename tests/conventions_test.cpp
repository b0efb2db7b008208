// What the four programs keep alike, run as the real programs: the exit
// statuses each manual page promises are the ones its --help gives, all of
// them of the house's one list; and the same mistake on the command line is
// refused with the same words and status in every program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "support/child_process.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

struct Program {
    const char* name;
    const char* path;
};

constexpr Program kPrograms[] = {
    {"comdireta", COMDIRETA_TOOL_PATH},
    {"comdireta-send", COMDIRETA_SEND_PATH},
    {"comdireta-monitor", COMDIRETA_MONITOR_PATH},
    {"comdireta-sim", COMDIRETA_SIM_PATH},
    {"comdireta-trace", COMDIRETA_TRACE_PATH},
    {"comdireta-extcap", COMDIRETA_EXTCAP_PATH},
};

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;  // standard output and error together
};

Outcome run(const char* path, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 </dev/null", path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv);
    Outcome r;
    r.status = child.waitForExit(10s).value_or(-1);
    r.lines = child.takeLines();
    return r;
}

// The number that text starts with, and what follows it.
std::optional<std::pair<int, std::string_view>> leadingNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() ||
        !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

// The statuses of --help's "Exit status:" list ("  64   bad usage").
std::set<int> helpStatuses(const std::vector<std::string>& help) {
    std::set<int> statuses;
    const auto start = std::find(help.begin(), help.end(), "Exit status:");
    for (auto it = start == help.end() ? start : start + 1; it != help.end() && !it->empty();
         ++it) {
        if (!it->starts_with("  ")) {
            continue;
        }
        const auto entry = leadingNumber(std::string_view(*it).substr(2));
        if (entry && entry->second.starts_with(' ') &&
            entry->second.find_first_not_of(' ') != std::string_view::npos) {
            statuses.insert(entry->first);
        }
    }
    return statuses;
}

// The statuses of the page's EXIT STATUS section (".TP", ".B 64", its text).
std::set<int> pageStatuses(const std::string& program) {
    std::ifstream page(std::string(COMDIRETA_MAN_DIR) + "/" + program + ".1");
    std::set<int> statuses;
    bool inSection = false;
    std::string previous;
    for (std::string line; std::getline(page, line); previous = line) {
        if (line.starts_with(".SH")) {
            inSection = line == ".SH EXIT STATUS";
            continue;
        }
        if (inSection && previous == ".TP" && line.starts_with(".B ")) {
            if (const auto n = leadingNumber(std::string_view(line).substr(3));
                n && n->second.empty()) {
                statuses.insert(n->first);
            }
        }
    }
    return statuses;
}

TEST(Conventions, EachManualPageGivesTheExitStatusesOfItsProgramsHelp) {
    const std::set<int> house = {kOk,      kFailed,       kDeviceFailed, kUsage,
                                 kNoInput, kCannotCreate, kStopped};
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const Outcome help = run(program.path, {"--help"});
        EXPECT_EQ(help.status, kOk);
        const std::set<int> fromHelp = helpStatuses(help.lines);
        EXPECT_GE(fromHelp.size(), 3u);
        EXPECT_EQ(pageStatuses(program.name), fromHelp);
        for (const int status : fromHelp) {
            EXPECT_TRUE(house.contains(status)) << status << " is not in exit_status.h";
        }
    }
}

// The same mistake, the same line (after the program's name) and status 64,
// whichever program it was made with.
TEST(Conventions, TheSameMistakeReadsTheSameInEveryProgram) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
        std::vector<const char*> programs;
    };
    const std::vector<const char*> takingLog = {COMDIRETA_SEND_PATH, COMDIRETA_MONITOR_PATH,
                                                COMDIRETA_SIM_PATH};
    const Case cases[] = {
        {{"--log", "a.log", "--log", "b.log"}, "--log given twice (see --help)", takingLog},
        {{"--log", "--json"},
         "--log needs a value, not the option \"--json\" (--log=--json takes it as the value) "
         "(see --help)",
         takingLog},
        {{"--log="}, "--log: the value is empty (see --help)", takingLog},
        {{"--log", ""}, "--log: the value is empty (see --help)", takingLog},
        {{"--json", "--log"}, "--log needs a value (see --help)", takingLog},
        {{"--port", "x"},
         "--port: x is not a port number (1 to 4) (see --help)",
         {COMDIRETA_SEND_PATH, COMDIRETA_MONITOR_PATH}},
        {{"--port", "0"},
         "--port: 0 is not a port number (1 to 4) (see --help)",
         {COMDIRETA_SEND_PATH, COMDIRETA_MONITOR_PATH}},
        {{"--device", "socket://127.0.0.1"},
         "--device: not a network address: \"socket://127.0.0.1\" (socket://HOST:PORT or "
         "rfc2217://HOST:PORT, an IPv6 address in brackets) (see --help)",
         {COMDIRETA_SEND_PATH, COMDIRETA_MONITOR_PATH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        for (const char* path : c.programs) {
            SCOPED_TRACE(path);
            std::vector<std::string> arguments = c.arguments;
            if (std::string(path) == COMDIRETA_SEND_PATH) {
                // A command, so that only the mistake is wrong.
                arguments.insert(arguments.begin(), "*15");
            }
            const Outcome r = run(path, arguments);
            EXPECT_EQ(r.status, kUsage);
            const std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
            EXPECT_EQ(r.lines, std::vector<std::string>{name + ": " + c.says});
        }
    }
}

}  // namespace
}  // namespace comdireta
