/*
 * Turns one line of text typed at a simulated printer into a Request, and supplies the help text
 * and the line length limit that go with it. A line is split at its first space into a word and
 * the rest, and the word picks the branch. Nothing is carried out here: bad input comes back as an
 * Invalid request holding the reason, so the caller acts on the kind. No state passes from one
 * line to the next.
 */
#include "control_request.h"

#include <algorithm>

#include "command_text.h"
#include "escape.h"
#include "frame.h"
#include "frame_reader.h"

namespace comdireta::sim {

namespace {

// The result is a view into `text`, so it must not outlive it. Blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    // For " 15 " first is 1 and last is 2, so two characters are kept.
    return text.substr(first, last - first + 1);
}

// The reason travels in the field that holds the code or the bytes in other kinds.
Request invalid(std::string why) {
    return {Request::Kind::Invalid, std::move(why), {}};
}

// STX, ETX and the checksum byte around the text.
constexpr std::size_t kMaxText = kMaxFrame - 3;

}  // namespace

Request parseRequest(std::string_view line) {
    // Only the end of line is trimmed from the text of `send`: its spaces are bytes.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // Blank lines and comments give a default Request, not Invalid. Past this point the line has a
    // visible character, so the search below finds one.
    if (trimmed(line).empty() || trimmed(line).front() == '#') {
        return {};
    }
    const std::string_view whole = line.substr(line.find_first_not_of(" \t"));
    const auto space = whole.find(' ');
    const std::string_view word = whole.substr(0, space);
    // One space is dropped: "send  A" leaves " A", and its leading space is sent.
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view{} : whole.substr(space + 1);
    const std::string_view argument = trimmed(rest);

    if (word == "status") {
        // A bare "status" reports success.
        const std::string code = argument.empty() ? std::string(kSuccess) : std::string(argument);
        if (!isResultCode(code)) {
            return invalid("status takes a code of four digits");
        }
        return {Request::Kind::Status, code, {}};
    }
    if (word == "send") {
        // As comdireta-send takes a command: the same text makes the same
        // frame on either side of the line.
        if (rest.empty()) {
            return invalid("send takes the frame's text, e.g. send *15+0000");
        }
        CommandBytes text = commandBytes(rest);
        if (!text.ok) {
            return invalid("send: " + text.error);
        }
        return {Request::Kind::Send, std::move(text.bytes), {}};
    }
    if (word == "raw") {
        const auto bytes = parseHexBytes(argument);
        if (!bytes || bytes->empty()) {
            return invalid("raw takes hex bytes, e.g. raw 02 41 03");
        }
        if (bytes->size() > kMaxFrame) {
            return invalid("raw takes at most " + std::to_string(kMaxFrame) +
                           " bytes (a frame's worth), not " + std::to_string(bytes->size()));
        }
        return {Request::Kind::Raw, *bytes, {}};
    }
    if (word == "fault") {
        std::string why;
        const auto scenario = parseScenario(argument, &why);
        if (!scenario) {
            return invalid(why);
        }
        return {Request::Kind::Fault, {}, *scenario};
    }
    // With an argument, this and the next two words fall through to the unknown request: "quit
    // now" does not quit.
    if (word == "hangup" && argument.empty()) {
        return {Request::Kind::HangUp, {}, {}};
    }
    if (word == "help" && argument.empty()) {
        return {Request::Kind::Help, {}, {}};
    }
    if (word == "quit" && argument.empty()) {
        return {Request::Kind::Quit, {}, {}};
    }
    return invalid("unknown request \"" + std::string(trimmed(whole)) + '"');
}

const std::vector<std::string>& requestHelp() {
    static const std::vector<std::string> lines = {
        "requests, one a line:",
        "  status [CODE]  an unsolicited status frame (sign '!'), CODE four digits (0000)",
        "  send TEXT      an unsolicited frame STX TEXT ETX checksum; TEXT as comdireta-send "
        "takes a command, e.g. send *15+0000",
        "  raw HEX        bytes as they are, e.g. raw 02 41 03",
        "  fault NAME     a fault for the next command, e.g. fault nak (see --help)",
        "  hangup         close the device, as an unplugged cable",
        "  help           this list",
        "  quit           end the printer",
    };
    return lines;
}

// Five for "send " and four characters for each byte of the longest text.
std::size_t maxRequestLine() {
    return 5 + 4 * kMaxText;
}

}  // namespace comdireta::sim
