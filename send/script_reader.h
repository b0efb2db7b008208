// A script of commands: one a line, read and checked whole before anything
// is sent, so that a typing error on line 40 cannot leave a receipt half
// printed.
//
//   # a comment; blank lines are skipped too
//   *15                     success (0000) expected
//   *15 => 0000             the same, said
//   *99 => error            any result code but 0000
//   *02|... => 0042         exactly this code
//   *01 => nak              the printer refuses it
//   *34 => any              whatever comes
//   wait 500                a pause in milliseconds; frames the printer sends
//                           meanwhile are answered and reported
//
// Each line is trimmed: spaces and tabs around it are not part of it (write
// \x20 for a space at either end of a command). The expectation follows the
// last " => " (blanks around the arrow); to send " => " itself write "=\x3e".
// The command text is converted as command_text.h says.
#pragma once

#include <chrono>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "verdict.h"

namespace comdireta::send {

struct Step {
    enum class Kind { Command, Wait };
    Kind kind = Kind::Command;
    std::string bytes;  // the command text as sent (Command)
    Expectation expectation;
    std::chrono::milliseconds wait{0};  // Wait
    int line = 0;  // the script's line, or the command's place on the command line (from 1)

    bool operator==(const Step&) const = default;
};

// The longest pause a script may ask for.
inline constexpr long kMaxWaitMs = 86'400'000;

// One line: a step, nothing (blank or comment) or the message for
// "FILE:LINE: message". Exactly one of the three.
struct LineMeaning {
    enum class Kind { Step, Nothing, Error };
    Kind kind = Kind::Nothing;
    Step step;
    std::string error;
};
LineMeaning readLine(std::string_view line, int number);

struct Script {
    std::vector<Step> steps;
    std::vector<std::string> errors;  // "FILE:LINE: what is wrong", in line order
};

// How many bad lines are listed before the reading stops.
inline constexpr std::size_t kMaxListedErrors = 10;

// Every line of `in`; `name` is what the messages call the file. Lines end
// at LF, CR LF or a CR alone; a UTF-8 byte-order mark at the start is
// skipped, and a UTF-16 file refused whole, named as such (user_file.h). A
// line that is not UTF-8 says what an editor may have saved instead. A zero
// byte stops the reading at once ("FILE: not a text script"), and so does a
// bad line after kMaxListedErrors of them.
Script readScript(std::istream& in, const std::string& name);

}  // namespace comdireta::send
