#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "exchange.h"
#include "exit_status.h"
#include "help_text.h"
#include "network_address.h"
#include "option_rules.h"

namespace comdireta::send {

namespace {

// The options that take values, for the house's rule (option_rules.h).
constexpr ValueOption kValueOptions[] = {
    {"--script"}, {"--port"},           {"--device"},
    {"--log"},    {"--pcap"},           {"--report"},
    {"--repeat"}, {"--ack-timeout-ms"}, {"--reply-timeout-ms"},
    {"--gap-ms"},
};

// A whole number from low to high, refused in the house's words
// ("--port: x is not a port number (1 to 4)").
CLI::Validator numberIn(int low, int high, std::string what) {
    return CLI::Validator(
        [=](std::string& text) { return numberProblem(text, low, high, what).value_or(""); }, "",
        "");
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
                     ->check(numberIn(1, 4, "a port number"))
                     ->type_name("N");
    app.add_option("--device", o.device, "open this device instead of a numbered port")
        ->type_name("PATH")
        ->excludes(port);
    app.add_flag("--json", o.json, "write JSON Lines instead of text");
    app.add_option("--log", o.log, "write every byte both ways to FILE, in the frame trace")
        ->type_name("FILE");
    app.add_option("--pcap", o.pcap, "write the same records to FILE as pcapng, for Wireshark")
        ->type_name("FILE");
    app.add_option("--report", o.report, "write the run as one HTML page to FILE")
        ->type_name("FILE");
    app.add_flag("--keep-going", o.keepGoing,
                 "go on after a command that did not meet its expectation");
    app.add_option("--repeat", o.repeat, "run the whole list N times (default 1)")
        ->check(numberIn(1, 1000000, "a number of runs"))
        ->type_name("N");
    const int maxMs = 86'400'000;
    app.add_option("--ack-timeout-ms", o.ackTimeoutMs,
                   "wait this long for ACK or NAK (default " + std::to_string(o.ackTimeoutMs) + ")")
        ->check(numberIn(1, maxMs, "a number of milliseconds"))
        ->type_name("MS");
    app.add_option("--reply-timeout-ms", o.replyTimeoutMs,
                   "after the ACK, wait this long for the reply to start (default " +
                       std::to_string(o.replyTimeoutMs) + ")")
        ->check(numberIn(1, maxMs, "a number of milliseconds"))
        ->type_name("MS");
    app.add_option("--gap-ms", o.gapMs,
                   "longest silence inside a reply (default " + std::to_string(o.gapMs) + ")")
        ->check(numberIn(1, maxMs, "a number of milliseconds"))
        ->type_name("MS");
    app.add_flag("--list-ports", o.listPorts,
                 "show each port's device, where it came from and whether it exists, and "
                 "the serial devices of this system; send nothing");

    try {
        const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
        if (const auto problem = optionValuesProblem(args, kValueOptions)) {
            throw CLI::ValidationError(*problem);
        }
        app.parse(argc, argv);
        if (const auto problem = networkAddressProblem(o.device)) {
            throw CLI::ValidationError("--device: " + *problem);
        }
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
        return kOk;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(helpText(defaults).c_str(), stdout);
        return kOk;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return kOk;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s\n", usageErrorLine("comdireta-send", e.what()).c_str());
        return kUsage;
    }
    return std::nullopt;
}

}  // namespace comdireta::send
