/*
 * Turns the argument list into a MonitorOptions, or into an exit status when the process is to end
 * at once, and holds the help text for each platform. Options are first tied to the fields they
 * fill, then the raw arguments are held against kValueOptions, then parsed, and last come the
 * rules that span several options. A broken rule is thrown as a UsageError and becomes one message
 * on standard error in a single handler. Port names are rewritten to port numbers before the two
 * ends of the relay are compared, so the order of those steps matters.
 */
#include "monitor_options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "network_address.h"
#include "option_parser.h"
#include "option_rules.h"
#include "port_map.h"

namespace comdireta::monitor {

namespace {

// Laid out by hand, for people: CLI11's own listing runs descriptions onto
// the option line. The manual page (packaging/man) says the same.
#ifdef _WIN32
// For the Command Prompt (cmd.exe): Windows' ports and files, and no tool
// that only Unix has.
constexpr const char* kHelp =
    R"(Usage: comdireta-monitor (--port N | --device DEVICE) --app-device DEVICE
                         [options]
  or:  comdireta-monitor --tap DEVICE_A DEVICE_B [options]

Sits on the serial line between a point-of-sale program and a fiscal printer
and shows every frame that crosses it, without changing a byte.

Relay: the printer's device and the program's (--app-device) are opened as
the tool opens a port (exclusive, 9600 baud 8N2, DTR and RTS raised), and
every byte is passed on at once, both ways, in order. The program's side is
a second serial port cabled to the point-of-sale machine (through a
null-modem adapter), one end of a virtual port pair (com0com's, say: the
program opens the other end), or a device server's line. A device cannot
tell when the program opens or closes its port, nor the speed it sets: a
note at the start of the trace says so and both lines stay at 9600 8N2.
The first line on standard output says where the program's side is:
"comdireta-monitor: application side on DEVICE" (with --json, a note record
whose fields carry "app_side").

On Linux the monitor can also make a pseudo-terminal for the program
(without --app-device), with --link and --follow-settings: Windows has no
pseudo-terminals, so those are refused here (status 64).

Tap: --tap reads two receive lines (a Y cable on two adapters: DEVICE_A
hears the program, DEVICE_B the printer) and sends nothing.

Devices: COM1 to COM4 are those ports of the port map (as --port N), any
other COM port by its name (COM7, COM10), or a printer on a device server:
rfc2217://HOST:PORT or socket://HOST:PORT.

Options:
  --port N                 the printer's port, 1 to 4 (COM1 to COM4)
  --device DEVICE          the printer's device: COM7, rfc2217://HOST:PORT,
                           socket://HOST:PORT; COM1 to COM4 is --port N
  --app-device DEVICE      the program's side, in any of the forms --device
                           takes
  --tap DEVICE_A DEVICE_B  listen on two receive lines; relay nothing
  --log FILE               also write the trace to FILE (replaced)
  --pcap FILE              and as pcapng to FILE, for Wireshark and tshark ("-":
                           standard output, for a capture tool reading a pipe;
                           the trace then goes to standard error)
  --json                   JSON Lines instead of text
  --quiet                  only exchanges, faults and the summary on standard
                           output (--log still gets everything)
  --reconnect              when a device is lost (either side's), keep the
                           other side and try the device again every 500 ms
  --answer-timeout-ms MS   how long an ACK or NAK may take before an exchange
                           is flagged no-answer (default 2000)
  --work-timeout-ms MS     how long the printer may work before an exchange
                           is flagged no-reply (default 10000)
  --help                   this text
  --version                the version

Output, on standard output (and with --log in FILE too), one line a record,
each after its time to the microsecond:
  app>printer  frame "\x02*15\x03\x95" checksum ok
  printer>app  ack
  printer>app  frame "\x02*15+0000\x03\x80" checksum ok
  app>printer  ack
  monitor      exchange "*15" (printer ack after 1.3 ms, reply +0000
               checksum ok, working time 50.2 ms, app ack after 0.4 ms)
Kinds: frame (with its checksum verdict), ack, nak, noise (bytes outside a
frame, a frame begun and given up, a frame too long to be one: its length
and first 32 bytes), dropped, hangup, note, exchange (one per exchange),
summary (at exit). An exchange's flags: command-resent (the same command
again after the printer's NAK; once resent-after-nak), reply-naked (the
program NAKed the reply), reply-resent (the printer sent it again),
reply-without-command, noise, no-answer, no-reply, unfinished (cut short by
the end: no printer fault), frames-together (two in one read; two commands
written in one go are answered in order). Bytes: printable ASCII as is, \"
\\ and \xhh for the rest. --json writes the same records as JSON Lines, the
bytes also as hex ("hex"), an exchange's figures in "fields"; every line on
standard output is then a record.

At exit (Ctrl-C, Ctrl-Break, or the console window closed), whatever the
lines are doing: exchanges by result code, NAKs and checksum failures each
way, the printer's working time (its ACK to the reply's first byte) min,
median, 95th percentile, max; for a reader of standard output that stalls,
after it reads (a second Ctrl-C ends without it). Through rfc2217:// or
socket:// the times include the server's gathering of bytes and the network.

Faults: a device lost (either side's): a trace line, and the monitor exits
2; with --reconnect it keeps the other side and tries the device again every
500 ms, and what the other side sends meanwhile is dropped and traced. A
flood from either side is passed on with back-pressure: never dropped,
memory bounded. A reader of standard output that falls behind loses lines (a
line says how many), never the relay its pace.

Port n is the device named by COMDIRETA_COM<n> when set, else the one the
ports file %APPDATA%\comdireta\ports.conf gives it (a line COM<n>=DEVICE,
such as COM1=COM7; a bad line is reported on standard error), else COM<n>;
comdireta-send --list-ports shows which.

Exit status:
  0    ended by Ctrl-C, Ctrl-Break or the console closed, the summary written
  1    anything else (the wait for the devices failed)
  2    a device cannot be opened, or was lost (without --reconnect)
  64   a bad command line (a relay without --app-device among them)
  73   the --log or --pcap file cannot be made

Examples (Command Prompt):
  comdireta-monitor --device COM3 --app-device COM4 --log shop.log
      two ports in the middle: the printer's cable on COM3, the
      point-of-sale machine's (through a null-modem adapter) on COM4
  comdireta-monitor --device COM3 --app-device CNCB0
      a virtual port pair (com0com): point the program at CNCA0
  comdireta-monitor --port 1 --app-device COM5 --json --quiet > shop.jsonl
      COM1's device from the ports file; exchanges as JSON Lines
  comdireta-monitor --device rfc2217://shop-printer:2001 --app-device COM4
      a printer behind ser2net (or another device server)
  comdireta-monitor --tap COM5 COM6
      a Y cable: the program's line on COM5, the printer's on COM6
)";
#else
// A raw string, so the backslashes and quotes of the sample records print as they stand; a closing
// parenthesis right before a double quote inside the text would end it early. The timeout defaults
// (2000 and 10000), the port range 1 to 4 and the exit statuses are written out by hand, so a
// change to MonitorOptions or to the parser has to be carried into this text and its Windows twin.
constexpr const char* kHelp =
    R"(Usage: comdireta-monitor (--port N | --device PATH) [--link PATH] [options]
  or:  comdireta-monitor (--port N | --device PATH) --app-device DEVICE
                         [options]
  or:  comdireta-monitor --tap DEVICE_A DEVICE_B [options]

Sits on the serial line between a point-of-sale program and a fiscal printer
and shows every frame that crosses it, without changing a byte.

Relay: the printer's device is opened as the tool opens it (exclusive, 9600
baud 8N2 raw, DTR and RTS raised) and a pseudo-terminal is made for the
program. The first line on standard output says where:
"comdireta-monitor: application side on DEVICE" (with --json, a note record
whose fields carry "app_side"); point the program at DEVICE, or at --link
PATH. Every byte is passed on at once, both ways, in order. The program may
close and reopen its side at will: each open and close is traced, an
exclusive mode it left is cleared when it closes, and bytes the printer sent
while it was closed are dropped (as a closed port drops them) and traced. A
baud rate the program sets is traced (a pseudo-terminal keeps no parity or
data bits); the printer's side stays at 9600 8N2 unless --follow-settings.

With --app-device the program's side is a device instead: a serial port
cabled to the point-of-sale machine (the monitor in the middle on two
adapters), one end of a virtual port pair, or a device server's line. Both
devices are opened alike and every byte is relayed as above. A device cannot
tell when the program opens or closes its port, nor the speed it sets: a note
at the start of the trace says so, both lines stay at 9600 8N2, and
--follow-settings and --link are refused.

Tap: --tap reads two receive lines (a Y cable on two adapters: DEVICE_A
hears the program, DEVICE_B the printer) and sends nothing.

Options:
  --port N                 the printer's port, 1 to 4 (COM1 to COM4)
  --device PATH            the printer's device, e.g. /dev/ttyUSB0, or one on
                           a device server: rfc2217://HOST:PORT or
                           socket://HOST:PORT; COM1 to COM4 is --port N
  --app-device DEVICE      the program's side on DEVICE, in any of the forms
                           --device takes, or COM1 to COM4 (as --port N)
  --tap DEVICE_A DEVICE_B  listen on two receive lines; relay nothing
  --link PATH              also make PATH a symlink to the program's side
                           (a stale one is replaced; removed at exit)
  --log FILE               also write the trace to FILE (replaced)
  --pcap FILE              and as pcapng to FILE, for Wireshark and tshark ("-":
                           standard output, for a capture tool reading a pipe;
                           the trace then goes to standard error)
  --json                   JSON Lines instead of text
  --quiet                  only exchanges, faults and the summary on standard
                           output (--log still gets everything)
  --follow-settings        copy a baud rate the program sets onto the
                           printer's side (a local device, or rfc2217://),
                           and again when it is back after --reconnect
  --reconnect              when a device is lost (either side's), keep the
                           other side and try the device again every 500 ms
  --answer-timeout-ms MS   how long an ACK or NAK may take before an exchange
                           is flagged no-answer (default 2000)
  --work-timeout-ms MS     how long the printer may work before an exchange
                           is flagged no-reply (default 10000)
  --help                   this text
  --version                the version

Output, on standard output (and with --log in FILE too), one line a record,
each after its time to the microsecond:
  app>printer  frame "\x02*15\x03\x95" checksum ok
  printer>app  ack
  printer>app  frame "\x02*15+0000\x03\x80" checksum ok
  app>printer  ack
  monitor      exchange "*15" (printer ack after 1.3 ms, reply +0000
               checksum ok, working time 50.2 ms, app ack after 0.4 ms)
Kinds: frame (with its checksum verdict), ack, nak, noise (bytes outside a
frame, a frame begun and given up, a frame too long to be one: its length
and first 32 bytes), open, close, settings, dropped, hangup, note, exchange
(one per exchange), summary (at exit). An exchange's flags:
command-resent (the same command again after the printer's NAK; once
resent-after-nak), reply-naked (the program NAKed the reply), reply-resent
(the printer sent it again), reply-without-command, noise, no-answer,
no-reply, unfinished (cut short by the end: no printer fault),
frames-together (two in one read; two commands written in one go are
answered in order). Bytes: printable
ASCII as is, \" \\ and \xhh for the rest. --json writes the same records as
JSON Lines, the bytes also as hex ("hex"), an exchange's figures in "fields";
every line on standard output is then a record. --quiet shows only
exchanges, faults and the summary on standard output.

At exit (SIGINT, SIGTERM), whatever the lines are doing: exchanges by result
code, NAKs and checksum failures each way, the printer's working time (its
ACK to the reply's first byte) min, median, 95th percentile, max; for a
reader of standard output that stalls, after it reads (a second signal ends
without it). Through rfc2217:// or socket:// the times include the server's
gathering of bytes and the network.

Faults: the printer's device lost: a trace line, the program's side is hung
up and the monitor exits 2; with --reconnect it keeps the program's side and
tries the device again every 500 ms. A lost --app-device is traced and
retried the same way; while either device is away, what the other side sends
is dropped and traced. A flood from either side is passed on
with back-pressure: never dropped, memory bounded. A reader of standard
output that falls behind loses lines (a line says how many), never the relay
its pace.

Port n is the device named by COMDIRETA_COM<n>, else the one the ports file
~/.config/comdireta/ports.conf gives it (a line COM<n>=DEVICE; a bad line is
reported on standard error), else /dev/ttyS<n-1>; comdireta-send
--list-ports shows which.

Exit status:
  0    ended by SIGINT (Ctrl-C) or SIGTERM, the summary written
  1    anything else (no pseudo-terminal could be made, poll failed)
  2    a device cannot be opened, or was lost (without --reconnect)
  64   a bad command line
  73   the --log or --pcap file or the --link cannot be made

Examples:
  comdireta-monitor --device /dev/ttyUSB0 --link /tmp/pos
      the printer on a USB adapter; point the program at /tmp/pos
  comdireta-monitor --port 1 --link /tmp/pos --log shop.log --reconnect
      COM1's device, everything in shop.log, through unplugging
  comdireta-monitor --port 2 --json --quiet | jq -r '.fields.result // empty'
      the result of each exchange, one a line
  comdireta-monitor --device /dev/ttyUSB0 --app-device /dev/ttyUSB1
      two adapters in the middle: the printer on ttyUSB0, the point-of-sale
      machine's cable on ttyUSB1
  comdireta-monitor --tap /dev/ttyUSB0 /dev/ttyUSB1
      a Y cable: the program's line on ttyUSB0, the printer's on ttyUSB1

Windows: comdireta-monitor.exe relays between two devices only (--app-device)
or taps: a made pseudo-terminal, --link and --follow-settings are Linux only.
)";
#endif

// The options that take values, for the house's rule (option_rules.h).
constexpr ValueOption kValueOptions[] = {
    {"--port"},
    {"--device"},
    {"--tap", 2},
    {"--app-device"},
    {"--link"},
    {"--log"},
    {"--pcap"},
    {"--answer-timeout-ms"},
    {"--work-timeout-ms"},
};

// --app-device against the rest of the command line: a port's name becomes
// its number, as --port takes it.
void checkAppDevice(MonitorOptions& o, bool linkGiven, bool followGiven) {
    // The form of a network address is judged first, so a malformed one is reported as that and
    // not as some later conflict.
    if (const auto problem = networkAddressProblem(o.appDevice)) {
        throw UsageError("--app-device: " + *problem);
    }
    // A device cannot say what the program sets, nor be linked to.
    if (followGiven) {
        // Refused with a reason instead of being ignored: a program that changed its speed would
        // otherwise find the printer's line still at the old one, with nothing to explain it.
        throw UsageError(
            "--follow-settings needs the monitor's own pseudo-terminal: a device given by "
            "--app-device does not say what speed the program sets");
    }
    // Checked here and not by an excludes() in the parser, so that the message can tell the user
    // what to do instead.
    if (linkGiven) {
        throw UsageError(
            "--link points at the monitor's own pseudo-terminal; with "
            "--app-device point the program at its device instead");
    }
    // portNumber gives 0 for what is not a port's name, the same 0 that means "not given" in
    // MonitorOptions. With COM2, appPort becomes 2; with a device path it stays 0 and appDevice
    // alone names the device.
    if (const int n = portNumber(o.appDevice); n != 0) {
        o.appPort = n;
    }
    // Named either way, by a port's number or as it is: its second open
    // would find it locked by the first and blame another program.
    auto deviceOf = [](int port, const std::string& device) {
        // A port number is looked up in the port map and a device name is taken as it is, so both
        // sides end up as device names that can be compared, however each was given.
        return port != 0 ? portMapping(port).device : device;
    };
    // With a ports file that says COM1=COM7, "--port 1 --app-device COM7" gives COM7 on both sides
    // and is refused, though the two arguments look different. The caller must have turned a port
    // name in o.device into o.port by now, or --device COM1 would be compared by its bare name and
    // the match missed.
    if (deviceOf(o.appPort, o.appDevice) == deviceOf(o.port, o.device)) {
        throw UsageError("--app-device: \"" + o.appDevice +
                         "\" is the printer's device too; give the device the "
                         "program's line is on");
    }
    // From here on one of appPort and appDevice holds the program's side, not both; code that
    // describes the device takes an empty appDevice to mean "use the port number". Clearing waits
    // until now because the message above still quotes the name as it was typed.
    if (o.appPort != 0) {
        o.appDevice.clear();
    }
}

}  // namespace

// Has three ways out: exitStatus set to kOk after the help or version text, set to kUsage after a
// bad command line, or left unset with options ready for use. In the first two the options may be
// half filled, so a caller has to look at exitStatus before it reads them.
ParsedCommandLine parseCommandLine(int argc, char** argv) {
    ParsedCommandLine parsed;
    // A reference into the result, so the parser writes straight into what is returned; parsed
    // must stay in place while app holds these fields.
    MonitorOptions& o = parsed.options;
    OptionParser app("comdireta-monitor");
    app.versionFlag("--version", std::string("comdireta-monitor ") + COMDIRETA_VERSION);
    // The range starts at 1, which keeps 0 free to mean that no port was given.
    auto& port = app.number("--port", o.port, 1, 4, "a port number").typeName("N");
    auto& device = app.value("--device", o.device).typeName("PATH");
    // Takes two values, and their order carries meaning: the first is the line that hears the
    // program, the second the one that hears the printer. Since tapMode() asks only whether the
    // list is empty, later code that reads tap[1] leans on this count.
    auto& tap = app.value("--tap", o.tap).expected(2).typeName("DEVICE");
    // These three pairs cover every combination of --port, --device and --tap, so at most one of
    // them survives parsing. That at least one is there is checked separately after the parse.
    port.excludes(device).excludes(tap);
    device.excludes(tap);
    auto& appDevice = app.value("--app-device", o.appDevice).typeName("DEVICE");
    // Goes with --port or --device, which name the printer's side, but not with --tap, which has
    // no side of its own to offer the program.
    appDevice.excludes(tap);
    // A tap makes no device for the program, so there is nothing a link could point at. The clash
    // with --app-device is left to checkAppDevice.
    auto& link = app.value("--link", o.link).typeName("PATH").excludes(tap);
    app.value("--log", o.logPath).typeName("FILE");
    app.value("--pcap", o.pcapPath).typeName("FILE");
    app.flag("--json", o.json);
    app.flag("--quiet", o.quiet);
    // The references kept from these calls (port, device, tap, appDevice, link, follow) are there
    // so that given() can be asked after the parse. The other options are needed only through
    // their fields.
    auto& follow = app.flag("--follow-settings", o.followSettings).excludes(tap);
    app.flag("--reconnect", o.reconnect);
    // The parser fills plain numbers, not chrono durations, so the timeouts pass through these two
    // locals. They start from the defaults in MonitorOptions, which therefore stand when an option
    // is absent, and they are declared outside the try block so that they are still there to be
    // copied back after it.
    long answerMs = o.answerTimeout.count();
    long workMs = o.workTimeout.count();
    // Both timeouts share one range and one wording. The pairs hold pointers, so *value is the
    // local itself and not a copy that would be gone after the loop.
    for (auto [name, value] :
         {std::pair{"--answer-timeout-ms", &answerMs}, std::pair{"--work-timeout-ms", &workMs}}) {
        // From 1 ms to one hour (3,600,000 ms). Zero is refused, since an exchange would then be
        // overdue the moment it began.
        app.number(name, *value, 1, 3'600'000, "a number of milliseconds").typeName("MS");
    }
    try {
        // Skips the program's name. With an argc of 0 the min() makes both ends argv, an empty
        // range, where a plain argv + 1 would start behind the end.
        const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
        // Runs on the raw arguments before the parser sees them, because afterwards "--log --json"
        // could no longer be told from a file that really has that name. A problem found here also
        // wins over a --help further along the line. An option that takes a value has to be listed
        // in kValueOptions as well as declared above, or this check does not know of it.
        if (const auto problem = optionValuesProblem(args, kValueOptions)) {
            throw UsageError(*problem);
        }
        // Fills the fields and the two timeout locals; --help and --version leave from here as
        // exceptions, so none of the rules below are applied to them.
        app.parse(argc, argv);
        // The exclusions allow at most one of the three and this asks for at least one, so the
        // code below can count on exactly one.
        if (!port.given() && !device.given() && !tap.given()) {
            throw UsageError("give one of --port N, --device PATH or --tap A B");
        }
        // Both branches yield a vector, so one loop serves the single printer's device and the two
        // tap lines: "--tap A B" is checked as A, then B. With --port the list is one empty name.
        for (const std::string& given : o.tap.empty() ? std::vector{o.device} : o.tap) {
            if (const auto problem = networkAddressProblem(given)) {
                // The list was chosen by o.tap.empty(), and the same test picks the option to name
                // in the message.
                throw UsageError((o.tap.empty() ? "--device: " : "--tap: ") + *problem);
            }
        }
        // A port's name on either side is that port of the map.
        if (const int n = portNumber(o.device); n != 0) {
            // "--device COM1" becomes port 1 with an empty device, just as "--port 1" leaves it,
            // so later code has one form to deal with. This has to come before checkAppDevice,
            // which compares the printer's device with the program's.
            o.port = n;
            o.device.clear();
        }
#ifdef _WIN32
        // What only a pseudo-terminal of the monitor's gives.
        if (!tap.given() && !appDevice.given()) {
            // Without a tap or --app-device the program's side would have to be a pseudo-terminal.
            // Since --link and --follow-settings are refused beside either of those, this also
            // leaves them no way through on Windows.
            throw UsageError(
                "the program's side as a pseudo-terminal made by the monitor is Linux only: "
                "give it as a device with --app-device DEVICE (a second port, or one end of a "
                "virtual port pair)");
        }
#endif
        // Only now are o.port and o.device in their final form. Without --app-device both
        // appDevice and appPort stay unset, and appDeviceGiven() says false.
        if (appDevice.given()) {
            checkAppDevice(o, link.given(), follow.given());
        }
        // One device cannot be both lines: its second open would find it
        // locked by the first and blame another program.
        if (o.tap.size() == 2 && o.tap[0] == o.tap[1]) {
            throw UsageError("--tap: \"" + o.tap[0] +
                             "\" given for both lines; give the program's and the "
                             "printer's receive lines");
        }
    } catch (const HelpRequested&) {
        // Written with fputs and not as a printf format, since the Windows text contains
        // %APPDATA%. Help that was asked for is a result, so it goes to standard output and the
        // status is kOk.
        std::fputs(kHelp, stdout);
        parsed.exitStatus = kOk;
        return parsed;
    } catch (const VersionRequested& version) {
        // The text is the one handed to versionFlag above, carried here by the exception.
        std::printf("%s\n", version.text.c_str());
        parsed.exitStatus = kOk;
        return parsed;
    } catch (const UsageError& e) {
        // Errors from the value check, the parser and the rules above all end here, so they share
        // one form and one status, and standard output stays empty for a program that reads it.
        std::fprintf(stderr, "%s\n", usageErrorLine("comdireta-monitor", e.what()).c_str());
        parsed.exitStatus = kUsage;
        return parsed;
    }
    // Reached only when nothing was thrown. For "--answer-timeout-ms 500" answerMs is 500 by now;
    // without the option it is still 2000 and the copy changes nothing.
    o.answerTimeout = std::chrono::milliseconds(answerMs);
    o.workTimeout = std::chrono::milliseconds(workMs);
    // exitStatus is still unset, which tells main to go on.
    return parsed;
}

}  // namespace comdireta::monitor
