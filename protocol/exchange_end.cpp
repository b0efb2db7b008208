/*
 * Sorts a reply by its fifth byte, testing the length first because statusSign gives '\0' for a
 * short reply, which would otherwise pass for an unknown sign.
 */
#include "exchange_end.h"

#include "frame.h"

namespace comdireta {

ExchangeEnd checkedReplyEnd(std::string_view reply) {
    if (reply.size() < 5) {
        return ExchangeEnd::ShortReply;
    }
    switch (statusSign(reply)) {
        case '+':
        case '-':
            return ExchangeEnd::Replied;
        case '!':
            return ExchangeEnd::StatusChange;
        default:
            return ExchangeEnd::OtherSign;
    }
}

}  // namespace comdireta
