/*
 * Turns the sim's command line into SimOptions and puts together the text of its help.
 * parseOptions() first has the arguments judged as a whole, against the table of options that take
 * values, then goes through them one by one and converts values with number(), millis() and
 * scenario(). Whatever it refuses leaves as an OptionError, so a caller never gets half-filled
 * options. Options that exclude each other are compared after the last argument, so the order in
 * which they were given does not matter. usageText() joins pieces chosen by system with pieces
 * common to both.
 */
#include "sim_options.h"

#include <charconv>
#include <string_view>

#include "network_address.h"
#include "option_rules.h"

namespace comdireta::sim {

namespace {

// The options that take values, for the house's rule (option_rules.h).
constexpr ValueOption kValueOptions[] = {
    {"--link"},
    {"--log"},
    {"--pcap"},
    {"--work-ms"},
    {"--status-every"},
    {"--fault"},
    {"--fault-for", 1, true},
    {"--random-faults"},
    {"--seed"},
    {"--answer-timeout-ms"},
    {"--max-resends"},
    {"--piece-gap-ms"},
    {"--replay"},
    {"--device"},
    {"--listen"},
};

// The callers name the type themselves: bounds such as 0 and UINT64_MAX are literals of different
// types, from which Number could not be deduced. The value is returned only when numberProblem()
// reports nothing; `what` is the wording it gets for its message.
template <typename Number>
Number number(const std::string& option, const std::string& text, Number low, Number high,
              std::string_view what) {
    Number value{};
    if (const auto problem = numberProblem(text, low, high, what, &value)) {
        throw OptionError(option + ": " + *problem);
    }
    return value;
}

// Takes 0 up to one day: 24 * 3600 * 1000 = 86,400,000 ms, which also fits the 32-bit long of
// Windows. --work-ms, --status-every, --answer-timeout-ms and --piece-gap-ms share this bound, so
// changing it changes all four.
std::chrono::milliseconds millis(const std::string& option, const std::string& text) {
    return std::chrono::milliseconds(
        number<long>(option, text, 0, 24L * 3600 * 1000, "a number of milliseconds"));
}

// Serves --fault and the NAME part of --fault-for. parseScenario() fills `why` each time it
// refuses, so the message always has a reason after the option's name, e.g. "--fault: nak takes no
// argument: ...".
Scenario scenario(const std::string& option, const std::string& text) {
    std::string why;
    auto parsed = parseScenario(text, &why);
    if (!parsed) {
        throw OptionError(option + ": " + why);
    }
    return *parsed;
}

}  // namespace

// args must not hold the program's name: the first entry is judged like the others and would be an
// unknown option. An option given twice keeps its last value, except --fault-for, which collects
// its rules in the order given. --help and --version only set a flag, so a mistake elsewhere on
// the line is still reported.
SimOptions parseOptions(const std::vector<std::string>& args) {
    SimOptions options;
    const std::vector<std::string_view> views(args.begin(), args.end());
    // Has to come before the loop: value() below takes the next argument unseen, even one that
    // begins with '-', and relies on this check having passed.
    if (const auto problem = optionValuesProblem(views, kValueOptions)) {
        throw OptionError(*problem);
    }
    // Counted by index because value() moves i on past an argument it takes as a value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        // Cut at the first '=', so that --fault-for=*01=nak becomes the option --fault-for with
        // the value *01=nak. "--log=" gives an empty value, which still counts as given, and the
        // next argument is not taken in its place.
        if (const auto equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.resize(equals);
        }
        // Each branch calls this at most once. It empties inlineValue when it uses it, so whatever
        // is still there after the branches was given to an option that takes no value.
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return *std::exchange(inlineValue, std::nullopt);
            }
            // Taken whatever it is: optionValuesProblem has judged it.
            if (i + 1 >= args.size()) {
                throw OptionError(option + " needs a value");
            }
            return args[++i];
        };

        // A new option needs a branch here and its lines in the help, and one with a value also a
        // row in kValueOptions. The compiler ties none of these together.
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--device") {
            options.device = value();
            // The checks after the loop read an empty device as "not given", so "--device=" would
            // otherwise pass as if the option were absent.
            if (options.device.empty()) {
                throw OptionError("--device needs a device");
            }
            if (const auto problem = networkAddressProblem(options.device)) {
                throw OptionError("--device: " + *problem);
            }
        } else if (option == "--listen") {
            options.listen = value();
            if (const auto problem = listenAddressProblem(options.listen)) {
                throw OptionError("--listen: " + *problem);
            }
        } else if (option == "--link") {
            options.link = value();
        } else if (option == "--log") {
            options.logPath = value();
        } else if (option == "--pcap") {
            options.pcapPath = value();
        } else if (option == "--json") {
            options.json = true;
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
            // Cut at the last '=', because a command's prefix may hold one while no valid fault
            // name or argument does: "*02=1=error:0042" gives the prefix "*02=1" and the fault
            // "error:0042".
            const auto equals = rule.rfind('=');
            // An '=' in first place would leave an empty prefix. An empty name after it, as in
            // "*01=", is left to scenario(), which says that the fault's name is missing.
            if (equals == std::string::npos || equals == 0) {
                throw OptionError("--fault-for takes PREFIX=NAME, e.g. '*01=nak'");
            }
            options.faultFor.emplace_back(rule.substr(0, equals),
                                          scenario(option, rule.substr(equals + 1)));
        } else if (option == "--random-faults") {
            const std::string text = value();
            double probability = -1;
            // The number has to fill the whole text: with "0.3x" the conversion succeeds, but ptr
            // stops at the x and the value is refused. from_chars expects a decimal point whatever
            // the locale, and takes neither leading blanks nor a plus sign.
            const auto [ptr, error] =
                std::from_chars(text.data(), text.data() + text.size(), probability);
            // Written so that NaN, which compares false with everything, fails.
            if (error != std::errc() || ptr != text.data() + text.size() ||
                !(probability >= 0 && probability <= 1)) {
                throw OptionError("--random-faults: " + text + " is not a probability (0 to 1)");
            }
            options.randomFaults = probability;
        } else if (option == "--seed") {
            // The whole 64-bit range is open, 0 included.
            options.seed = number<std::uint64_t>(option, value(), 0, UINT64_MAX, "a seed");
        } else if (option == "--control") {
            options.control = true;
        } else if (option == "--answer-timeout-ms") {
            options.answerTimeout = millis(option, value());
        } else if (option == "--max-resends") {
            options.maxResends = number<int>(option, value(), 0, 1000, "a number of resends");
        } else if (option == "--piece-gap-ms") {
            options.pieceGap = millis(option, value());
        } else if (option == "--reopen") {
            options.reopen = true;
        } else if (option == "--replay") {
            options.replay = value();
        } else {
            // Shows the argument as typed, since option has lost its '=' part by now. i still
            // points at it, because no branch has taken a value.
            throw OptionError("unknown option \"" + args[i] + '"');
        }
        // Reached by "--json=1", for example: the branch set its flag without calling value(). The
        // flag does no harm, as the exception discards options.
        if (inlineValue) {
            throw OptionError(option + " takes no value");
        }
    }
    // Both may be empty at this point. Elsewhere than on Windows that stands for a pseudo-terminal
    // of the sim's own, the one case in which --link has something to name.
    if (!options.device.empty() && !options.listen.empty()) {
        throw OptionError("--device and --listen: give one place for the printer, not both");
    }
    // A given device has its name already, and the tool reaches a server by
    // its address: a link to either would only hide where the printer is.
    if (!options.link.empty() && !options.device.empty()) {
        throw OptionError("--link names the pseudo-terminal the sim makes; not with --device");
    }
    if (!options.link.empty() && !options.listen.empty()) {
        throw OptionError("--link names the pseudo-terminal the sim makes; not with --listen");
    }
#ifdef _WIN32
    // --help and --version are let through, as they need no place for a printer.
    if (options.device.empty() && options.listen.empty() && !options.help && !options.version) {
        throw OptionError(
            "a pseudo-terminal of its own is Linux only: give --device COM<n> (one end of a "
            "virtual port pair, the program under test on the other) or --listen "
            "socket://:PORT (or rfc2217://:PORT)");
    }
#endif
    return options;
}

namespace {

// The parts of the help that differ: the lines a system has (Windows has no
// pseudo-terminals), its stops, and its shell's quoting in the examples
// (cmd.exe keeps single quotes in the argument it passes on).
#ifdef _WIN32
constexpr const char* kIntro = R"(Usage: comdireta-sim [OPTION]...

A virtual fiscal printer, for trying, teaching and testing a program that
talks to the printer without the hardware. It answers commands with ACK and
a reply at the line speed of 9600 8N2, resends a reply that was answered
with NAK, sends status frames, and misbehaves on purpose when asked. It
answers on a COM port it is given (--device), one end of a virtual port
pair whose other end the program opens, or as a serial device server on the
network (--listen); one of the two must be given (a pseudo-terminal of its
own is Linux only). The first line on standard output is "comdireta-sim:
printer on DEVICE". Every frame both ways is logged, with its time and
checksum verdict.

Options:
  --device DEVICE          answer on DEVICE: a COM port (COM7; COM1 to COM4
                           as the port map names them), one end of a
                           virtual port pair (com0com's), a serial port with
                           a null-modem cable to the machine under test, or
                           socket://HOST:PORT or rfc2217://HOST:PORT on a
                           device server; opened as the tool opens a port
                           (exclusive, 9600 8N2, raw)
  --listen ADDRESS         answer as a serial device server, one client at a
                           time: socket://HOST:PORT (raw TCP) or
                           rfc2217://HOST:PORT (RFC 2217, whose settings pace
                           the line); socket://:PORT listens on 127.0.0.1
                           only, port 0 on a free port; "printer on" names
                           the address listened on. A second client is
                           accepted and closed at once; when the client goes,
                           the next gets a printer started afresh
)";
// Kept apart from kIntro, although both depend on the system, because the common kOptions stands
// between them in the help.
constexpr const char* kReopen =
    R"(  --reopen                 after a hang-up, go on instead of ending: the given
                           port opened again, the server's next client; a
                           given port that goes away is tried again every
                           second until it is back
)";
// The word usageText() sets into its sentences about where requests are read from. It follows "a"
// there, so it has to begin with a consonant.
constexpr const char* kTerminal = "console";
#else
// Printed exactly as it stands, line breaks and blanks included. Descriptions start after 27
// characters, here and in the other option pieces, and the pieces have to agree on that because
// they are joined into one list. What changes here for both systems has to be changed in the
// Windows text above as well.
constexpr const char* kIntro = R"(Usage: comdireta-sim [OPTION]...

A virtual fiscal printer, for trying, teaching and testing a program that
talks to the printer without the hardware. It answers commands with ACK and
a reply at the line speed of 9600 8N2, resends a reply that was answered
with NAK, sends status frames, and misbehaves on purpose when asked. It
answers on a pseudo-terminal of its own, on a device it is given
(--device), or as a serial device server on the network (--listen). The
first line on standard output is "comdireta-sim: printer on DEVICE"; point
the program at DEVICE (or at the --link PATH, or at the address). Every
frame both ways is logged, with its time and checksum verdict.

Options:
  --device DEVICE          answer on DEVICE instead of a pseudo-terminal of
                           its own: a serial port (a null-modem cable to the
                           machine under test), one end of a virtual pair,
                           COM1 to COM4 as the port map names them, or
                           socket://HOST:PORT or rfc2217://HOST:PORT on a
                           device server; opened as the tool opens a port
                           (exclusive, 9600 8N2, raw)
  --listen ADDRESS         answer as a serial device server, one client at a
                           time: socket://HOST:PORT (raw TCP) or
                           rfc2217://HOST:PORT (RFC 2217, whose settings pace
                           the line); socket://:PORT listens on 127.0.0.1
                           only, port 0 on a free port; "printer on" names
                           the address listened on. A second client is
                           accepted and closed at once; when the client goes,
                           the next gets a printer started afresh
  --link PATH              also make PATH a symlink to the pseudo-terminal;
                           one left by a killed sim is replaced, one in use
                           by a running sim or monitor refused; removed at
                           exit (not with --device or --listen: a device and
                           an address have their names already)
)";
constexpr const char* kReopen =
    R"(  --reopen                 after a hang-up, go on instead of ending: a new
                           pseudo-terminal, the given device opened again,
                           the server's next client; a given device that
                           goes away is tried again every second until it
                           is back
)";
constexpr const char* kTerminal = "terminal";
#endif

// The defaults named here are only text, and parseOptions() does not set them: a default changed
// in SimOptions has to be changed here by hand. The 1.146 ms is one byte at 9600 8N2: a start bit,
// 8 data bits and 2 stop bits make 11 bits, and 11 / 9600 s = 1.1458 ms.
constexpr const char* kOptions =
    R"(  --log FILE               the frame log; - (the default) is standard output
  --pcap FILE              the same records as pcapng too, for Wireshark and
                           tshark (- for standard output; what the sim writes
                           there otherwise then goes to standard error)
  --json                   write the log as JSON Lines, each record with its
                           facts as fields (fault, resend, gave_up, ...)
  --work-ms MS             the printer's working time per command (default 50)
  --no-pace                write at once instead of 1.146 ms a byte
  --pace-input             take the program's bytes in at 1.146 ms a byte too
  --status-every MS        a status frame every MS ms, when the printer is idle
  --fault NAME             a fault for every command
  --fault-for PREFIX=NAME  a fault for commands starting with PREFIX
                           (repeatable; the longest prefix wins)
  --random-faults P        a random fault for each command with probability P
  --seed N                 the seed for --random-faults (default: the clock's)
  --answer-timeout-ms MS   how long a frame waits for ACK or NAK (default 2000)
  --max-resends N          resends of a frame after NAKs (default 3)
  --piece-gap-ms MS        the pause between the pieces of a split reply
                           (default 20)
)";

// A piece of its own so that kReopen, which depends on the system, can stand between it and
// kOptions.
constexpr const char* kReplay =
    R"(  --replay FILE            answer each command as in a session that
                           comdireta-monitor recorded (its --log, text or
                           --json): every byte the printer sent, in order, at
                           its time; a command not recorded gets the usual
                           answer
)";

// These names are a copy by hand of kNames in scenario.cpp. A fault added there works without
// being listed here, but the help would not show it, while the message for an unknown fault takes
// its list from the table. The blank lines at both ends set the block off from its neighbours in
// usageText().
constexpr const char* kRequests = R"(
Faults (--fault, --fault-for, the fault request):
  none nak silent ack-only corrupt corrupt-always split[:N,N...] etx-inside
  noise one-write short error[:CODE] status-mid hangup

)";

#ifdef _WIN32
// The numbers mean the same on both systems, so a script can rely on them; a new one belongs in
// both texts. Status 64 also covers the check at the end of parseOptions() for a missing --device
// and --listen, which exists on Windows only.
constexpr const char* kEnd = R"(
Exit status:
  0    after quit, Ctrl-C, Ctrl-Break, the console's closing or a hang-up
  1    anything else went wrong
  2    the port cannot be opened (no such port; one that another program
       holds) or goes away (without --reopen), the address cannot be
       listened on (a port in use, an address not this machine's), or the
       line fails
  64   bad usage, or neither --device nor --listen
  66   the --replay file cannot be read, or holds no command
  73   the --log or --pcap file cannot be made

Examples (Command Prompt):
  comdireta-sim --device COM11 --log sim.log
      a printer on COM11, one end of a virtual port pair (com0com's pair
      renamed COM10 and COM11); the program under test opens COM10
  comdireta-sim --device COM11 --fault-for *01=nak --fault-for "*02|1=error:0042"
      *01 refused with NAK, *02|1... answered with error 0042: a rule
      holding one of | & < > ^ goes in double quotes (not single: cmd.exe
      would keep them)
  comdireta-sim --listen socket://:2001 --control
      a printer for a program that prints to a network printer at
      127.0.0.1 port 2001 (raw TCP); requests typed in the console
  comdireta-sim --listen rfc2217://0.0.0.0:2217
      a printer on the network, for rfc2217://THIS-HOST:2217 on every
      interface (a COM port redirector that speaks RFC 2217 gives it a COM
      port on another machine)
  comdireta-sim --device COM11 --replay shop.log
      play the printer of a session recorded with comdireta-monitor --log
  type requests.txt | comdireta-sim --device COM11
      requests from a file, one a line
)";
#else
// The examples put a prefix that holds a * in single quotes, so that a POSIX shell passes it on
// and does not try to match file names with it.
constexpr const char* kEnd = R"(
Exit status:
  0    after quit, SIGINT, SIGTERM, SIGHUP or a hang-up
  1    anything else went wrong
  2    the pseudo-terminal cannot be made, the device cannot be opened or
       goes away (without --reopen), the address cannot be listened on (a
       port in use, an address not this machine's), or the line fails
  64   bad usage
  66   the --replay file cannot be read, or holds no command
  73   the --log or --pcap file or the --link cannot be made (a link in use included)

Examples:
  comdireta-sim --link /tmp/printer
      a printer at /tmp/printer, its log on standard output
  comdireta-sim --link /tmp/printer --log sim.log --fault-for '*01=nak'
      every command that starts with *01 refused with NAK
  comdireta-sim --control --random-faults 0.3 --seed 7
      random faults that repeat with the seed; requests typed in the terminal
  comdireta-sim --replay shop.log --link /tmp/printer
      play the printer of a session recorded with comdireta-monitor --log
  comdireta-sim --device /dev/ttyUSB0 --reopen --log sim.log
      a printer for a machine on a null-modem cable at the USB adapter,
      waiting for the adapter when it is pulled
  comdireta-sim --listen rfc2217://0.0.0.0:2217
      a printer on the network, for rfc2217://THIS-HOST:2217 (or
      socket://... for raw TCP) on every interface
)";
#endif

}  // namespace

// The order of the pieces is the order on the screen: introduction and first options, common
// options, --reopen, --replay, the last three options, faults, requests, then exit statuses and
// examples. Nothing is added between them, so each piece must end its own last line.
std::string usageText() {
    const std::string terminal = kTerminal;
    // The first piece is made a std::string because two plain character pointers cannot be added;
    // from there each + joins onto a string, left to right.
    return std::string(kIntro) + kOptions + kReopen + kReplay +
           "  --control                read requests from standard input when it is a\n" +
           "                           " + terminal + " too\n" +
           R"(  -h, --help               this text
  --version                the version

A value goes after a space or an '=' (--work-ms=0); a value that begins with
'-' only after '=' (--log=-x).
)" + kRequests +
           "Requests, one a line (from standard input unless it is a " + terminal + "):\n" +
           R"(  status [CODE]  a status frame (code default 0000)
  send TEXT      a frame STX TEXT ETX checksum (TEXT as comdireta-send takes it)
  raw HEX        bytes as they are, e.g. raw 02 41 03
  fault NAME     a fault for the next command only
  hangup         close the device now (a client's connection; a given
                 device is closed, which its other end may not see)
  help           list the requests in the log
  quit           end
With --control they are read from a )" +
           terminal + " too; without, a " + terminal +
           " is\ntold so in one line on standard error.\n" + kEnd;
}

}  // namespace comdireta::sim
