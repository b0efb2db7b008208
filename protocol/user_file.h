// What a text file that a user hands a program (the ports file, a script of
// commands, a trace to replay) may start with, judged in one place so that
// every reader takes the same files and says the same of the others.
//
// Notepad and other editors on Windows start a UTF-8 file with a byte-order
// mark: it is skipped, never read as part of the first line. PowerShell's '>'
// and "Unicode" in Notepad's list write UTF-16, where every other byte of an
// English text is zero: such a file is refused whole, named for what it is,
// instead of being cut at its first zero byte or read as junk.
#pragma once

#include <string_view>

namespace comdireta {

enum class TextEncoding {
    Utf8,   // no mark, or a UTF-8 one (skipped): read it
    Utf16,  // a UTF-16 mark, or a zero byte beside the first character: refuse it
};

// Judges a file by its first bytes (its first read, or all of it); a UTF-8
// mark is taken off `bytes`.
TextEncoding startOfText(std::string_view& bytes);

// What to tell about a UTF-16 file, after its name and a colon.
inline constexpr std::string_view kUtf16Text = "the file is UTF-16 text: save it as UTF-8";

// What to add after "not valid UTF-8" about a line of a file: the likely
// cause and the cure.
inline constexpr std::string_view kOtherEncodingHint =
    "saved in another encoding (Windows-1252?): save it as UTF-8";

}  // namespace comdireta
