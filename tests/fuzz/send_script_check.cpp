// A send script, read whole: its steps come in the order of their lines; a
// command's bytes make a frame the checksum covers and nothing cuts short; a
// pause stays within its bound; each step written back as a line of its own
// (every byte \xhh, the expectation by name) reads as the same step; every
// message names the file and a line, in line order.

#include <algorithm>
#include <charconv>
#include <sstream>

#include "frame.h"
#include "parser_checks.h"
#include "script_reader.h"

namespace comdireta::fuzz {

namespace {

constexpr std::string_view kName = "script";

std::string everyByteEscaped(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::string stepText(const send::Step& step) {
    if (step.kind == send::Step::Kind::Wait) {
        return "wait " + std::to_string(step.wait.count()) + " (line " + std::to_string(step.line) +
               ")";
    }
    return printable(step.bytes) + " => " + send::expectationName(step.expectation) + " (line " +
           std::to_string(step.line) + ")";
}

// The line number of "NAME:LINE: ...", 0 for a message of the whole file.
int messageLine(std::string_view message) {
    message.remove_prefix(std::min(message.size(), kName.size() + 1));
    int line = 0;
    const auto [end, err] = std::from_chars(message.data(), message.data() + message.size(), line);
    const std::string_view rest(end,
                                static_cast<std::size_t>(message.data() + message.size() - end));
    return err == std::errc() && rest.starts_with(": ") ? line : 0;
}

}  // namespace

Violations checkSendScript(std::string_view input) {
    Violations violations;
    std::istringstream in{std::string(input)};
    const send::Script script = send::readScript(in, std::string(kName));
    // However the line ends are taken (LF, CR, CR LF), there are no more lines.
    const auto lineEnds =
        std::count(input.begin(), input.end(), '\n') + std::count(input.begin(), input.end(), '\r');
    const int maxLine = static_cast<int>(lineEnds) + 1;

    std::vector<int> stepLines;
    for (const send::Step& step : script.steps) {
        const std::string text = stepText(step);
        if (step.line < 1 || step.line > maxLine ||
            (!stepLines.empty() && step.line <= stepLines.back())) {
            violations.push_back("a step out of line order: " + text);
        }
        stepLines.push_back(step.line);
        std::string line;
        if (step.kind == send::Step::Kind::Command) {
            const std::string& bytes = step.bytes;
            if (bytes.size() + 3 > kChecksumSpan || bytes.find('\0') != std::string::npos ||
                bytes.find(STX) != std::string::npos || bytes.find(ETX) != std::string::npos) {
                violations.push_back("a command that makes no sound frame: " + text);
            }
            line = everyByteEscaped(bytes) + " => " + send::expectationName(step.expectation);
        } else {
            if (step.wait.count() < 0 || step.wait.count() > send::kMaxWaitMs) {
                violations.push_back("a pause out of bounds: " + text);
            }
            line = "wait " + std::to_string(step.wait.count());
        }
        const send::LineMeaning again = send::readLine(line, step.line);
        if (again.kind != send::LineMeaning::Kind::Step || again.step != step) {
            violations.push_back(text + " written as \"" + printable(line) + "\" reads as " +
                                 (again.kind == send::LineMeaning::Kind::Step ? stepText(again.step)
                                  : again.kind == send::LineMeaning::Kind::Error
                                      ? "an error: " + again.error
                                      : "nothing"));
        }
    }

    int previous = 0;
    for (const std::string& message : script.errors) {
        if (message.rfind(std::string(kName) + ':', 0) != 0 ||
            message.find('\n') != std::string::npos) {
            violations.push_back("a message that is not \"FILE:...\" on one line: " +
                                 printable(message));
            continue;
        }
        const int line = messageLine(message);
        if (line == 0) {
            continue;
        }
        if (line <= previous || line > maxLine) {
            violations.push_back("a message out of line order: " + printable(message));
        }
        if (std::binary_search(stepLines.begin(), stepLines.end(), line)) {
            violations.push_back("a line both a step and an error: " + printable(message));
        }
        previous = line;
    }
    return violations;
}

}  // namespace comdireta::fuzz
