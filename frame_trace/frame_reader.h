// Cuts the bytes the tool sends into frames, ACKs, NAKs and noise.
//
// A frame is STX, text, ETX and one more byte, the checksum, whatever its
// value (it may well be STX or ETX). Outside a frame ACK and NAK stand alone;
// any other byte is noise. An STX inside a frame's text means the tool gave
// up on that frame and started again: the bytes before it go out as an
// incomplete frame. Noise is handed out at the end of each feed, so a burst
// of it is one token per read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace comdireta::trace {

struct Token {
    enum class Type { Frame, Ack, Nak, Noise, Incomplete };
    Type type;
    std::string bytes;

    bool operator==(const Token&) const = default;
};

class FrameReader {
public:
    // A frame that grows past this is no command: it goes out as incomplete.
    static constexpr std::size_t kMaxFrame = 4096;

    std::vector<Token> feed(std::string_view bytes);

    bool midFrame() const { return state_ != State::Outside; }

    // The frame begun so far, as incomplete; empty when none was begun.
    std::vector<Token> abandon();

private:
    enum class State { Outside, Text, Checksum };

    void flushNoise(std::vector<Token>& out);

    State state_ = State::Outside;
    std::string frame_;
    std::string noise_;
};

}  // namespace comdireta::trace
