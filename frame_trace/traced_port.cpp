/*
 * Passes calls on to an inner port and records the bytes that cross it. Each direction feeds its
 * own reader, which may hold an unfinished frame between calls, and every token that comes out
 * goes to the shared sink. flush() empties both readers.
 */
#include "traced_port.h"

#include "token_record.h"

namespace comdireta::trace {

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
    // Dropped without a record, since these bytes were traced when first read.
    putBack_.clear();
    // Read rather than flushed unseen, so the trace shows what was thrown away.
    record(Direction::ToHost, toHost_, inner_.ReadAvailable(), "discarded");
    inner_.DiscardInput();
}

void TracedPort::WriteText(const std::string& bytes) {
    // Written first: if the inner port throws, no record claims bytes it did not take.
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
    // Read before putBack_ is touched, so a throw here keeps the bytes put back for the next call.
    const std::string fresh = inner_.ReadAvailable();
    record(Direction::ToHost, toHost_, fresh);
    // Older bytes go first: with "AB" put back and "CD" fresh, the caller gets "ABCD" and only
    // "CD" is recorded.
    std::string out = std::move(putBack_);
    putBack_.clear();
    return out + fresh;
}

bool TracedPort::waitForInput(std::chrono::milliseconds timeout) {
    return !putBack_.empty() || inner_.waitForInput(timeout);
}

}  // namespace comdireta::trace
