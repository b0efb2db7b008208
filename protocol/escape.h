// Bytes as one line of text, and back.
//
// Printable ASCII stands for itself, except '"' and '\', which are written \"
// and \\; every other byte is \x and two lowercase hex digits. The log uses
// it, and `send` accepts it, so a frame copied out of the log can be sent as
// it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comdireta {

// keepQuotes: '"' and '\\' stand for themselves too; the text then cannot be
// read back unambiguously, but a remark that quotes escaped bytes stays
// legible (trace notes).
std::string escapeBytes(std::string_view bytes, bool keepQuotes = false);

// nullopt for a lone backslash, an unknown escape, or \x without two hex digits.
std::optional<std::string> unescapeBytes(std::string_view text);

// "02 41 03" or "024103" (spaces anywhere between bytes); nullopt for an odd
// number of digits or anything that is not a hex digit.
std::optional<std::string> parseHexBytes(std::string_view text);

// "02 2a 31 35 03 95": every byte as two lowercase hex digits, one space
// between bytes; parseHexBytes reads it back.
std::string hexBytes(std::string_view bytes);

}  // namespace comdireta
