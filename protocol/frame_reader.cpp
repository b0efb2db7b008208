/*
 * Runs a state machine over the line, byte by byte, and emits tokens in the order their bytes
 * came. The state, the frame begun and the oversized count outlive a call to feed, so a frame may
 * arrive split over several reads; noise is flushed before each call returns. abandon ends a frame
 * that will not be completed and leaves the reader outside one.
 */
#include "frame_reader.h"

#include "frame.h"

namespace comdireta {

std::string oversizedNote(const Token& token) {
    return "frame of " + std::to_string(token.length) + " bytes, longer than " +
           std::to_string(FrameReader::kMaxFrame) + "; its first " +
           std::to_string(FrameReader::kShownBytes) + " shown";
}

void FrameReader::flushNoise(std::vector<Token>& out) {
    if (!noise_.empty()) {
        out.push_back({Token::Type::Noise, std::move(noise_)});
        // A moved-from string has no specified content, so it is emptied before more noise is
        // gathered.
        noise_.clear();
    }
}

void FrameReader::endOversized(std::vector<Token>& out) {
    out.push_back({Token::Type::Oversized, std::move(frame_), oversized_});
    frame_.clear();
    oversized_ = 0;
    state_ = State::Outside;
}

std::vector<Token> FrameReader::abandon() {
    std::vector<Token> out;
    if (state_ == State::Oversized || state_ == State::OversizedChecksum) {
        // An oversized frame keeps its own token type and its full count even when it is broken
        // off; a frame lacking only its checksum byte goes out as incomplete below.
        endOversized(out);
    } else if (state_ != State::Outside) {
        out.push_back({Token::Type::Incomplete, std::move(frame_)});
        frame_.clear();
        state_ = State::Outside;
    }
    return out;
}

std::vector<Token> FrameReader::feed(std::string_view bytes) {
    std::vector<Token> out;
    for (const char byte : bytes) {
        switch (state_) {
            case State::Outside:
                if (byte == STX) {
                    // Noise gathered so far goes out first, or it would appear after the token
                    // that followed it on the line.
                    flushNoise(out);
                    frame_.assign(1, byte);
                    state_ = State::Text;
                } else if (byte == ACK || byte == NAK) {
                    flushNoise(out);
                    out.push_back({byte == ACK ? Token::Type::Ack : Token::Type::Nak, {byte}});
                } else {
                    noise_ += byte;
                }
                break;
            case State::Text:
                if (byte == STX) {
                    out.push_back({Token::Type::Incomplete, std::move(frame_)});
                    frame_.assign(1, byte);
                    break;
                }
                frame_ += byte;
                if (byte == ETX) {
                    state_ = State::Checksum;
                } else if (frame_.size() + 2 > kMaxFrame) {
                    // No room left for ETX and the checksum byte.
                    oversized_ = frame_.size();
                    // The size is counted before this cut; from here on only the counter grows.
                    frame_.resize(kShownBytes);
                    state_ = State::Oversized;
                }
                break;
            case State::Oversized:
                if (byte == STX) {
                    endOversized(out);
                    // endOversized has set the state to Outside and emptied frame_, so the new
                    // frame is set up after it, not before.
                    frame_.assign(1, byte);
                    state_ = State::Text;
                    break;
                }
                ++oversized_;
                if (byte == ETX) {
                    state_ = State::OversizedChecksum;
                }
                break;
            case State::OversizedChecksum:
                // The checksum byte counts too, and an STX in this place is that byte, not the
                // start of a frame.
                ++oversized_;
                endOversized(out);
                break;
            case State::Checksum:
                // Whatever its value, this byte completes the frame; it is not compared with the
                // sum here.
                frame_ += byte;
                out.push_back({Token::Type::Frame, std::move(frame_)});
                frame_.clear();
                state_ = State::Outside;
                break;
        }
    }
    flushNoise(out);
    return out;
}

}  // namespace comdireta
