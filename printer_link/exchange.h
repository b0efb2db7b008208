// One command to the printer, end to end, and the reading of one reply.
//
// PrinterLink reaches the printer only through PortOperations and the
// operator only through LinkView (two memo lines and modal messages), so the
// same exchange serves the window, a program without one, and the tests.
//
// Everything runs on the caller's thread and blocks it while it waits for
// the printer; every wait has a bound (ExchangeBounds) and wakes as soon as
// bytes arrive. Errors of the port (PortError) pass through to the caller.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "port_operations.h"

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

class PrinterLink {
public:
    PrinterLink(PortOperations& port, LinkView& view, const Clock& clock = Clock::steady());

    ExchangeBounds& bounds() { return bounds_; }

    // Sends one command text and handles its answer and reply. `result` is
    // written only with the reply's result code (a "+" or "-" reply) or
    // "#21" (the printer answered NAK); otherwise it keeps what it had.
    void SendCommand(const std::string& command, std::string& result);

    // Reads one reply frame that has started to arrive, answers it with ACK
    // (checksum good) or NAK, and gives back the whole reply, or "#21" when
    // the checksum failed or the reply broke off (too long, or a gap longer
    // than the bound). Empty when not one byte came within the gap bound:
    // nothing was answered then. When the bytes hold two frames, one behind
    // the other (firstOfTwoFrames), the first is the reply and the rest is
    // put back into the port for the next read.
    std::string ReadReply();

private:
    enum class Answer { Ack, Nak, Other, None };
    Answer awaitAnswer(std::string& replyStart);
    std::optional<std::string> readReply(std::string collected,
                                         std::chrono::milliseconds firstByteBound);

    PortOperations& port_;
    LinkView& view_;
    const Clock& clock_;
    ExchangeBounds bounds_;
};

}  // namespace comdireta
