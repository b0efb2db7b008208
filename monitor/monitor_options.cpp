#include "monitor_options.h"

#include <CLI/CLI.hpp>

namespace comdireta::monitor {

namespace {

constexpr const char* kDescription =
    "comdireta-monitor: sits on the serial line between a point-of-sale program\n"
    "and a fiscal printer and shows every frame that crosses it, without\n"
    "changing a byte.\n"
    "\n"
    "  comdireta-monitor (--port N | --device PATH) [--link PATH] [options]\n"
    "  comdireta-monitor --tap DEVICE_A DEVICE_B [options]\n"
    "\n"
    "Relay: the printer's device is opened as the tool opens it (exclusive,\n"
    "9600 baud 8N2 raw, DTR and RTS raised) and a pseudo-terminal is made for\n"
    "the program. The first line on standard output is\n"
    "\"comdireta-monitor: application side on DEVICE\"; point the program at\n"
    "DEVICE (or at --link PATH). Every byte is passed on at once, both ways, in\n"
    "order. The program may close and reopen its side at will: each open and\n"
    "close is traced, an exclusive mode it left is cleared when it closes, and\n"
    "bytes the printer sent while it was closed are dropped (as a closed port\n"
    "drops them) and traced. A baud rate the program sets is traced (a\n"
    "pseudo-terminal keeps no parity or data bits); the printer's side stays at\n"
    "9600 8N2 unless --follow-settings.\n"
    "\n"
    "Tap: --tap reads two receive lines (a Y cable on two adapters: DEVICE_A\n"
    "hears the program, DEVICE_B the printer) and sends nothing.\n";

constexpr const char* kFooter =
    "Output, on standard output (and with --log in FILE too), one line a record,\n"
    "times to the microsecond:\n"
    "  TIME app>printer frame \"\\x02*15\\x03\\x95\" checksum ok\n"
    "  TIME printer>app ack\n"
    "  TIME printer>app frame \"\\x02*15+0000\\x03\\x80\" checksum ok\n"
    "  TIME app>printer ack\n"
    "  TIME monitor exchange \"*15\" (printer ack after 1.3 ms, reply +0000 checksum\n"
    "       ok, working time 50.2 ms, app ack after 0.4 ms)\n"
    "Kinds: frame (with its checksum verdict), ack, nak, noise, incomplete (a\n"
    "frame begun and given up), open, close, settings, dropped, hangup, note,\n"
    "exchange (one per exchange), summary (at exit). An exchange's flags:\n"
    "resent-after-nak, reply-naked (the program NAKed the reply),\n"
    "reply-without-command, no-answer, no-reply, frames-together (two in one\n"
    "read). Bytes: printable ASCII as is, \\\" \\\\ and \\xhh for the rest.\n"
    "--json writes the same records as JSON Lines, an exchange's figures in\n"
    "\"fields\". --quiet shows only exchanges, faults and the summary on standard\n"
    "output (--log still gets everything).\n"
    "\n"
    "At exit (SIGINT, SIGTERM): exchanges by result code, NAKs and checksum\n"
    "failures each way, the printer's working time (its ACK to the reply's\n"
    "first byte) min, median, 95th percentile, max.\n"
    "\n"
    "Faults: the printer's device lost: a trace line, the program's side is\n"
    "hung up and the monitor exits 2; with --reconnect it keeps the program's\n"
    "side and tries the device again every 500 ms. A flood from either side is\n"
    "passed on with back-pressure: never dropped, memory bounded.\n"
    "\n"
    "Port n is the device named by COMDIRETA_COM<n>, else the one the ports\n"
    "file ~/.config/comdireta/ports.conf gives it (a line COM<n>=DEVICE; a bad\n"
    "line is reported on standard error), else /dev/ttyS<n-1>;\n"
    "comdireta-send --list-ports shows which.\n"
    "Exit status: 0 after SIGINT or SIGTERM; 2 when a device cannot be opened\n"
    "or was lost; 64 for a bad command line; 1 for anything else.";

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
    ParsedCommandLine parsed;
    MonitorOptions& o = parsed.options;
    CLI::App app(kDescription, "comdireta-monitor");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("comdireta-monitor ") + COMDIRETA_VERSION);
    auto* port = app.add_option("--port", o.port, "the printer's port, 1 to 4 (COM1 to COM4)")
                     ->check(CLI::Range(1, 4))
                     ->type_name("N");
    auto* device = app.add_option("--device", o.device,
                                  "the printer's device, e.g. /dev/ttyUSB0 or rfc2217://HOST:PORT")
                       ->type_name("PATH");
    auto* tap = app.add_option("--tap", o.tap, "tap two receive lines; relay nothing")
                    ->expected(2)
                    ->type_name("DEVICE_A DEVICE_B");
    port->excludes(device)->excludes(tap);
    device->excludes(tap);
    auto* link = app.add_option("--link", o.link,
                                "also make PATH a symlink to the program's side (a stale one is "
                                "replaced; removed at exit)")
                     ->type_name("PATH");
    link->excludes(tap);
    app.add_option("--log", o.logPath, "also write the trace to FILE (replaced)")
        ->type_name("FILE");
    app.add_flag("--json", o.json, "JSON Lines instead of text");
    app.add_flag("--quiet", o.quiet, "only exchanges, faults and the summary on standard output");
    app.add_flag("--follow-settings", o.followSettings,
                 "copy a baud rate the program sets onto the printer's side")
        ->excludes(tap);
    app.add_flag("--reconnect", o.reconnect,
                 "when the printer's device is lost, keep the program's side and try the device "
                 "again every 500 ms");
    long answerMs = o.answerTimeout.count();
    long workMs = o.workTimeout.count();
    app.add_option("--answer-timeout-ms", answerMs,
                   "how long an ACK or NAK may take before an exchange is flagged no-answer "
                   "(default 2000)")
        ->check(CLI::Range(1L, 3'600'000L))
        ->type_name("MS");
    app.add_option("--work-timeout-ms", workMs,
                   "how long the printer may work before an exchange is flagged no-reply "
                   "(default 10000)")
        ->check(CLI::Range(1L, 3'600'000L))
        ->type_name("MS");
    try {
        app.parse(argc, argv);
        if (!port->count() && !device->count() && !tap->count()) {
            throw CLI::RequiredError("one of --port, --device or --tap");
        }
    } catch (const CLI::CallForHelp& e) {
        parsed.exitStatus = app.exit(e);
        parsed.exitStatus = 0;
        return parsed;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        parsed.exitStatus = 0;
        return parsed;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        parsed.exitStatus = 64;
        return parsed;
    }
    o.answerTimeout = std::chrono::milliseconds(answerMs);
    o.workTimeout = std::chrono::milliseconds(workMs);
    return parsed;
}

}  // namespace comdireta::monitor
