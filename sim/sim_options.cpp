#include "sim_options.h"

#include <charconv>

namespace comdireta::sim {

namespace {

template <typename Number>
Number number(const std::string& option, const std::string& text, Number low, Number high) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || value < low || value > high) {
        throw OptionError(option + ": not a number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ": \"" + text + '"');
    }
    return value;
}

std::chrono::milliseconds millis(const std::string& option, const std::string& text) {
    return std::chrono::milliseconds(number<long>(option, text, 0, 24L * 3600 * 1000));
}

Scenario scenario(const std::string& option, const std::string& text) {
    std::string why;
    auto parsed = parseScenario(text, &why);
    if (!parsed) {
        throw OptionError(option + ": " + why + " (see --help)");
    }
    return *parsed;
}

}  // namespace

SimOptions parseOptions(const std::vector<std::string>& args) {
    SimOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return *std::exchange(inlineValue, std::nullopt);
            }
            if (i + 1 >= args.size()) {
                throw OptionError(option + " needs a value");
            }
            return args[++i];
        };

        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--link") {
            options.link = value();
            if (options.link.empty()) {
                throw OptionError("--link needs a path");
            }
        } else if (option == "--log") {
            options.logPath = value();
        } else if (option == "--work-ms") {
            options.workTime = millis(option, value());
        } else if (option == "--no-pace") {
            options.pace = false;
        } else if (option == "--pace-input") {
            options.paceInput = true;
        } else if (option == "--status-every") {
            options.statusEvery = millis(option, value());
        } else if (option == "--fault") {
            options.fault = scenario(option, value());
        } else if (option == "--fault-for") {
            const std::string rule = value();
            const auto equals = rule.rfind('=');
            if (equals == std::string::npos || equals == 0) {
                throw OptionError("--fault-for takes PREFIX=NAME, e.g. '*01=nak'");
            }
            options.faultFor.emplace_back(rule.substr(0, equals),
                                          scenario(option, rule.substr(equals + 1)));
        } else if (option == "--random-faults") {
            const std::string text = value();
            double probability = -1;
            const auto [ptr, error] =
                std::from_chars(text.data(), text.data() + text.size(), probability);
            // Written so that NaN, which compares false with everything, fails.
            if (error != std::errc() || ptr != text.data() + text.size() ||
                !(probability >= 0 && probability <= 1)) {
                throw OptionError("--random-faults: not a probability from 0 to 1: \"" + text +
                                  '"');
            }
            options.randomFaults = probability;
        } else if (option == "--seed") {
            options.seed = number<std::uint64_t>(option, value(), 0, UINT64_MAX);
        } else if (option == "--control") {
            options.control = true;
        } else if (option == "--answer-timeout-ms") {
            options.answerTimeout = millis(option, value());
        } else if (option == "--max-resends") {
            options.maxResends = number<int>(option, value(), 0, 1000);
        } else if (option == "--piece-gap-ms") {
            options.pieceGap = millis(option, value());
        } else if (option == "--reopen") {
            options.reopen = true;
        } else if (option == "--replay") {
            options.replay = value();
        } else {
            throw OptionError("unknown option \"" + args[i] + "\" (see --help)");
        }
        if (inlineValue) {
            throw OptionError(option + " takes no value");
        }
    }
    return options;
}

std::string usageText() {
    return R"(Usage: comdireta-sim [options]

A virtual fiscal printer on a pseudo-terminal. The first line on standard
output is "comdireta-sim: printer on DEVICE".

Options:
  --link PATH              also make PATH a symlink to the device (removed at exit)
  --log FILE               the frame-level log; "-" (default) is standard output
  --work-ms N              the printer's working time per command (default 50)
  --no-pace                write at once instead of 1.146 ms a byte (9600 8N2)
  --pace-input             take the tool's bytes as arriving at 1.146 ms a byte too
  --status-every MS        an unsolicited status frame every MS ms (when idle)
  --fault NAME             a fault for every command
  --fault-for PREFIX=NAME  a fault for commands starting with PREFIX (repeatable)
  --random-faults P        each command gets a random fault with probability P
  --seed N                 the seed for --random-faults (default: from the clock)
  --answer-timeout-ms N    how long a frame waits for ACK or NAK (default 2000)
  --max-resends N          resends of a frame after NAKs (default 3)
  --piece-gap-ms N         the pause between the pieces of a split reply (default 20)
  --reopen                 after a hang-up, open a new device instead of ending
  --replay FILE            answer each command as a session that comdireta-monitor
                           recorded (its --log, text or --json) answered it: the
                           same ACK or NAK, reply and working time; a command it
                           does not have gets the usual answer and a log line
  --control                read requests from standard input even from a terminal
  --help                   this text
  --version                the version

Faults: none nak silent ack-only corrupt corrupt-always split[:N,N...]
        etx-inside noise one-write short error[:CODE] status-mid hangup

Requests on standard input (when it is not a terminal, or with --control):
  status [CODE] | send TEXT | raw HEX | fault NAME | hangup | help | quit
)";
}

}  // namespace comdireta::sim
