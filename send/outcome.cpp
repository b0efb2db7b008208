#include "outcome.h"

#include "frame.h"

namespace comdireta::send {

namespace {

// The printer's ACK or NAK leads what an exchange read; the rest is the reply.
std::string afterAnswer(std::string_view taken) {
    if (!taken.empty() && (taken.front() == ACK || taken.front() == NAK)) {
        taken.remove_prefix(1);
    }
    return std::string(taken);
}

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

void OutcomeView::reset() {
    accepted_ = false;
    reply_.clear();
    message_.clear();
    messageBytes_.clear();
}

Outcome OutcomeView::judgeCommand(std::string_view taken) const {
    if (message_ == texts::kNakAnswer) {
        return {Verdict::Nak, {}, {}};
    }
    if (message_ == texts::kNoAnswer) {
        return {Verdict::NoAnswer, {}, {}};
    }
    if (message_ == texts::kNoReply) {
        return {Verdict::NoReply, {}, {}};
    }
    if (message_ == texts::kBadChecksum) {
        return {Verdict::BadChecksum, {}, afterAnswer(taken)};
    }
    if (message_ == texts::kStatusChange) {
        return bySign(messageBytes_);
    }
    if (!reply_.empty()) {
        return bySign(reply_);
    }
    if (accepted_) {
        return {Verdict::Error, {}, afterAnswer(taken)};
    }
    // The first answer was neither ACK nor NAK: the printer did not take the
    // command; show what came instead.
    return {Verdict::NoAnswer, {}, std::string(taken)};
}

Outcome judgeUnsolicited(const std::string& reply, std::string_view taken) {
    if (reply.empty()) {
        return {Verdict::NoReply, {}, {}};
    }
    if (reply == kRejected || reply.size() < 5) {
        return {Verdict::BadChecksum, {}, std::string(taken)};
    }
    return bySign(reply);
}

}  // namespace comdireta::send
