/*
 * Builds the program's help text by joining fixed passages with parts made at run time. The option
 * table takes its default times from the caller's bounds, and the passage on stopping takes the
 * platform's stop signals; both are broken into lines by wrapped(). The passages rely on each
 * other's line breaks at the joints, so a newline added or removed at the edge of one shows up
 * between two sections.
 */
#include "help_text.h"

namespace comdireta::send {

namespace {

// Words of `text` in lines of at most `room` bytes (a longer word has a line
// of its own).
std::vector<std::string> wrapped(const std::string& text, std::size_t room) {
    // Fills each line greedily. With room for 10, "aaa bbbb cc" gives "aaa bbbb" and "cc", since
    // adding the last word would make 11.
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // After the last word find() returns npos, which min() turns into the text's size. `at`
        // then ends up past the size and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Leading, trailing or doubled spaces produce empty words. Skipping them leaves one space
        // between words.
        if (word.empty()) {
            continue;
        }
        // The 1 is the joining space. The test for an empty line keeps a word longer than the room
        // from pushing a blank line ahead of itself.
        if (!line.empty() && line.size() + 1 + word.size() > room) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still unsaved when the words run out. A text without words yields no lines.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// The bare number, without a unit, since the option names around it already end in "-ms".
std::string ms(std::chrono::milliseconds value) {
    return std::to_string(value.count());
}

// Ends right after the "Options:" heading and its newline, so that the option table can follow
// directly.
constexpr const char* kSynopsis =
    R"(Usage: comdireta-send [OPTIONS] COMMAND...
  or:  comdireta-send [OPTIONS] --script FILE
  or:  comdireta-send --list-ports

Sends command texts to a fiscal printer over a serial line (STX, text, ETX,
checksum; ACK/NAK), answers its replies and reports each result.

Options:
)";

// The examples are written for the shell a user of each system types them
// into: a POSIX shell, or Windows' Command Prompt (cmd.exe), which passes '*'
// through untouched, takes | & < > ^ as its own unless in double quotes, and
// keeps single quotes in the argument it passes on.
constexpr const char* kCommandText =
#ifdef _WIN32
    R"(
Command text:
  What stands between STX and ETX, e.g. *15 (or "*15"; in cmd.exe not '*15':
  the quotes would be sent too). UTF-8, sent as Latin-1 bytes)";
#else
    R"(
Command text:
  What stands between STX and ETX, e.g. '*15'. UTF-8, sent as Latin-1 bytes)";
#endif

// Begins with a newline because kCommandText stops in the middle of a sentence, which goes on
// here. The limits 1998 and 2001 are typed out, so a change to kMaxCommandBytes or kChecksumSpan
// must be repeated here by hand. The text may not contain a closing parenthesis followed directly
// by a double quote, which would end the raw string.
constexpr const char* kBody = R"(
  ("ç" is 0xE7; a letter typed as letter + combining accent counts as one);
  \xHH, \\ and \" give any byte. Refused, with nothing sent: an empty text, a
  character with no Latin-1 byte, a zero byte, STX or ETX inside the text, a
  text longer than 1998 bytes (its frame would pass the 2001 bytes the
  checksum covers).

Script (--script FILE, - for standard input):
  Read and checked whole before anything is sent; a bad line is reported as
  FILE:LINE: message (status 64). UTF-8 text, one step a line (LF, CRLF or CR
  line ends; a byte-order mark is skipped). Each line is trimmed: spaces and
  tabs around it are not part of it (write \x20 for a space at either end of
  a command).
    # comment (blank lines are skipped too)
    *15                    success (0000) expected
    *99 => error           any result code but 0000
    *02|... => 0042        exactly this code (four digits)
    *01 => nak             the printer refuses it
    *34 => any             whatever the printer does
    wait 500               pause 500 ms; frames the printer sends are answered
  A command on the command line expects success. Frames the printer sends on
  its own are answered and reported; after a damaged reply or a status frame
  the line is read until it has been quiet for --gap-ms.

Output, a line per command (tab-separated; --json: the same as JSON Lines):
  VERDICT "COMMAND" CODE MS "REPLY"
  VERDICT: ok, error (a code other than 0000), nak, bad-reply (reply damaged
  or unreadable; formerly bad-checksum, the monitor's word now too),
  no-answer (no ACK/NAK in time), no-reply (ACK, then no reply in time),
  status (a status frame "!" instead of the reply), port-lost (the device
  went away with the command on the line), interrupted (Ctrl-C ended the
  wait for its ACK or reply). COMMAND is - for a frame the printer sent on
  its own; CODE and REPLY are - when there is none; bytes are escaped as in the
  log. Last: a summary line (counts by verdict) and a time line per command
  (min/median/max ms).

)";

// What stops a run: Windows raises no SIGTERM for a console program (closing
// its window or Ctrl-Break ends it outright).
#ifdef _WIN32
constexpr const char* kStopSignals = "Ctrl-C";
#else
// Used twice in stoppingAndStatuses(), at the start of the paragraph and in the line for status
// 130, so both name the same signals.
constexpr const char* kStopSignals = "Ctrl-C or SIGTERM";
#endif

// Put together at run time because the signal names differ in length between platforms, so the
// paragraph cannot be broken into lines by hand.
std::string stoppingAndStatuses() {
    std::string text = "Stopping:\n";
    // wrapped() returns its lines by value, so they last for the whole loop although the text they
    // came from is gone by then. The 78 leaves space for the two-column indent added below, which
    // makes lines of at most 80.
    for (const std::string& line :
         wrapped(std::string(kStopSignals) +
                     " ends at once a wait for the ACK, for a reply that has not begun, or a "
                     "pause; a reply already arriving is read to its end and answered first. "
                     "Then the summary is printed (status 130). A second Ctrl-C quits at once, "
                     "saying what it left undone.",
                 78)) {
        text += "  " + line + '\n';
    }
    // The raw string's leading newline makes the blank line before "Exit status:". Its last line
    // is left open for the signal names, and the two newlines after them end that line and set off
    // the examples.
    return text + R"(
Exit status:
  0    every command met its expectation
  1    one did not (error code, NAK, damaged reply, time-out, ...)
  2    the port failed: it cannot be opened, or the device went away
  64   bad usage, or a bad script line
  66   the script cannot be read
  73   the log, the --pcap file or the --report file cannot be written
  130  stopped by )" +
           kStopSignals + "\n\n";
}

// Closes the help, in one of two versions: commands quoted for the platform's shell, and its own
// device names and place for the ports file. In a raw string the \n of the printf example stays as
// two characters, as the user has to type it.
constexpr const char* kPlatform =
#ifdef _WIN32
    R"(Examples (Command Prompt):
  comdireta-send --port 1 *15
      one command to the printer on port 1; "*15" is the same, but '*15'
      sends the quotes too and the printer answers with an error

  comdireta-send --device COM7 --keep-going *01 "*06|1|11,00" *99
      three commands to COM7, on past one that fails; a text holding one of
      | & < > ^ goes in double quotes

  comdireta-send --device rfc2217://shop-printer:2001 *15
      a printer behind ser2net (or another device server) in RFC 2217 mode

  comdireta-send --port 1 --script receipt.txt --log receipt.log
      a script, every byte of it logged

  comdireta-send --port 1 --script receipt.txt --report receipt.html
      the same run as a page to open in a browser or to send on

  type receipt.txt | comdireta-send --port 1 --script -
      a script from standard input

  comdireta-send --port 1 --json --repeat 10 *15 > times.jsonl
      the time of each of ten runs, as JSON Lines for a program to read

Ports:
  Port n (1 to 4) is the device named by COMDIRETA_COM<n> when set, else the
  one the ports file gives it, else COM<n>; --list-ports shows which.
  --device takes any other name (COM10, ...). 9600 baud, 8 data bits, no
  parity, 2 stop bits.

Files:
  %APPDATA%\comdireta\ports.conf
      the ports file, shared with the window: one port a line, such as
      COM1=COM7 (a USB adapter's number, as the Device Manager shows it) or
      COM2=rfc2217://shop-printer:2001; blank lines and # comments are
      skipped. A line that cannot be used is reported on standard error as
      FILE:LINE: message and left out; the other lines still count.

Environment:
  COMDIRETA_COM1 to COMDIRETA_COM4
      the device of that port, over the ports file, e.g.
      set COMDIRETA_COM1=COM7
)";
#else
    R"(Examples:
  comdireta-send --port 1 '*15'
      one command to the printer on port 1

  comdireta-send --device /dev/ttyUSB0 --keep-going '*01' '*06|1|11,00' '*99'
      three commands, on past one that fails

  comdireta-send --device rfc2217://shop-printer:2001 '*15'
      a printer behind ser2net (or another device server) in RFC 2217 mode

  comdireta-send --port 1 --script receipt.txt --log receipt.log
      a script, every byte of it logged

  comdireta-send --port 1 --script receipt.txt --report receipt.html
      the same run as a page to open in a browser or to send on

  printf '*01\n*34 => any\n' | comdireta-send --port 1 --script -
      a script from standard input

  comdireta-send --port 1 --json --repeat 10 '*15' | jq 'select(.ms)|.ms'
      the time of each of ten runs, for a program to read

Ports:
  Port n (1 to 4) is the device named by COMDIRETA_COM<n> when set, else the
  one the ports file gives it, else /dev/ttyS<n-1>; --list-ports shows which.
  9600 baud, 8 data bits, no parity, 2 stop bits.

Files:
  ~/.config/comdireta/ports.conf
      ($XDG_CONFIG_HOME/comdireta/ports.conf when XDG_CONFIG_HOME is set)
      the ports file, shared with the window: one port a line, such as
      COM1=/dev/ttyUSB0 or COM2=rfc2217://shop-printer:2001; blank lines and
      # comments are skipped. A line that cannot be used is reported on
      standard error as FILE:LINE: message and left out; the other lines
      still count.
)";
#endif

}  // namespace

// Lays out options on the left and descriptions from `column` on, wrapped to `width`. `column`
// must be smaller than `width`: both are unsigned, so the difference would otherwise wrap round to
// a huge number and the descriptions would not be broken at all.
std::string optionTable(const std::vector<OptionHelp>& options, std::size_t column,
                        std::size_t width) {
    std::string out;
    for (const OptionHelp& o : options) {
        std::string line = "  " + o.option;
        // Keeps at least two spaces between an option and its description. With a column of 24,
        // "--port N" takes 10 with its indent and shares the line, while "--reply-timeout-ms MS"
        // takes 23, would need 25, and gets a line of its own.
        if (line.size() + 2 > column) {
            out += line + '\n';
            line.clear();
        }
        for (const std::string& part : wrapped(o.description, width - column)) {
            // Pads the option's name on the first pass and makes a plain indent on later ones.
            // resize() would cut a longer name short, but the test above has already moved such a
            // name to its own line.
            line.resize(column, ' ');
            out += line + part + '\n';
            // Without this the option's name would be repeated on each further line of its
            // description.
            line.clear();
        }
    }
    return out;
}

// Takes the bounds as an argument so that the default times it prints are the values the caller
// passes, not numbers typed into the text.
std::string helpText(const ExchangeBounds& defaults) {
    // Printed in the order listed. Descriptions are written without line breaks, since
    // optionTable() wraps them.
    const std::vector<OptionHelp> options = {
        {"--port N", "the serial port, 1 to 4 (default 2); see Ports below"},
        {"--device PATH",
         "open this device instead of a numbered port; socket://HOST:PORT or "
         "rfc2217://HOST:PORT reach a printer on a serial device server"},
        {"--script FILE", "read the commands from FILE; - for standard input"},
        {"--json", "write JSON Lines instead of text"},
        {"--log FILE", "write every byte both ways to FILE, in the frame log's grammar"},
        {"--pcap FILE",
         "write the same records to FILE as pcapng, for Wireshark and tshark "
         "(the dissector: comdireta.lua); - is standard output, and the results "
         "then go to standard error"},
        {"--report FILE",
         "write the run as one HTML page that any browser opens from disk: each command's "
         "expectation beside what happened, the times, a timeline and every byte both ways"},
        {"--keep-going", "go on after a command that did not meet its expectation"},
        {"--repeat N", "run the whole list N times, 1 to 1000000 (default 1)"},
        {"--ack-timeout-ms MS",
         "wait this long for ACK or NAK (default " + ms(defaults.firstAnswer) + ")"},
        {"--reply-timeout-ms MS", "after the ACK, wait this long for the reply to start (default " +
                                      ms(defaults.firstReplyByte) + ")"},
        {"--gap-ms MS",
         "the longest silence inside a reply (default " + ms(defaults.replyGap) + ")"},
        {"--list-ports",
         "show each port's device, where it came from and whether it exists, and the serial "
         "devices of this system; send nothing"},
        {"--help", "show this text"},
        {"--version", "show the program's version"},
    };
    // The option table is a std::string, which makes each + here a string concatenation. Two of
    // the constants side by side at the front would be an addition of pointers and would not
    // compile.
    return kSynopsis + optionTable(options) + kCommandText + kBody + stoppingAndStatuses() +
           kPlatform;
}

}  // namespace comdireta::send
