// The judge of one command's outcome.

#include "classify.h"

#include "frame.h"
#include "line_facts.h"

namespace comdireta::chaos {

// Turns the result of one exchange into a single Outcome, and gives each Outcome its long and
// short label. A port failure is judged first, then the frame that went out, and only then the way
// the exchange ended. An ending earns a named outcome only when the acceptance flag and the result
// code agree with it; any mismatch becomes Unclassified. The functions keep no state between
// calls.
const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Success:
            return "success (+0000)";
        case Outcome::ErrorCode:
            return "error code (-NNNN)";
        case Outcome::Nak:
            return "NAK (#21)";
        case Outcome::BadChecksum:
            return "checksum failure";
        case Outcome::Status:
            return "status change (!)";
        case Outcome::NoAnswer:
            return "time-out: no ACK/NAK";
        case Outcome::NoReply:
            return "time-out: no reply";
        case Outcome::Silent:
            return "silent ending";
        case Outcome::Disconnect:
            return "disconnect";
        case Outcome::Unclassified:
            return "UNCLASSIFIED";
    }
    return "?";
}

const char* outcomeShort(Outcome o) {
    // Indexed by the enum's numeric value, so the order must follow the declaration of Outcome:
    // Nak is 2 and gives "nak".
    static const char* const names[] = {"ok",   "err",  "nak",    "sum",  "stat",
                                        "t/o1", "t/o2", "silent", "disc", "???"};
    return names[static_cast<int>(o)];
}

// One command's outcome, from what the exchange says happened. Anything that
// is not exactly one of these shapes is unclassified.
Outcome classify(const ExchangeResult& r, std::optional<PortError::Kind> failure,
                 const std::string& frame) {
    // A port failure decides alone; nothing in r is looked at.
    if (failure) {
        return *failure == PortError::Kind::Lost ? Outcome::Disconnect : Outcome::Unclassified;
    }
    if (r.frame != frame) {
        return Outcome::Unclassified;
    }
    const bool noCode = !r.code.has_value();
    switch (r.end) {
        case ExchangeEnd::Replied: {
            const std::string code = resultCode(r.reply);
            // An empty r.code compares unequal to any string, so a reply without a recorded code
            // stops here.
            if (r.code != code || !isResultCode(code) || !r.accepted) {
                return Outcome::Unclassified;
            }
            // A '+' with any code but kSuccess matches neither test and ends as Unclassified,
            // while '-' passes with any valid code.
            if (statusSign(r.reply) == '+' && code == kSuccess) {
                return Outcome::Success;
            }
            if (statusSign(r.reply) == '-') {
                return Outcome::ErrorCode;
            }
            return Outcome::Unclassified;
        }
        case ExchangeEnd::Rejected:
            return r.code == kRejected && !r.accepted ? Outcome::Nak : Outcome::Unclassified;
        case ExchangeEnd::BadChecksum:
        // A short reply shares the checksum outcome, under the same condition: accepted, but no
        // code.
        case ExchangeEnd::ShortReply:
            return noCode && r.accepted ? Outcome::BadChecksum : Outcome::Unclassified;
        case ExchangeEnd::StatusChange:
            return noCode && r.accepted && statusSign(r.reply) == '!' ? Outcome::Status
                                                                      : Outcome::Unclassified;
        case ExchangeEnd::NoAnswer:
            return noCode && !r.accepted ? Outcome::NoAnswer : Outcome::Unclassified;
        case ExchangeEnd::NoReply:
            return noCode && r.accepted ? Outcome::NoReply : Outcome::Unclassified;
        case ExchangeEnd::OtherAnswer:
            return noCode && !r.accepted ? Outcome::Silent : Outcome::Unclassified;
        case ExchangeEnd::OtherSign:
        case ExchangeEnd::PortFailed:
        case ExchangeEnd::Stopped:
            break;
    }
    return Outcome::Unclassified;
}

}  // namespace comdireta::chaos
