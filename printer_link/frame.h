// The printer's frame: STX, text, ETX, one checksum byte; ACK and NAK alone.
//
// Byte strings are std::string of 8-bit bytes; positions in the comments are
// counted from 1, as the printer's manual counts them (byte 5 is the sign).
#pragma once

#include <string>
#include <string_view>

namespace comdireta {

inline constexpr char STX = 0x02;
inline constexpr char ETX = 0x03;
inline constexpr char ACK = 0x06;
inline constexpr char NAK = 0x15;

// What stands in for a rejected command or a reply whose checksum failed.
// Three characters, not the byte NAK; too short to be taken for a reply.
inline constexpr std::string_view kRejected = "#21";
inline constexpr std::string_view kSuccess = "0000";

// The checksum never takes in more than this many bytes.
inline constexpr std::size_t kChecksumSpan = 2001;

// Sum of the bytes up to the first zero byte (or the end, or kChecksumSpan
// bytes, whichever comes first), modulo 256, as a one-byte string.
std::string CalcChecksum(std::string_view bytes);

// STX + text + ETX + checksum of those.
std::string buildFrame(std::string_view commandText);

// The last byte equals the checksum of all the bytes before it. False for an
// empty string.
bool checksumMatches(std::string_view reply);

// Byte 5 of a reply, or 0 when it has fewer than 5 bytes.
char statusSign(std::string_view reply);

// Bytes 6 to 9 of a reply, fewer when it ends before byte 9; empty when it
// has 5 bytes or fewer.
std::string resultCode(std::string_view reply);

// The bytes before the first zero byte: how much of a text is shown, and what
// the first answer to a command is compared by.
std::string_view upToZero(std::string_view bytes);

}  // namespace comdireta
