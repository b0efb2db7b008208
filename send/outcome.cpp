#include "outcome.h"

#include "frame.h"

namespace comdireta::send {

namespace {

// A frame read on its own ends the way a command's reply would.
ExchangeEnd endOf(const ReplyRead& read) {
    switch (read.kind) {
        case ReplyRead::Kind::Nothing:
            return ExchangeEnd::NoReply;
        case ReplyRead::Kind::Damaged:
            return ExchangeEnd::BadChecksum;
        case ReplyRead::Kind::Good:
            break;
    }
    return checkedReplyEnd(read.bytes);
}

}  // namespace

Outcome judge(ExchangeEnd end, const std::string& reply) {
    // A status frame's code is shown as well, though it is no result; a
    // reply of any other sign carries nothing to trust.
    const bool coded = end == ExchangeEnd::Replied || end == ExchangeEnd::StatusChange;
    std::string code = coded ? resultCode(reply) : std::string();
    const Verdict verdict = verdictOf(end, code);
    return {verdict, std::move(code), reply};
}

Outcome judgeCommand(const ExchangeResult& r) {
    return judge(r.end, r.reply);
}

Outcome judgeUnsolicited(const ReplyRead& read) {
    return judge(endOf(read), read.bytes);
}

}  // namespace comdireta::send
