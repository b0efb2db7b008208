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

void ExchangeResult::rethrowFailure() const {
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::string ReplyRead::text() const {
    switch (kind) {
        case Kind::Nothing:
            return {};
        case Kind::Damaged:
            return std::string(kRejected);
        case Kind::Good:
            break;
    }
    return bytes;
}

PrinterLink::PrinterLink(PortOperations& port, const Clock& clock) : port_(port), clock_(clock) {}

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

ExchangeResult PrinterLink::SendCommand(const std::string& command) {
    ExchangeResult r;
    r.frame = buildFrame(command);
    port_.OpenPort();
    try {
        exchange(r);
    } catch (const PortError&) {
        r.end = ExchangeEnd::PortFailed;
        r.failure = std::current_exception();
    }
    return r;
}

void PrinterLink::exchange(ExchangeResult& r) {
    // The ACK or NAK that answered the last reply may still be on its way:
    // discarding it would leave the printer waiting for an answer.
    port_.drain(bounds_.drainBeforeCommand);
    port_.DiscardInput();
    port_.DiscardOutput();
    port_.WriteText(r.frame);

    std::string firstRead;
    switch (awaitAnswer(firstRead)) {
        case Answer::Stopped:
            r.end = ExchangeEnd::Stopped;
            return;
        case Answer::None:
            r.end = ExchangeEnd::NoAnswer;
            return;
        case Answer::Nak:
            r.end = ExchangeEnd::Rejected;
            r.code = std::string(kRejected);
            return;
        case Answer::Other:
            r.end = ExchangeEnd::OtherAnswer;
            r.reply = std::move(firstRead);
            return;
        case Answer::Ack:
            break;
    }
    r.accepted = true;

    bool stopped = false;
    ReplyRead reply = readReply(std::move(firstRead), bounds_.firstReplyByte, &stopped);
    r.reply = std::move(reply.bytes);
    switch (reply.kind) {
        case ReplyRead::Kind::Nothing:
            r.end = stopped ? ExchangeEnd::Stopped : ExchangeEnd::NoReply;
            return;
        case ReplyRead::Kind::Damaged:
            r.end = ExchangeEnd::BadChecksum;
            return;
        case ReplyRead::Kind::Good:
            break;
    }
    r.end = checkedReplyEnd(r.reply);
    if (r.end == ExchangeEnd::Replied) {
        r.code = resultCode(r.reply);
    }
}

// `firstRead`: after an ACK, whatever came behind it in the same read (the
// reply's start); otherwise everything the read gave.
PrinterLink::Answer PrinterLink::awaitAnswer(std::string& firstRead) {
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
        firstRead = answer.substr(1);
        return Answer::Ack;
    }
    if (meaningful == std::string_view(&NAK, 1)) {
        return Answer::Nak;
    }
    firstRead = std::move(answer);
    return Answer::Other;
}

ReplyRead PrinterLink::ReadReply() {
    return readReply({}, bounds_.replyGap);
}

ReplyRead PrinterLink::readReply(std::string collected, std::chrono::milliseconds firstByteBound,
                                 bool* stopped) {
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
                if (stopped != nullptr) {
                    *stopped = true;
                }
                return {};
            }
            // Cut off now, the printer would send the reply again to
            // nobody; read to its end, it is answered and done with.
            finishing = true;
            tell(StopEvent::FinishingReply);
        }
        const auto left = remainingUntil(deadline, clock_);
        if (left.count() <= 0) {
            if (collected.empty()) {
                return {};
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
            return {ReplyRead::Kind::Good, std::move(collected)};
        }
    }
    port_.WriteByte(NAK);
    return {ReplyRead::Kind::Damaged, std::move(collected)};
}

}  // namespace comdireta
