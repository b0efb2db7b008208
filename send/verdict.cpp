/*
 * Reduces the way an exchange ended to a verdict and decides whether that verdict satisfies what
 * was expected. parseExpectation turns a script's word into an Expectation, meets() compares it
 * with the verdict and code, and the name functions give both back as text for reports. Nothing is
 * kept between calls.
 */
#include "verdict.h"

#include "frame.h"

namespace comdireta::send {

Verdict verdictOf(ExchangeEnd end, std::string_view code) {
    switch (end) {
        case ExchangeEnd::Replied:
            // The code matters only for a complete reply; the other ends settle the verdict by
            // themselves.
            return code == kSuccess ? Verdict::Ok : Verdict::Error;
        case ExchangeEnd::OtherSign:
            // A sign the printer does not use: no result to trust.
            return Verdict::Error;
        case ExchangeEnd::StatusChange:
            return Verdict::Status;
        case ExchangeEnd::BadChecksum:
        case ExchangeEnd::ShortReply:
            return Verdict::BadReply;
        case ExchangeEnd::NoReply:
            return Verdict::NoReply;
        case ExchangeEnd::Rejected:
            return Verdict::Nak;
        case ExchangeEnd::NoAnswer:
        case ExchangeEnd::OtherAnswer:
            // Something other than ACK or NAK is no answer: the printer did
            // not take the command.
            return Verdict::NoAnswer;
        case ExchangeEnd::PortFailed:
            return Verdict::PortLost;
        case ExchangeEnd::Stopped:
            return Verdict::Interrupted;
    }
    return Verdict::NoAnswer;
}

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Error:
            return "error";
        case Verdict::Nak:
            return "nak";
        case Verdict::BadReply:
            return "bad-reply";
        case Verdict::NoAnswer:
            return "no-answer";
        case Verdict::NoReply:
            return "no-reply";
        case Verdict::Status:
            return "status";
        case Verdict::PortLost:
            return "port-lost";
        case Verdict::Interrupted:
            return "interrupted";
    }
    return "?";
}

// The match is exact, so "Error" or "ok" gives no value, which readLine reports as an unknown
// expectation.
std::optional<Expectation> parseExpectation(std::string_view text) {
    if (text == "error") {
        return Expectation{Expectation::Kind::Error, {}};
    }
    if (text == "nak") {
        return Expectation{Expectation::Kind::Nak, {}};
    }
    if (text == "any") {
        return Expectation{Expectation::Kind::Any, {}};
    }
    if (isResultCode(text)) {
        return Expectation{Expectation::Kind::Code, std::string(text)};
    }
    return std::nullopt;
}

// The words are those parseExpectation accepts, so a parsed expectation is named as it was
// written.
std::string expectationName(const Expectation& expectation) {
    switch (expectation.kind) {
        case Expectation::Kind::Code:
            return expectation.code;
        case Expectation::Kind::Error:
            return "error";
        case Expectation::Kind::Nak:
            return "nak";
        case Expectation::Kind::Any:
            return "any";
    }
    return "?";
}

bool meets(const Expectation& expectation, Verdict verdict, std::string_view code) {
    // Comes before the switch so that even "any" is not met when the port was lost or the run
    // interrupted.
    if (verdict == Verdict::PortLost || verdict == Verdict::Interrupted) {
        return false;
    }
    switch (expectation.kind) {
        case Expectation::Kind::Code:
            // The verdict is checked along with the code, so a code counts only with a result:
            // expecting 0042, an Error verdict with 0042 meets it, while a Nak or Status verdict
            // fails whatever the code holds.
            return (verdict == Verdict::Ok || verdict == Verdict::Error) &&
                   code == expectation.code;
        case Expectation::Kind::Error:
            return verdict == Verdict::Error;
        case Expectation::Kind::Nak:
            return verdict == Verdict::Nak;
        case Expectation::Kind::Any:
            return true;
    }
    return false;
}

}  // namespace comdireta::send
