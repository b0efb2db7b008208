// What became of one command, and what the person running it expected.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace comdireta::send {

enum class Verdict {
    Ok,           // a "+" or "-" reply with result code 0000
    Error,        // a reply with any other code, or with no sign the printer uses
    Nak,          // the printer refused the command
    BadChecksum,  // the reply was damaged (answered with NAK) or too short to read
    NoAnswer,     // neither ACK nor NAK within the bound (or something else came)
    NoReply,      // ACK, then no reply within the bound
    Status,       // a status frame ("!") where the reply should be
};

inline constexpr std::array kAllVerdicts = {
    Verdict::Ok,       Verdict::Error,   Verdict::Nak,   Verdict::BadChecksum,
    Verdict::NoAnswer, Verdict::NoReply, Verdict::Status};

// "ok", "error", "nak", "bad-checksum", "no-answer", "no-reply", "status".
const char* verdictName(Verdict verdict);

// What a command must come to. By default, success (0000).
struct Expectation {
    enum class Kind { Code, Error, Nak, Any };
    Kind kind = Kind::Code;
    std::string code = "0000";  // for Kind::Code

    bool operator==(const Expectation&) const = default;
};

// "0000", "0042", "error", "nak", "any"; nullopt for anything else (a code is
// four digits).
std::optional<Expectation> parseExpectation(std::string_view text);

// As parseExpectation reads it.
std::string expectationName(const Expectation& expectation);

// A code is met by a reply carrying exactly that code (ok for 0000, error for
// any other); error by any error verdict; nak by a NAK; any by everything.
bool meets(const Expectation& expectation, Verdict verdict, std::string_view code);

}  // namespace comdireta::send
