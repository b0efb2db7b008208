// A command text: the bytes it becomes must make a frame the checksum covers
// and that nothing cuts short, and whatever was accepted must come back the
// same when written the way a log writes bytes (so a frame copied from a log
// sends what was sent) and when typed as its characters.

#include <algorithm>

#include "command_text.h"
#include "escape.h"
#include "frame.h"
#include "parser_checks.h"

namespace comdireta::fuzz {

namespace {

bool plainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
}

// What a person would type for these bytes: each as its character in UTF-8,
// a backslash doubled.
std::string typed(std::string_view latin1) {
    std::string out;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

}  // namespace

Violations checkCommandText(std::string_view input) {
    Violations violations;
    const CommandBytes result = commandBytes(input);
    if (!result.ok) {
        if (result.error.empty()) {
            violations.push_back("refused without saying why");
        }
        if (result.error.find('\n') != std::string::npos) {
            violations.push_back("the reason is more than one line: " + printable(result.error));
        }
        // Printable ASCII without escapes is sent as it stands, if it fits.
        if (plainAscii(input) && !input.empty() && input.size() <= kMaxCommandBytes) {
            violations.push_back("plain text refused: " + result.error);
        }
        return violations;
    }
    const std::string& bytes = result.bytes;
    if (!result.error.empty()) {
        violations.push_back("accepted with a reason: " + result.error);
    }
    const std::string frame = buildFrame(bytes);
    if (frame.size() > kChecksumSpan) {
        violations.push_back("a frame of " + std::to_string(frame.size()) +
                             " bytes, more than the checksum covers");
    }
    for (const char c : {'\0', STX, ETX}) {
        if (bytes.find(c) != std::string::npos) {
            violations.push_back("the bytes hold " + printable(std::string(1, c)) + ": " +
                                 printable(bytes));
        }
    }
    if (plainAscii(input) && bytes != input) {
        violations.push_back("plain text changed into " + printable(bytes));
    }
    for (const std::string& text : {escapeBytes(bytes), typed(bytes)}) {
        const CommandBytes again = commandBytes(text);
        if (!again.ok || again.bytes != bytes) {
            violations.push_back(
                "written as \"" + printable(text) + "\" it comes back " +
                (again.ok ? "as " + printable(again.bytes) : "refused: " + again.error));
        }
    }
    return violations;
}

}  // namespace comdireta::fuzz
