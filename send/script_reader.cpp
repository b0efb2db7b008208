/*
 * Turns script text into steps and a list of error messages. readScript cuts the stream into lines
 * and gives each to readLine, which trims it and decides between nothing, a pause and a command;
 * for a command, findArrow splits off the expectation before the text is converted to bytes.
 * Mistakes are gathered rather than thrown, and good lines still yield steps beside them, so steps
 * alone do not show that a script was sound.
 */
#include "script_reader.h"

#include <charconv>
#include <utility>

#include "command_text.h"
#include "user_file.h"

namespace comdireta::send {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

LineMeaning error(std::string text) {
    LineMeaning m;
    m.kind = LineMeaning::Kind::Error;
    m.error = std::move(text);
    return m;
}

// The arrow that starts an expectation: "=>" with a blank or the start of
// the line before it and a blank or the end after it; the last one.
std::size_t findArrow(std::string_view line) {
    // Searches from the right and moves left past arrows that lack a blank on either side: in
    // "*02|a => b=>c" the arrow in "b=>c" is passed over and the earlier one is taken. At position
    // 0 the search must end, since at - 1 would wrap round and start again from the end of the
    // line.
    for (std::size_t at = line.rfind("=>"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : line.rfind("=>", at - 1)) {
        const bool blankBefore = at == 0 || isBlank(line[at - 1]);
        const bool blankAfter = at + 2 == line.size() || isBlank(line[at + 2]);
        if (blankBefore && blankAfter) {
            return at;
        }
    }
    return std::string_view::npos;
}

bool isWaitLine(std::string_view line) {
    // A line that starts with "wait" but is not equal to it has at least five characters, so
    // line[4] exists. "waiting" is therefore no pause and goes on to be read as a command.
    return line == "wait" || (line.starts_with("wait") && isBlank(line[4]));
}

}  // namespace

LineMeaning readLine(std::string_view raw, int number) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') {
        return {};
    }
    LineMeaning m;
    m.kind = LineMeaning::Kind::Step;
    m.step.line = number;
    if (isWaitLine(line)) {
        const std::string_view value = trim(line.substr(4));
        long ms = -1;
        // Parsing must consume the whole value: "500ms" stops at the "m" and is refused, as is a
        // number too large for a long. "-5" does parse, and is caught by the range test.
        const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (value.empty() || err != std::errc() || end != value.data() + value.size() || ms < 0 ||
            ms > kMaxWaitMs) {
            return error("wait takes a time in milliseconds, 0 to " + std::to_string(kMaxWaitMs) +
                         " (e.g. \"wait 500\"), not \"" + std::string(value) + "\"");
        }
        m.step.kind = Step::Kind::Wait;
        m.step.wait = std::chrono::milliseconds(ms);
        return m;
    }
    std::string_view command = line;
    // Without an arrow the whole line is the command and the step keeps its default expectation.
    if (const std::size_t arrow = findArrow(line); arrow != std::string_view::npos) {
        const std::string_view expected = trim(line.substr(arrow + 2));
        command = trim(line.substr(0, arrow));
        // Tested before the command, so a line holding only "=>" is told about the missing
        // expectation, not the missing command.
        if (expected.empty()) {
            return error(
                "nothing after \"=>\": give 0000 (or another four-digit code), error, "
                "nak or any");
        }
        const auto expectation = parseExpectation(expected);
        if (!expectation) {
            return error("unknown expectation \"" + std::string(expected) +
                         "\": give a four-digit result code (0000, 0042), error, nak or any");
        }
        if (command.empty()) {
            return error("no command before \"=>\"");
        }
        m.step.expectation = *expectation;
    }
    const CommandBytes bytes = commandBytes(command);
    if (!bytes.ok) {
        // A file, unlike a terminal's line, was most likely saved by an
        // editor in the system's code page.
        return error(bytes.notUtf8 ? bytes.error + ": " + std::string(kOtherEncodingHint)
                                   : bytes.error);
    }
    m.step.bytes = bytes.bytes;
    return m;
}

Script readScript(std::istream& in, const std::string& name) {
    Script script;
    std::string line;
    int number = 1;
    // False once enough has been said about this file.
    auto endOfLine = [&] {
        LineMeaning m = readLine(line, number);
        line.clear();
        if (m.kind == LineMeaning::Kind::Step) {
            script.steps.push_back(std::move(m.step));
        } else if (m.kind == LineMeaning::Kind::Error) {
            // Ten bad lines are listed one by one; the eleventh adds this closing message instead
            // of its own, so the list grows no further.
            if (script.errors.size() == kMaxListedErrors) {
                script.errors.push_back(name +
                                        ": not a text script, or too many mistakes: stopped "
                                        "reading at line " +
                                        std::to_string(number) + " after " +
                                        std::to_string(kMaxListedErrors) + " bad lines");
                return false;
            }
            script.errors.push_back(name + ':' + std::to_string(number) + ": " + m.error);
        }
        ++number;
        return true;
    };
    bool atStart = true;
    bool afterCr = false;
    char chunk[64 * 1024];
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count: gcount() lets them through, and the next read gives none and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        std::string_view bytes(chunk, static_cast<std::size_t>(in.gcount()));
        // The flag is cleared whatever the test finds, so only the first chunk is examined for its
        // encoding.
        if (std::exchange(atStart, false) && startOfText(bytes) == TextEncoding::Utf16) {
            script.errors.push_back(name + ": " + std::string(kUtf16Text));
            return script;
        }
        for (const char c : bytes) {
            // LF, CR LF and CR alone all end a line.
            if (std::exchange(afterCr, false) && c == '\n') {
                continue;
            }
            if (c == '\n' || c == '\r') {
                // The flag outlives the chunk, so a CR LF split between two reads still ends one
                // line, not two.
                afterCr = c == '\r';
                if (!endOfLine()) {
                    return script;
                }
                continue;
            }
            // No text has one: a program or an image was given, and line
            // after line of it would only say the same.
            if (c == '\0') {
                script.errors.push_back(name + ": not a text script (a zero byte on line " +
                                        std::to_string(number) + ")");
                return script;
            }
            line += c;
        }
    }
    // A last line without a line end is still read; a file that does end with one leaves nothing
    // here and gains no extra line.
    if (!line.empty()) {
        endOfLine();
    }
    return script;
}

}  // namespace comdireta::send
