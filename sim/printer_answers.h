// What the printer answers each command with, as reply text (the bytes
// between STX and ETX).
//
// It knows the tool's six commands: "*15", "*01" and "*34" without fields,
// "*02|...", "*06|..." and "*07|..." with them (any fields, even none after
// the '|'). A reply starts with the command's first three characters, then
// the sign and four digits; "*34" adds "|" and the status field.
//
// The error codes are the sim's own choice, documented in sim/USAGE.md.
#pragma once

#include <string>
#include <string_view>

namespace comdireta::sim {

inline constexpr std::string_view kUnknownCommandCode = "0001";
inline constexpr std::string_view kBadFieldsCode = "0002";

// Eight flags, all clear: nothing to report (paper, cover, drawer, ...).
inline constexpr std::string_view kStatusField = "00000000";

// The command's first three characters; a shorter command is padded with '?'
// so that the sign is still byte 5 of the reply frame.
std::string replyPrefix(std::string_view command);

// "+0000" with any fields for a command it knows; "-" and an error code for
// one it does not know or whose fields are missing or not allowed.
std::string answerText(std::string_view command);

std::string errorText(std::string_view command, std::string_view code);

// An unsolicited status change: prefix, '!', code, "|", the status field.
std::string statusText(std::string_view prefix, std::string_view code);

}  // namespace comdireta::sim
