// One command to the printer, end to end, and the reading of one reply.
//
// PrinterLink reaches the printer only through PortOperations and tells
// its caller what happened as a value (ExchangeResult, ReplyRead): what to
// show of it, and how, is the caller's, so the same exchange serves both
// windows, the programs without one, and the tests.
//
// Everything runs on the caller's thread and blocks it while it waits for
// the printer; every wait has a bound (ExchangeBounds) and wakes as soon as
// bytes arrive. Errors of the port (PortError) pass through to the caller.
//
// A program that can be asked to stop (Ctrl-C) hands the exchange its stop
// request (watchStop): a wait for something that has not begun, the ACK or
// the reply's first byte, then ends at once, while a reply that has begun is
// still read to its end and answered, so that the printer is not left
// sending it again. The window watches none and waits out its bounds.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "exchange_end.h"
#include "frame.h"
#include "port_operations.h"
#include "stop_request.h"

namespace comdireta {

// How long the exchange waits for the printer. A printer that never answers
// must not freeze the window for ever.
struct ExchangeBounds {
    // From sending a command to the printer's ACK or NAK.
    std::chrono::milliseconds firstAnswer{5000};
    // From the ACK to the first byte of the reply: the printer prints first.
    std::chrono::milliseconds firstReplyByte{60000};
    // Between two bytes of a reply once it has started.
    std::chrono::milliseconds replyGap{2000};
    // A reply longer than this is noise, not a reply: the longest frame.
    std::size_t maxReplyBytes = kMaxFrame;
    // How long the answer to the previous reply may take to leave before a
    // new command discards what is still queued.
    std::chrono::milliseconds drainBeforeCommand{2000};
};

// The time the bounds are measured on; the fuzz target brings its own.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    static const Clock& steady();
};

// What the exchange did about a stop request it found in force.
enum class StopEvent {
    GaveUpWaiting,   // nothing had begun to arrive: the wait ended there
    FinishingReply,  // a reply had begun: it is read to its end and answered first
};

// What SendCommand did, for its caller to show or judge.
struct ExchangeResult {
    ExchangeEnd end = ExchangeEnd::NoAnswer;
    // The command frame as it was sent, checksum byte included.
    std::string frame;
    // The reply as it came, first byte through checksum byte; for
    // BadChecksum the damaged bytes, for OtherAnswer what came instead of
    // ACK or NAK; empty when nothing came.
    std::string reply;
    // What the exchange gives its caller as the command's result: the
    // reply's result code (Replied), or "#21" (Rejected); nothing otherwise.
    std::optional<std::string> code;
    // The printer answered ACK (for PortFailed: before the port failed).
    bool accepted = false;
    // PortFailed: the port's error (a PortError), for the caller to report
    // or rethrow; the other fields say how far the exchange had got.
    std::exception_ptr failure;

    // Throws the port's error of a PortFailed exchange; nothing otherwise.
    void rethrowFailure() const;

    bool operator==(const ExchangeResult&) const = default;
};

// What ReadReply took off the line.
struct ReplyRead {
    enum class Kind {
        Nothing,  // not one byte came within the gap bound, or a stop request came
                  // before one; nothing was answered
        Good,     // a frame whose checksum matched; answered ACK
        Damaged,  // a frame that failed its checksum or broke off; answered NAK
    };
    Kind kind = Kind::Nothing;
    // The bytes read: the frame, or the damaged bytes.
    std::string bytes;

    // The reply as the window's code has always had it: the frame, "#21"
    // for a damaged one, empty for nothing.
    std::string text() const;

    bool operator==(const ReplyRead&) const = default;
};

class PrinterLink {
public:
    explicit PrinterLink(PortOperations& port, const Clock& clock = Clock::steady());

    ExchangeBounds& bounds() { return bounds_; }

    // From now on a stop request made on `stop` cuts the waits short (see
    // above); `onStop` hears what was done about it, once per wait. The port
    // must watch the same request, or its waits run their bound before the
    // exchange looks at it. nullptr: none (the default).
    void watchStop(const StopRequest* stop, std::function<void(StopEvent)> onStop = {});

    // Sends one command text, waits for its answer, reads and answers its
    // reply, and says how it ended. Opens the port when it is closed: a port
    // that cannot be opened throws its PortError, as nothing was sent; a
    // port that fails later ends the exchange as PortFailed, so that the
    // caller still learns whether the printer had taken the command.
    ExchangeResult SendCommand(const std::string& command);

    // Reads one reply frame that has started to arrive and answers it with
    // ACK (checksum good) or NAK (checksum failed, or the reply broke off:
    // too long, or a gap longer than the bound). Nothing is answered when not
    // one byte came within the gap bound. When the bytes hold two frames, one
    // behind the other (firstOfTwoFrames), the first is the reply and the
    // rest is put back into the port for the next read.
    ReplyRead ReadReply();

private:
    enum class Answer { Ack, Nak, Other, None, Stopped };
    void exchange(ExchangeResult& r);
    Answer awaitAnswer(std::string& replyStart);
    // Stopped: a stop request came before the first byte; kind is Nothing then.
    ReplyRead readReply(std::string collected, std::chrono::milliseconds firstByteBound,
                        bool* stopped = nullptr);
    // A stop has been requested, and nothing waits in the port: what was
    // waited for has not begun.
    bool stopWithNothingBegun();
    void tell(StopEvent event);

    PortOperations& port_;
    const Clock& clock_;
    ExchangeBounds bounds_;
    const StopRequest* stop_ = nullptr;
    std::function<void(StopEvent)> onStop_;
};

}  // namespace comdireta
