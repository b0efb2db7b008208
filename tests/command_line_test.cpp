// The window program's command line, run as the real program without a
// display: nothing here may start the window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;  // standard output and error together
};

Outcome runTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec env -i \"$0\" \"$@\" 2>&1 </dev/null",
                                     COMDIRETA_TOOL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess tool(argv);
    while (tool.waitForLine("", 10s)) {
    }
    Outcome run;
    run.status = tool.waitForExit(10s).value_or(-1);
    run.lines = tool.lines();
    return run;
}

TEST(CommandLine, ABadCommandLineIsRefusedWithStatus64AndOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, "comdireta: unknown option \"--bogus\" (see --help)"},
        {{"-x"}, "comdireta: unknown option \"-x\" (see --help)"},
        {{"--version=3"}, "comdireta: unknown option \"--version=3\" (see --help)"},
        // Qt takes no "=" after -platform: it would pass over this silently.
        {{"-platform=xcb"}, "comdireta: unknown option \"-platform=xcb\" (see --help)"},
        {{"-platform"}, "comdireta: -platform needs a value (see --help)"},
        {{"receipt.txt"},
         "comdireta: unexpected argument \"receipt.txt\": the window takes none (see --help)"},
        {{"-style", "Windows", "stray"},
         "comdireta: unexpected argument \"stray\": the window takes none (see --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome run = runTool(c.arguments);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.lines, std::vector<std::string>{c.message});
    }
}

TEST(CommandLine, QtsOwnOptionsAndTheirValuesAreLeftToQt) {
    const std::vector<std::string> cases[] = {
        {"-style", "Windows", "-reverse", "--version"},
        {"--style=Windows", "-display", ":5", "--geometry", "640x480", "--version"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        const Outcome run = runTool(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.lines, std::vector<std::string>{"comdireta " COMDIRETA_VERSION});
    }
}

// A platform or display chosen on the command line, in any form Qt takes, is
// Qt's to try: the window is never told there is no display. A platform that
// does not exist makes Qt itself refuse, quickly and without a window.
TEST(CommandLine, APlatformOrDisplayGivenInAnyFormIsLeftToQtWithoutADisplay) {
    const std::vector<std::string> cases[] = {
        {"-platform", "nonesuch"},
        {"--platform", "nonesuch"},
        {"-style", "Windows", "--platform", "nonesuch"},
        {"--display", ":nonesuch", "-platform", "nonesuch"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front() + " " + arguments[1]);
        const Outcome run = runTool(arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.status, 1);
        std::string text;
        for (const auto& line : run.lines) {
            text += line + "\n";
        }
        EXPECT_EQ(text.find("no display"), std::string::npos) << text;
        EXPECT_NE(text.find("nonesuch"), std::string::npos) << text;
    }
}

TEST(CommandLine, HelpSaysHowToCallItWhatItReadsAndItsExitStatuses) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Outcome run = runTool({option});
        EXPECT_EQ(run.status, 0);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.front(), "Usage: comdireta [--help | --version] [QT-OPTION...]");
        std::string text;
        for (const auto& line : run.lines) {
            EXPECT_LE(line.size(), 80u) << line;
            text += line + "\n";
        }
        for (const char* part : {"~/.config/comdireta/ports.conf", "COMDIRETA_COM1",
                                 "Exit status:", "  64   a bad command line"}) {
            EXPECT_NE(text.find(part), std::string::npos) << part;
        }
    }
}

}  // namespace
}  // namespace comdireta
