#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "exchange.h"

namespace comdireta::send {

namespace {

constexpr const char* kDescription =
    "comdireta-send: sends command texts to a fiscal printer over a serial line (STX, text, "
    "ETX, checksum; ACK/NAK), answers its replies and reports each result.";

constexpr const char* kFooter =
    R"(Command text:
  What stands between STX and ETX, e.g. '*15'. UTF-8, sent as Latin-1 bytes
  ("ç" is 0xE7); \xHH, \\ and \" give any byte. Refused, with nothing sent: a
  character with no Latin-1 byte, a zero byte, STX or ETX inside the text, a
  text longer than 1998 bytes (its frame would pass the 2001 bytes the
  checksum covers).

Script (--script FILE, - for standard input), read and checked whole before
anything is sent; a bad line is reported as FILE:LINE: message (status 64):
  # comment (blank lines are skipped too)
  *15                    success (0000) expected
  *99 => error           any result code but 0000
  *02|... => 0042        exactly this code (four digits)
  *01 => nak             the printer refuses it
  *34 => any             whatever comes
  wait 500               pause 500 ms; frames the printer sends are answered
  A command on the command line expects success. Frames the printer sends on
  its own are answered and reported; after a damaged reply or a status frame
  the line is read until it has been quiet for --gap-ms.

Output, one line per command (tab-separated; with --json the same as JSON Lines):
  VERDICT "COMMAND" CODE MS "REPLY"
  VERDICT: ok, error (a code other than 0000), nak, bad-checksum (reply damaged
  or unreadable), no-answer (no ACK/NAK in time), no-reply (ACK, then no reply
  in time), status (a status frame "!" instead of the reply). COMMAND is - for a
  frame the printer sent on its own; CODE and REPLY are - when there is none;
  bytes are escaped as in the log. Last: a summary line (counts by verdict) and
  a time line per command (min/median/max ms).

Exit status:
  0    every command met its expectation
  1    one did not (error code, NAK, damaged reply, time-out, ...)
  2    the port failed: it cannot be opened, or the device went away
  64   bad usage, or a bad script line
  66   the script cannot be read
  73   the log file cannot be written
  130  stopped by Ctrl-C or SIGTERM (the reply on the line is answered first,
       the port closed, the summary printed; a second Ctrl-C ends at once)

)"
#ifdef _WIN32
    R"(Port n (1 to 4) is COM<n>; --device takes any other name (COM10, ...);
9600 baud, 8 data bits, no parity, 2 stop bits.)";
#else
    R"(Port n (1 to 4) is the device named by COMDIRETA_COM<n> when set, else the
one the ports file gives it, else /dev/ttyS<n-1>; --list-ports shows which.
9600 baud, 8 data bits, no parity, 2 stop bits.

Files:
  ~/.config/comdireta/ports.conf
      ($XDG_CONFIG_HOME/comdireta/ports.conf when XDG_CONFIG_HOME is set)
      the ports file, shared with the window: one port a line, such as
      COM1=/dev/ttyUSB0; blank lines and # comments are skipped. A line that
      cannot be used is reported on standard error as FILE:LINE: message and
      left out; the other lines still count.)";
#endif

}  // namespace

std::optional<int> parseOptions(int argc, char** argv, SendOptions& o) {
    const ExchangeBounds defaults;
    o.ackTimeoutMs = static_cast<int>(defaults.firstAnswer.count());
    o.replyTimeoutMs = static_cast<int>(defaults.firstReplyByte.count());
    o.gapMs = static_cast<int>(defaults.replyGap.count());

    CLI::App app(kDescription, "comdireta-send");
    app.footer(kFooter);
    app.get_formatter()->column_width(30);

    app.set_version_flag("--version", std::string("comdireta-send ") + COMDIRETA_VERSION);
    app.add_option("command", o.commands, "command texts to send, in order");
    auto* script =
        app.add_option("--script", o.script, "read the commands from FILE (- for standard input)")
            ->type_name("FILE");
    auto* port = app.add_option("--port", o.port, "serial port number 1-4 (default 2)")
                     ->check(CLI::Range(1, 4))
                     ->type_name("N");
    app.add_option("--device", o.device,
                   "open this device instead of a numbered port; socket://HOST:PORT or "
                   "rfc2217://HOST:PORT reach one on a serial device server")
        ->type_name("PATH")
        ->excludes(port);
    app.add_flag("--json", o.json, "write JSON Lines instead of text");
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
        if (script->count() > 0 && o.script.empty()) {
            throw CLI::ValidationError("--script: give a file name, or - for standard input");
        }
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help().c_str(), stdout);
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
