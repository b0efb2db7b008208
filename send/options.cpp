#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "exchange.h"
#include "help_text.h"

namespace comdireta::send {

namespace {

// A value that starts like an option was most likely meant as one:
// "--log --json" would otherwise write a log file named "--json".
bool looksLikeOption(const std::string& value) {
    return value.size() > 1 && value.front() == '-';
}

// An option that takes a path: given, it must name one.
void checkPath(const CLI::Option* option, const std::string& value, const std::string& what) {
    if (option->count() == 0) {
        return;
    }
    const std::string name = option->get_name();
    if (value.empty()) {
        throw CLI::ValidationError(name + ": give " + what + ", not an empty text");
    }
    if (looksLikeOption(value)) {
        throw CLI::ValidationError(name + ": \"" + value + "\" looks like an option; write ./" +
                                   value + " if it is the name of a file");
    }
}

}  // namespace

std::optional<int> parseOptions(int argc, char** argv, SendOptions& o) {
    const ExchangeBounds defaults;
    o.ackTimeoutMs = static_cast<int>(defaults.firstAnswer.count());
    o.replyTimeoutMs = static_cast<int>(defaults.firstReplyByte.count());
    o.gapMs = static_cast<int>(defaults.replyGap.count());

    // CLI11 parses; the help is laid out by hand (help_text.h).
    CLI::App app("", "comdireta-send");

    app.set_version_flag("--version", std::string("comdireta-send ") + COMDIRETA_VERSION);
    app.add_option("command", o.commands, "command texts to send, in order");
    auto* script =
        app.add_option("--script", o.script, "read the commands from FILE (- for standard input)")
            ->type_name("FILE");
    auto* port = app.add_option("--port", o.port, "serial port number 1-4 (default 2)")
                     ->check(CLI::Range(1, 4))
                     ->type_name("N");
    auto* device =
        app.add_option("--device", o.device, "open this device instead of a numbered port")
            ->type_name("PATH")
            ->excludes(port);
    app.add_flag("--json", o.json, "write JSON Lines instead of text");
    auto* log =
        app.add_option("--log", o.log, "write every byte both ways to FILE, in the frame trace")
            ->type_name("FILE");
    app.add_flag("--keep-going", o.keepGoing,
                 "go on after a command that did not meet its expectation");
    app.add_option("--repeat", o.repeat, "run the whole list N times (default 1)")
        ->check(CLI::Range(1, 1000000))
        ->type_name("N");
    const int maxMs = 86'400'000;
    app.add_option("--ack-timeout-ms", o.ackTimeoutMs,
                   "wait this long for ACK or NAK (default " + std::to_string(o.ackTimeoutMs) + ")")
        ->check(CLI::Range(1, maxMs))
        ->type_name("MS");
    app.add_option("--reply-timeout-ms", o.replyTimeoutMs,
                   "after the ACK, wait this long for the reply to start (default " +
                       std::to_string(o.replyTimeoutMs) + ")")
        ->check(CLI::Range(1, maxMs))
        ->type_name("MS");
    app.add_option("--gap-ms", o.gapMs,
                   "longest silence inside a reply (default " + std::to_string(o.gapMs) + ")")
        ->check(CLI::Range(1, maxMs))
        ->type_name("MS");
    app.add_flag("--list-ports", o.listPorts,
                 "show each port's device, where it came from and whether it exists, and "
                 "the serial devices of this system; send nothing");

    try {
        app.parse(argc, argv);
        checkPath(script, o.script, "a file name, or - for standard input");
        checkPath(device, o.device, "a device path");
        checkPath(log, o.log, "a file name");
        if (o.listPorts) {
            if (script->count() > 0 || !o.commands.empty()) {
                throw CLI::ValidationError("--list-ports sends nothing: give no command texts");
            }
            return std::nullopt;
        }
        if (script->count() > 0 && !o.commands.empty()) {
            throw CLI::ValidationError("give command texts or --script, not both");
        }
        if (script->count() == 0 && o.commands.empty()) {
            throw CLI::ValidationError("nothing to send: give command texts or --script FILE");
        }
    } catch (const CLI::CallForHelp&) {
        std::fputs(helpText(defaults).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(helpText(defaults).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "comdireta-send: %s\nRun 'comdireta-send --help' for more.\n",
                     e.what());
        return 64;
    }
    return std::nullopt;
}

}  // namespace comdireta::send
