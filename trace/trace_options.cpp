/*
 * Turns the trace tool's arguments into a filled TraceOptions, or into text already written plus
 * an exit status. parseCommandLine declares both subcommands over one shared options object,
 * checks the raw arguments first, lets the parser fill the fields, and then evens them out: input
 * holds the (first) trace for either command, and an empty output is replaced by a name derived
 * from it. Help, version and usage errors arrive as exceptions at one set of handlers. The caller
 * must therefore look at exitStatus before it uses the options.
 */
#include "trace_options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "option_parser.h"
#include "option_rules.h"

namespace comdireta::tracetool {

namespace {

// Laid out by hand, for people and for help2man.
constexpr const char* kHelp =
    R"(Usage: comdireta-trace pcapng TRACE [-o FILE]
       comdireta-trace report TRACE... [-o FILE.html]

Does things with a trace that comdireta-send (--log), comdireta-monitor or
comdireta-sim recorded, text or JSON Lines; which program wrote it is told
by its lines.

Commands:
  pcapng TRACE     writes the trace as pcapng, for Wireshark and tshark: one
                   packet a frame, ACK, NAK or run of noise, with its time,
                   its direction (from the printer: inbound; to it:
                   outbound) and what the trace says of it as the packet's
                   comment; notes and the programs' other records are
                   packets of their own with no direction. The project's
                   dissector (comdireta.lua) decodes them.
  report TRACE...  writes one HTML page that any browser opens from disk,
                   with nothing fetched from elsewhere: how many commands
                   ended well (result code 0000) and how many did not, where
                   and when, the times per command (ACK, working, whole:
                   min, median, p95, max, and a histogram), a timeline to
                   scale and every exchange with its bytes both ways. The
                   frames are paired into exchanges as comdireta-monitor
                   pairs them. Traces of the same program are taken
                   together; one of another program (its view of the same
                   line) is left out, and the page says so.

Options:
  -o, --output FILE  where to write; "-" is standard output (default: the
                   (first) trace's name with the extension .pcapng or .html)
  -h, --help       this text
      --version    the version

A text trace gives only times of day: their day is the one the file was
last written on. Lines that are not records (a program's banner, say) are
skipped and counted on standard error.

Exit status:
  0    written (a report: also when some traces were left out, as it says)
  64   bad usage
  66   the trace cannot be read or holds no record (a report: no trace
       given can be read)
  73   the output cannot be written

Examples:
  comdireta-trace pcapng session.log
      writes session.pcapng beside it
  comdireta-trace pcapng monitor.jsonl -o - | tshark -r - -Y 'comdireta.checksum.status == "Bad"'
      the frames with a bad checksum
  comdireta-trace report session.log
      writes session.html beside it, to open in a browser or to send on
  comdireta-trace report monday.jsonl tuesday.jsonl -o week.html
      two recordings of the monitor in one report
)";

// The options that take a value, in both spellings, for the check made on the raw arguments before
// the parser runs.
constexpr ValueOption kValueOptions[] = {{"--output"}, {"-o"}};

}  // namespace

// Only the last extension is replaced and the directory stays: with ".html",
// "logs/monday.log.jsonl" becomes "logs/monday.log.html", and "session", which has none, becomes
// "session.html".
std::string besideTrace(const std::string& trace, const std::string& extension) {
    std::filesystem::path path(trace);
    path.replace_extension(extension);
    return path.string();
}

ParsedCommandLine parseCommandLine(int argc, char** argv) {
    ParsedCommandLine parsed;
    TraceOptions& o = parsed.options;
    OptionParser app("comdireta-trace");
    app.helpFlag("-h,--help");
    app.versionFlag("--version", std::string("comdireta-trace ") + COMDIRETA_VERSION);
    app.requireSubcommand();
    OptionParser& pcapng = app.subcommand("pcapng");
    // Help after a subcommand is still answered, because the raw arguments are searched for it
    // before the parser runs.
    pcapng.helpFlag("");
    pcapng.value("TRACE", o.input).required();
    pcapng.value("-o,--output", o.output).typeName("FILE");
    OptionParser& report = app.subcommand("report");
    report.helpFlag("");
    report.value("TRACE", o.inputs).required();
    report.value("-o,--output", o.output).typeName("FILE");
    try {
        // Skips the program's name; the min keeps the range valid and empty when argc is 0.
        const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
        // Help wins over whatever else is on the line: "pcapng --help --bad" prints the help and
        // ends with kOk, since no other check has run yet.
        if (std::find(args.begin(), args.end(), "--help") != args.end() ||
            std::find(args.begin(), args.end(), "-h") != args.end()) {
            throw HelpRequested{};
        }
        if (const auto problem = optionValuesProblem(args, kValueOptions)) {
            throw UsageError(*problem);
        }
        app.parse(argc, argv);
        // Report fills inputs, pcapng fills input. Copying the first trace lets the check and the
        // default name below serve both: "report a.jsonl b.jsonl" goes on with "a.jsonl".
        if (report.chosen()) {
            o.input = o.inputs.empty() ? std::string() : o.inputs.front();
        }
        // The search through inputs catches a later empty name, as in report a.jsonl "", where
        // input itself is fine. For pcapng inputs is empty and only the first test counts.
        if (o.input.empty() ||
            std::find(o.inputs.begin(), o.inputs.end(), std::string()) != o.inputs.end()) {
            throw UsageError("TRACE: an empty name");
        }
    } catch (const HelpRequested&) {
        std::fputs(kHelp, stdout);
        parsed.exitStatus = kOk;
        return parsed;
    } catch (const VersionRequested& version) {
        std::printf("%s\n", version.text.c_str());
        parsed.exitStatus = kOk;
        return parsed;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n", usageErrorLine("comdireta-trace", e.what()).c_str());
        parsed.exitStatus = kUsage;
        return parsed;
    }
    // Reached only after a successful parse. Two subcommands are declared and one is required, so
    // what is not report is pcapng.
    o.command = report.chosen() ? Command::Report : Command::Pcapng;
    // "-" is not empty, so a request for standard output passes through unchanged.
    if (o.output.empty()) {
        o.output = besideTrace(o.input, o.command == Command::Report ? ".html" : ".pcapng");
    }
    return parsed;
}

}  // namespace comdireta::tracetool
