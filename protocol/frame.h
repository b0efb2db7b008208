// The printer's frame: STX, text, ETX, one checksum byte; ACK and NAK alone.
// The frame heads protocol/, the printer's protocol on its own: nothing here
// knows a port, a program or a window.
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

// The longest frame any side of the house takes, STX to checksum byte: a
// reply the tool reads, a frame the monitor and the sim cut from the line, a
// frame the sim is asked to send. Past it the bytes are not a frame.
inline constexpr std::size_t kMaxFrame = 4096;

// The command text a frame carries: what lies between STX and ETX. A frame
// is STX, the text, ETX and the checksum byte; fewer than those 3 bytes (a
// line edited by hand) carry none.
std::string frameText(std::string_view frame);

// Sum of the bytes up to the first zero byte (or the end, or kChecksumSpan
// bytes, whichever comes first), modulo 256, as a one-byte string.
std::string CalcChecksum(std::string_view bytes);

// STX + text + ETX + checksum of those.
std::string buildFrame(std::string_view commandText);

// The last byte equals the checksum of all the bytes before it. False for an
// empty string.
bool checksumMatches(std::string_view reply);

// The bytes end the way a reply does: more than 3 of them, ETX next to last.
bool endsReply(std::string_view bytes);

// Two frames read in one go (a printer that sent its next frame before our
// answer to the first): the length of the first, or 0 when the bytes are not
// two frames. The first must begin with STX, end like a reply and carry a
// matching checksum; what follows it must begin with STX and end like a reply.
// The shortest such first frame is taken. Nothing but STX marks where a
// frame starts, so bytes before an STX, or a first frame whose checksum
// fails, leave all of it one reply, as before.
std::size_t firstOfTwoFrames(std::string_view bytes);

// Byte 5 of a reply, or 0 when it has fewer than 5 bytes.
char statusSign(std::string_view reply);

// Bytes 6 to 9 of a reply, fewer when it ends before byte 9; empty when it
// has 5 bytes or fewer.
std::string resultCode(std::string_view reply);

// Whether a text has a result code's shape: four digits.
bool isResultCode(std::string_view text);

// The bytes before the first zero byte: how much of a text is shown, and what
// the first answer to a command is compared by.
std::string_view upToZero(std::string_view bytes);

}  // namespace comdireta
