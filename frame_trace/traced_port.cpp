#include "traced_port.h"

namespace comdireta::trace {

namespace {

TraceRecord tokenRecord(Direction direction, const Token& token, const std::string& note) {
    switch (token.type) {
        case Token::Type::Frame:
            return frameRecord(direction, token.bytes, note);
        case Token::Type::Ack:
            return byteRecord(direction, "ack", std::nullopt, note);
        case Token::Type::Nak:
            return byteRecord(direction, "nak", std::nullopt, note);
        case Token::Type::Noise:
            return byteRecord(direction, "noise", token.bytes, note);
        case Token::Type::Incomplete:
            return byteRecord(direction, "noise", token.bytes,
                              note.empty() ? "incomplete frame" : "incomplete frame, " + note);
        case Token::Type::Oversized:
            return byteRecord(
                direction, "noise", token.bytes,
                note.empty() ? oversizedNote(token) : oversizedNote(token) + ", " + note);
    }
    return byteRecord(direction, "raw", token.bytes, note);
}

}  // namespace

TracedPort::~TracedPort() {
    flush();
}

void TracedPort::flush() {
    for (const Token& token : toPrinter_.abandon()) {
        sink_.write(tokenRecord(Direction::ToPrinter, token, {}));
    }
    for (const Token& token : toHost_.abandon()) {
        sink_.write(tokenRecord(Direction::ToHost, token, {}));
    }
}

void TracedPort::record(Direction direction, FrameReader& reader, const std::string& bytes,
                        const std::string& note) {
    if (bytes.empty()) {
        return;
    }
    for (const Token& token : reader.feed(bytes)) {
        sink_.write(tokenRecord(direction, token, note));
    }
}

void TracedPort::DiscardInput() {
    putBack_.clear();
    // Read rather than flushed unseen, so the trace shows what was thrown away.
    record(Direction::ToHost, toHost_, inner_.ReadAvailable(), "discarded");
    inner_.DiscardInput();
}

void TracedPort::WriteText(const std::string& bytes) {
    inner_.WriteText(bytes);
    record(Direction::ToPrinter, toPrinter_, bytes);
}

void TracedPort::WriteByte(char byte) {
    inner_.WriteByte(byte);
    record(Direction::ToPrinter, toPrinter_, std::string(1, byte));
}

int TracedPort::ReceivedCount() {
    return static_cast<int>(putBack_.size()) + inner_.ReceivedCount();
}

std::string TracedPort::ReadAvailable() {
    const std::string fresh = inner_.ReadAvailable();
    record(Direction::ToHost, toHost_, fresh);
    std::string out = std::move(putBack_);
    putBack_.clear();
    return out + fresh;
}

bool TracedPort::waitForInput(std::chrono::milliseconds timeout) {
    return !putBack_.empty() || inner_.waitForInput(timeout);
}

}  // namespace comdireta::trace
