/*
 * Escapes input for reports and splits text into lines, which are views the caller's buffer must
 * outlive.
 */
#include "parser_checks.h"

#include "escape.h"

namespace comdireta::fuzz {

std::string printable(std::string_view input) {
    return escapeBytes(input);
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // Without an LF, end + 1 would wrap to 0 and the loop never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

}  // namespace comdireta::fuzz
