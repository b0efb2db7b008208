#include "outcome.h"

#include "frame.h"

namespace comdireta::send {

namespace {

// A reply that passed its checksum, by its sign.
Outcome bySign(const std::string& reply) {
    switch (statusSign(reply)) {
        case '+':
        case '-': {
            const std::string code = resultCode(reply);
            return {code == kSuccess ? Verdict::Ok : Verdict::Error, code, reply};
        }
        case '!':
            return {Verdict::Status, resultCode(reply), reply};
        default:
            // A sign the printer does not use: no result to trust.
            return {Verdict::Error, {}, reply};
    }
}

}  // namespace

Outcome judgeCommand(const ExchangeResult& r) {
    switch (r.end) {
        case ExchangeEnd::Rejected:
            return {Verdict::Nak, {}, {}};
        case ExchangeEnd::NoAnswer:
            return {Verdict::NoAnswer, {}, {}};
        case ExchangeEnd::OtherAnswer:
            // The printer did not take the command; show what came instead.
            return {Verdict::NoAnswer, {}, r.reply};
        case ExchangeEnd::NoReply:
            return {Verdict::NoReply, {}, {}};
        case ExchangeEnd::BadChecksum:
        case ExchangeEnd::ShortReply:
            return {Verdict::BadChecksum, {}, r.reply};
        case ExchangeEnd::PortFailed:
            r.rethrowFailure();
            break;
        case ExchangeEnd::Stopped:
            return {Verdict::Interrupted, {}, {}};
        case ExchangeEnd::Replied:
        case ExchangeEnd::StatusChange:
        case ExchangeEnd::OtherSign:
            break;
    }
    return bySign(r.reply);
}

Outcome judgeUnsolicited(const ReplyRead& read) {
    switch (read.kind) {
        case ReplyRead::Kind::Nothing:
            return {Verdict::NoReply, {}, {}};
        case ReplyRead::Kind::Damaged:
            return {Verdict::BadChecksum, {}, read.bytes};
        case ReplyRead::Kind::Good:
            break;
    }
    if (read.bytes.size() < 5) {
        return {Verdict::BadChecksum, {}, read.bytes};
    }
    return bySign(read.bytes);
}

}  // namespace comdireta::send
