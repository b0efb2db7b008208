// What became of one command, and what the person running it expected.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "exchange_end.h"

namespace comdireta::send {

enum class Verdict {
    Ok,           // a "+" or "-" reply with result code 0000
    Error,        // a reply with any other code, or with no sign the printer uses
    Nak,          // the printer refused the command
    BadReply,     // the reply was damaged (answered with NAK) or too short to read
    NoAnswer,     // neither ACK nor NAK within the bound (or something else came)
    NoReply,      // ACK, then no reply within the bound
    Status,       // a status frame ("!") where the reply should be
    PortLost,     // the device went away while the command was on the line
    Interrupted,  // Ctrl-C or SIGTERM ended the wait for the ACK or the reply
};

inline constexpr std::array kAllVerdicts = {
    Verdict::Ok,      Verdict::Error,  Verdict::Nak,      Verdict::BadReply,   Verdict::NoAnswer,
    Verdict::NoReply, Verdict::Status, Verdict::PortLost, Verdict::Interrupted};

// The verdict on an exchange that ended as `end`: the one place that says
// which; `code`, the reply's result code, tells ok from error. A port that
// failed with the command on the line is port-lost, a stop interrupted.
Verdict verdictOf(ExchangeEnd end, std::string_view code);

// "ok", "error", "nak", "bad-reply", "no-answer", "no-reply", "status",
// "port-lost", "interrupted".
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
// any other; a status frame's code is not a result); error by the verdict
// error alone; nak by a NAK; any by whatever the printer did. Nothing is met
// by port-lost or interrupted: the exchange never came to its end.
bool meets(const Expectation& expectation, Verdict verdict, std::string_view code);

}  // namespace comdireta::send
