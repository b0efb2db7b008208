// A command text as a person types it, to the bytes that go between STX and
// ETX: one rule for every program that takes a frame's text from a person
// (comdireta-send's commands and scripts, the sim's `send` request).
//
// The text is UTF-8 (a terminal's, a script file's); the printer takes one
// byte a character in Latin-1, so "ç" becomes 0xE7. The trace's escapes
// (\xHH, \\, \") give any byte, so a frame copied out of a log can be sent
// again as it stood. Texts that cannot make a sound frame are refused before
// anything is sent.
#pragma once

#include <string>
#include <string_view>

namespace comdireta {

struct CommandBytes {
    bool ok = false;
    std::string bytes;     // when ok
    std::string error;     // when not: what is wrong, in English, one line
    bool notUtf8 = false;  // when not: because the text is not UTF-8
};

// A Latin-1 letter written as its base letter and a combining accent
// ("c" U+0327, "a" U+0303) is that one letter (0xE7, 0xE3).
//
// Refused: an empty text (no command is empty); text that is not UTF-8; a
// character above U+00FF; an escape other than \xHH, \\ and \"; a zero byte
// (the checksum stops at it, so the printer would judge a different frame);
// STX or ETX (they would cut the frame); a text whose frame (text + 3 bytes)
// would be longer than the 2001 bytes the checksum covers.
CommandBytes commandBytes(std::string_view utf8);

// The text for a message: whole when it has at most `characters`
// characters, else its first ones, "…" and its length in bytes.
std::string shortened(std::string_view utf8, std::size_t characters = 40);

// The longest text whose whole frame the checksum still covers.
inline constexpr std::size_t kMaxCommandBytes = 2001 - 3;

}  // namespace comdireta
