/*
 * Maps each token type to a record kind and leaves the building to frameRecord and byteRecord.
 * Tokens that are no frame but carry bytes keep them, and the reason for giving one up goes ahead
 * of the caller's note.
 */
#include "token_record.h"

namespace comdireta::trace {

namespace {

// "incomplete frame" with the note "late" gives "incomplete frame, late"; an empty note adds no
// comma.
std::string joined(const std::string& first, const std::string& note) {
    return note.empty() ? first : first + ", " + note;
}

}  // namespace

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
            return byteRecord(direction, "noise", token.bytes, joined("incomplete frame", note));
        case Token::Type::Oversized:
            return byteRecord(direction, "noise", token.bytes, joined(oversizedNote(token), note));
    }
    // A type with no case above still leaves its bytes in the trace.
    return byteRecord(direction, "raw", token.bytes, note);
}

}  // namespace comdireta::trace
