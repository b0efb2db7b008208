// Cuts the bytes of one direction of the line, whichever side sent them,
// into frames, ACKs, NAKs and noise.
//
// A frame is STX, text, ETX and one more byte, the checksum, whatever its
// value (it may well be STX or ETX). Outside a frame ACK and NAK stand alone;
// any other byte is noise. An STX inside a frame's text means the tool gave
// up on that frame and started again: the bytes before it go out as an
// incomplete frame. Noise is handed out at the end of each feed, so a burst
// of it is one token per read.
//
// A frame is at most kMaxFrame bytes, STX and checksum included. One that
// grows past that is noise, whatever comes in it: the reader keeps only its
// first kShownBytes and counts the rest, until its ETX and checksum byte, an
// STX or abandon() end it, and hands it out as one Oversized token. Memory
// stays bounded and the work linear in the bytes, however long the flood.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace comdireta {

struct Token {
    enum class Type { Frame, Ack, Nak, Noise, Incomplete, Oversized };
    Type type;
    std::string bytes;       // Oversized: only the first kShownBytes
    std::size_t length = 0;  // Oversized: every byte it had

    bool operator==(const Token&) const = default;
};

// The note that goes with an Oversized token's bytes in a trace:
// "frame of N bytes, longer than 4096; its first 32 shown".
std::string oversizedNote(const Token& token);

class FrameReader {
public:
    // The longest frame, STX to checksum byte (frame.h).
    static constexpr std::size_t kMaxFrame = comdireta::kMaxFrame;
    // What an Oversized token keeps of its bytes.
    static constexpr std::size_t kShownBytes = 32;

    std::vector<Token> feed(std::string_view bytes);

    bool midFrame() const { return state_ != State::Outside; }

    // The frame begun so far, as incomplete; empty when none was begun.
    std::vector<Token> abandon();

private:
    enum class State { Outside, Text, Checksum, Oversized, OversizedChecksum };

    void flushNoise(std::vector<Token>& out);
    void endOversized(std::vector<Token>& out);

    State state_ = State::Outside;
    std::string frame_;
    std::string noise_;
    std::size_t oversized_ = 0;  // bytes of the oversized frame so far
};

}  // namespace comdireta
