/*
 * Turns the command line into a filled SendOptions or a status to exit with. Each option is first
 * bound to its field, then the raw arguments are checked, then parsed into those fields, and last
 * the combinations are judged. Help, version and usage errors all leave by exception and are
 * turned into output and a status in one place. An option that takes a value stands both in the
 * table and among the bindings, so a new one must be added to both.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange.h"
#include "exit_status.h"
#include "help_text.h"
#include "network_address.h"
#include "option_parser.h"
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

}  // namespace

std::optional<int> parseOptions(int argc, char** argv, SendOptions& o) {
    const ExchangeBounds defaults;
    // Set before parsing, so an option that is not given leaves the exchange's own bound in place.
    // The help text is made from the same object.
    o.ackTimeoutMs = static_cast<int>(defaults.firstAnswer.count());
    o.replyTimeoutMs = static_cast<int>(defaults.firstReplyByte.count());
    o.gapMs = static_cast<int>(defaults.replyGap.count());

    // CLI11 parses (option_parser.h); the help is laid out by hand (help_text.h).
    OptionParser app("comdireta-send");

    app.versionFlag("--version", std::string("comdireta-send ") + COMDIRETA_VERSION);
    app.value("command", o.commands);
    auto& script = app.value("--script", o.script).typeName("FILE");
    auto& port = app.number("--port", o.port, 1, 4, "a port number").typeName("N");
    app.value("--device", o.device).typeName("PATH").excludes(port);
    app.flag("--json", o.json);
    app.value("--log", o.log).typeName("FILE");
    app.value("--pcap", o.pcap).typeName("FILE");
    app.value("--report", o.report).typeName("FILE");
    app.flag("--keep-going", o.keepGoing);
    app.number("--repeat", o.repeat, 1, 1000000, "a number of runs").typeName("N");
    // One day: 24 x 60 x 60 x 1000, which fits a 32-bit int.
    const int maxMs = 86'400'000;
    // The pairs hold pointers, so the parser writes to the fields of `o` and not to copies that
    // end with the loop.
    for (const auto& [name, into] :
         {std::pair{"--ack-timeout-ms", &o.ackTimeoutMs},
          std::pair{"--reply-timeout-ms", &o.replyTimeoutMs}, std::pair{"--gap-ms", &o.gapMs}}) {
        app.number(name, *into, 1, maxMs, "a number of milliseconds").typeName("MS");
    }
    app.flag("--list-ports", o.listPorts);

    try {
        // Skips the program's name; with an argc of 0 the range is empty instead of running
        // backwards.
        const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
        if (const auto problem = optionValuesProblem(args, kValueOptions)) {
            throw UsageError(*problem);
        }
        app.parse(argc, argv);
        if (const auto problem = networkAddressProblem(o.device)) {
            throw UsageError("--device: " + *problem);
        }
        if (o.listPorts) {
            if (script.given() || !o.commands.empty()) {
                throw UsageError("--list-ports sends nothing: give no command texts");
            }
            // Leaves before the checks below, which would refuse a command line with nothing to
            // send.
            return std::nullopt;
        }
        if (script.given() && !o.commands.empty()) {
            throw UsageError("give command texts or --script, not both");
        }
        if (!script.given() && o.commands.empty()) {
            throw UsageError("nothing to send: give command texts or --script FILE");
        }
    } catch (const HelpRequested&) {
        // Thrown while parsing, so the checks after it are skipped and --help alone is not refused
        // for want of a command.
        std::fputs(helpText(defaults).c_str(), stdout);
        return kOk;
    } catch (const VersionRequested& version) {
        std::printf("%s\n", version.text.c_str());
        return kOk;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n", usageErrorLine("comdireta-send", e.what()).c_str());
        return kUsage;
    }
    return std::nullopt;
}

}  // namespace comdireta::send
