// The chaos run's command line: options, their defaults and the usage text.

#include "chaos_options.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace comdireta::chaos {

namespace {

using std::chrono::milliseconds;

// The defaults are repeated here as text and must be kept in step with the initial values in
// Options.
const char* const kUsage =
    "usage: comdireta-chaos [options]\n"
    "  --commands N             commands to send (default 10000)\n"
    "  --seed N                 the sim's seed for its fault draw (default 1)\n"
    "  --sim PATH               comdireta-sim to run (default: the one of this build)\n"
    "  --fault-probability P    chance of a random fault per command (default 0.3)\n"
    "  --hangup-every N         a disconnect every N commands, 0 for none (default 100)\n"
    "  --first-answer-ms N      the tool's bound for ACK/NAK (default 500)\n"
    "  --first-reply-byte-ms N  the tool's bound for the reply's first byte (default 1000)\n"
    "  --reply-gap-ms N         the tool's bound between reply bytes (default 300)\n"
    "  --sim-answer-timeout-ms N  how long the sim waits for ACK/NAK (default 400)\n"
    "  --margin-ms N            allowed beyond a bound before it counts as outlasted (default "
    "250)\n"
    "  --keep-log FILE          also write the sim's log to FILE\n"
    "  --monitor PATH           run comdireta-monitor PATH between the tool and the sim,\n"
    "                           and check every byte across it\n";

// Being noreturn, it lets number and parseOptions go on after a check without a return path for
// the bad case.
[[noreturn]] void usageError(const std::string& text) {
    std::fprintf(stderr, "comdireta-chaos: %s\n%s", text.c_str(), kUsage);
    std::exit(2);
}

template <typename T>
T number(const std::string& option, const std::string& text) {
    T value{};
    // Conversion must use up the whole text, so "10x" is refused, as are an empty text, a leading
    // space or '+', and a value too large for T. For the unsigned seed a minus sign is refused as
    // well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        usageError(option + ": not a number: " + text);
    }
    return value;
}

}  // namespace

// Starts from the defaults and overwrites them as options come, so when one is given twice the
// last counts.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool inline_ = false;
        // Splits at the first '=' only: "--keep-log=a=b" gives the value "a=b". The value is
        // copied out before the resize cuts it off.
        if (const auto eq = option.find('='); eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            inline_ = true;
        }
        // Comes before a value is asked for, as --help is the one option without one.
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // A flag rather than a test for an empty value: "--monitor=" means an empty path and must
        // not swallow the next argument.
        if (!inline_) {
            if (i + 1 >= argc) {
                usageError(option + " needs a value");
            }
            // Taken whatever it looks like, even when it starts with dashes.
            value = argv[++i];
        }
        // Converts only when called, so that the text of --sim or --keep-log is never read as a
        // number.
        auto ms = [&] { return milliseconds(number<long>(option, value)); };
        if (option == "--commands") {
            o.commands = number<int>(option, value);
        } else if (option == "--seed") {
            o.seed = number<std::uint64_t>(option, value);
        } else if (option == "--sim") {
            o.sim = value;
        } else if (option == "--fault-probability") {
            o.faultProbability = number<double>(option, value);
            // Both ends are allowed: 0 for no random faults, 1 for one at every command.
            if (o.faultProbability < 0 || o.faultProbability > 1) {
                usageError("--fault-probability: from 0 to 1");
            }
        } else if (option == "--hangup-every") {
            o.hangupEvery = number<int>(option, value);
        } else if (option == "--first-answer-ms") {
            o.firstAnswer = ms();
        } else if (option == "--first-reply-byte-ms") {
            o.firstReplyByte = ms();
        } else if (option == "--reply-gap-ms") {
            o.replyGap = ms();
        } else if (option == "--sim-answer-timeout-ms") {
            o.simAnswerTimeout = ms();
        } else if (option == "--margin-ms") {
            o.margin = ms();
        } else if (option == "--keep-log") {
            o.keepLog = value;
        } else if (option == "--monitor") {
            o.monitor = value;
        } else {
            // The value has been dealt with by now, so an unknown option in last place without '='
            // is reported as needing a value instead.
            usageError("unknown option " + option);
        }
    }
    // Zero passes for both: no commands to send, or no hang-ups.
    if (o.commands < 0 || o.hangupEvery < 0) {
        usageError("counts cannot be negative");
    }
    return o;
}

}  // namespace comdireta::chaos
