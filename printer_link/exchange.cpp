#include "exchange.h"

#include "frame.h"

namespace comdireta {

namespace {

class SteadyClock : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

std::chrono::milliseconds remainingUntil(Clock::time_point deadline, const Clock& clock) {
    const auto left = deadline - clock.now();
    // Round up: a poll of 0 ms for the last fraction would spin until the deadline.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace

const Clock& Clock::steady() {
    static const SteadyClock clock;
    return clock;
}

PrinterLink::PrinterLink(PortOperations& port, LinkView& view, const Clock& clock)
    : port_(port), view_(view), clock_(clock) {}

void PrinterLink::watchStop(const StopRequest* stop, std::function<void(StopEvent)> onStop) {
    stop_ = stop;
    onStop_ = std::move(onStop);
}

bool PrinterLink::stopWithNothingBegun() {
    using namespace std::chrono_literals;
    return stop_ != nullptr && stop_->requested() && !port_.waitForInput(0ms);
}

void PrinterLink::tell(StopEvent event) {
    if (onStop_) {
        onStop_(event);
    }
}

ExchangeEnd PrinterLink::SendCommand(const std::string& command, std::string& result) {
    const std::string frame = buildFrame(command);
    port_.OpenPort();
    // The ACK or NAK that answered the last reply may still be on its way:
    // discarding it would leave the printer waiting for an answer.
    port_.drain(bounds_.drainBeforeCommand);
    port_.DiscardInput();
    port_.DiscardOutput();
    port_.WriteText(frame);

    std::string reply;
    switch (awaitAnswer(reply)) {
        case Answer::Stopped:
            return ExchangeEnd::Stopped;
        case Answer::None:
            view_.showMessage(texts::kNoAnswer);
            return ExchangeEnd::Finished;
        case Answer::Nak:
            view_.showMessage(texts::kNakAnswer);
            result = kRejected;
            return ExchangeEnd::Finished;
        case Answer::Other:
            return ExchangeEnd::Finished;
        case Answer::Ack:
            break;
    }
    view_.appendCommandLine(frame);

    switch (readReply(reply, bounds_.firstReplyByte)) {
        case ReplyEnd::Stopped:
            return ExchangeEnd::Stopped;
        case ReplyEnd::NothingCame:
            view_.showMessage(texts::kNoReply);
            return ExchangeEnd::Finished;
        case ReplyEnd::Read:
            break;
    }
    if (reply.size() < 5) {
        view_.showMessage(texts::kBadChecksum);
        return ExchangeEnd::Finished;
    }
    switch (statusSign(reply)) {
        case '+':
        case '-':
            result = resultCode(reply);
            view_.appendReplyLine(reply);
            break;
        case '!':
            view_.showMessage(texts::kStatusChange, reply);
            break;
        default:
            break;
    }
    return ExchangeEnd::Finished;
}

PrinterLink::Answer PrinterLink::awaitAnswer(std::string& replyStart) {
    const auto deadline = clock_.now() + bounds_.firstAnswer;
    std::string answer;
    while (answer.empty()) {
        if (stopWithNothingBegun()) {
            tell(StopEvent::GaveUpWaiting);
            return Answer::Stopped;
        }
        const auto left = remainingUntil(deadline, clock_);
        if (left.count() <= 0) {
            return Answer::None;
        }
        if (port_.waitForInput(left)) {
            answer = port_.ReadAvailable();
        }
    }
    // Whatever follows a zero byte is not part of the answer.
    const std::string_view meaningful = upToZero(answer);
    if (meaningful == std::string_view(&ACK, 1)) {
        return Answer::Ack;
    }
    if (answer[0] == ACK) {
        // The printer was quick: its reply began in the same read as the ACK.
        replyStart = answer.substr(1);
        return Answer::Ack;
    }
    if (meaningful == std::string_view(&NAK, 1)) {
        return Answer::Nak;
    }
    return Answer::Other;
}

std::string PrinterLink::ReadReply() {
    std::string reply;
    return readReply(reply, bounds_.replyGap) == ReplyEnd::Read ? reply : std::string();
}

PrinterLink::ReplyEnd PrinterLink::readReply(std::string& collected,
                                             std::chrono::milliseconds firstByteBound) {
    auto deadline = clock_.now() + (collected.empty() ? firstByteBound : bounds_.replyGap);
    bool broken = false;
    bool finishing = false;
    for (;;) {
        // Too long is too long, however the bytes were split into reads.
        if (collected.size() > bounds_.maxReplyBytes) {
            broken = true;
            break;
        }
        // Judged on everything collected so far, not on one read alone: ETX
        // and the checksum byte may come in a read of their own.
        if (endsReply(collected)) {
            break;
        }
        if (!finishing && stop_ != nullptr && stop_->requested()) {
            if (collected.empty() && stopWithNothingBegun()) {
                tell(StopEvent::GaveUpWaiting);
                return ReplyEnd::Stopped;
            }
            // Cut off now, the printer would send the reply again to
            // nobody; read to its end, it is answered and done with.
            finishing = true;
            tell(StopEvent::FinishingReply);
        }
        const auto left = remainingUntil(deadline, clock_);
        if (left.count() <= 0) {
            if (collected.empty()) {
                return ReplyEnd::NothingCame;
            }
            broken = true;
            break;
        }
        if (!port_.waitForInput(left)) {
            continue;
        }
        const std::string chunk = port_.ReadAvailable();
        if (!chunk.empty()) {
            collected += chunk;
            deadline = clock_.now() + bounds_.replyGap;
        }
    }
    if (!broken) {
        // The printer sent its next frame without waiting for our answer to
        // this one. Refusing both as one would lose a good reply; the second
        // stays waiting in the port, for the next read.
        if (const std::size_t first = firstOfTwoFrames(collected)) {
            port_.unread(collected.substr(first));
            collected.resize(first);
        }
        if (checksumMatches(collected)) {
            port_.WriteByte(ACK);
            return ReplyEnd::Read;
        }
    }
    port_.WriteByte(NAK);
    collected = kRejected;
    return ReplyEnd::Read;
}

}  // namespace comdireta
