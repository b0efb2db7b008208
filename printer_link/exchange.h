// One command to the printer, end to end, and the reading of one reply.
//
// PrinterLink reaches the printer only through PortOperations and the
// operator only through LinkView (two memo lines and modal messages), so the
// same exchange serves the window, a program without one, and the tests.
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
#include <functional>
#include <string>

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
    // A reply longer than this is noise, not a reply.
    std::size_t maxReplyBytes = 4096;
    // How long the answer to the previous reply may take to leave before a
    // new command discards what is still queued.
    std::chrono::milliseconds drainBeforeCommand{2000};
};

// Where the exchange shows things. Both memo lines take the bytes as they
// crossed the line; the view decides how to draw them.
class LinkView {
public:
    virtual ~LinkView() = default;
    // The accepted command frame, checksum byte included.
    virtual void appendCommandLine(const std::string& frame) = 0;
    // A reply that carried a result code.
    virtual void appendReplyLine(const std::string& reply) = 0;
    // A modal message with one OK button: `text` (UTF-8) followed by `bytes`
    // drawn as received. Returns when the operator has closed it.
    virtual void showMessage(const std::string& text, const std::string& bytes = {}) = 0;
};

// The time the bounds are measured on; the fuzz target brings its own.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    static const Clock& steady();
};

namespace texts {
inline constexpr const char* kNakAnswer = "Retorno de erro NAK";
inline constexpr const char* kBadChecksum = "Erro no Checksum de Resposta!!!";
inline constexpr const char* kStatusChange = "Altera\u00e7\u00e3o de Status:";
inline constexpr const char* kNoAnswer =
    "Tempo esgotado: a impressora n\u00e3o respondeu ao comando";
inline constexpr const char* kNoReply = "Tempo esgotado aguardando o retorno da impressora";
}  // namespace texts

// How SendCommand ended.
enum class ExchangeEnd {
    Finished,  // by the printer's doing or a bound: the view was told what came
    Stopped,   // a stop request ended the wait for the ACK or the reply's first byte
};

// What the exchange did about a stop request it found in force.
enum class StopEvent {
    GaveUpWaiting,   // nothing had begun to arrive: the wait ended there
    FinishingReply,  // a reply had begun: it is read to its end and answered first
};

class PrinterLink {
public:
    PrinterLink(PortOperations& port, LinkView& view, const Clock& clock = Clock::steady());

    ExchangeBounds& bounds() { return bounds_; }

    // From now on a stop request made on `stop` cuts the waits short (see
    // above); `onStop` hears what was done about it, once per wait. The port
    // must watch the same request, or its waits run their bound before the
    // exchange looks at it. nullptr: none (the default).
    void watchStop(const StopRequest* stop, std::function<void(StopEvent)> onStop = {});

    // Sends one command text and handles its answer and reply. `result` is
    // written only with the reply's result code (a "+" or "-" reply) or
    // "#21" (the printer answered NAK); otherwise it keeps what it had.
    ExchangeEnd SendCommand(const std::string& command, std::string& result);

    // Reads one reply frame that has started to arrive, answers it with ACK
    // (checksum good) or NAK, and gives back the whole reply, or "#21" when
    // the checksum failed or the reply broke off (too long, or a gap longer
    // than the bound). Empty when not one byte came within the gap bound, or
    // a stop request came before one: nothing was answered then. When the
    // bytes hold two frames, one behind the other (firstOfTwoFrames), the
    // first is the reply and the rest is put back into the port for the next
    // read.
    std::string ReadReply();

private:
    enum class Answer { Ack, Nak, Other, None, Stopped };
    enum class ReplyEnd { Read, NothingCame, Stopped };
    Answer awaitAnswer(std::string& replyStart);
    // `collected`: the reply's first bytes, if any came with the ACK; on
    // Read, the reply, or "#21".
    ReplyEnd readReply(std::string& collected, std::chrono::milliseconds firstByteBound);
    // A stop has been requested, and nothing waits in the port: what was
    // waited for has not begun.
    bool stopWithNothingBegun();
    void tell(StopEvent event);

    PortOperations& port_;
    LinkView& view_;
    const Clock& clock_;
    ExchangeBounds bounds_;
    const StopRequest* stop_ = nullptr;
    std::function<void(StopEvent)> onStop_;
};

}  // namespace comdireta
