// How every command-line program of the house reads its options' values, and
// the words it refuses one with, so that a mistake reads the same whichever
// program it was made with:
//
//   --log needs a value
//   --log: the value is empty
//   --log needs a value, not the option "--json" (--log=--json takes it as the value)
//   --log given twice
//   --port: x is not a port number (1 to 4)
//
// each on one line of standard error as "PROGRAM: WHAT (see --help)".
//
// A value that begins with '-' after a space is taken for a forgotten value
// ("--log --json" would otherwise write a file named --json); after '=' it is
// the value, as written. "-" alone (standard input or output) and a negative
// number (refused, if at all, by its range) are values.
#pragma once

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace comdireta {

struct ValueOption {
    std::string_view name;    // "--log"
    int values = 1;           // how many arguments follow it
    bool repeatable = false;  // may be given more than once
};

// The first thing wrong with the values or the counts of `options` in `args`
// (the arguments after the program's name), in the words above; nullopt when
// nothing is. Arguments after "--" are not looked at; other options are left
// to the program's parser.
std::optional<std::string> optionValuesProblem(std::span<const std::string_view> args,
                                               std::span<const ValueOption> options);

// "PROGRAM: WHAT (see --help)": how every program says a usage error.
std::string usageErrorLine(std::string_view program, std::string_view what);

// Whether an argument given after a space would be an option rather than a
// value.
bool looksLikeOption(std::string_view argument);

// "x is not WHAT (LOW to HIGH)" when `text` is not a whole number from low
// to high; nullopt when it is (and then `value` holds it).
template <typename Number>
std::optional<std::string> numberProblem(std::string_view text, Number low, Number high,
                                         std::string_view what, Number* value = nullptr) {
    Number number{};
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || ptr != end || number < low || number > high) {
        return std::string(text) + " is not " + std::string(what) + " (" + std::to_string(low) +
               " to " + std::to_string(high) + ")";
    }
    if (value != nullptr) {
        *value = number;
    }
    return std::nullopt;
}

}  // namespace comdireta
