// --replay FILE: what the printer sent in a session the monitor recorded (its
// --log, text or JSON Lines), so that a problem caught at a shop can be
// played again on a desk.
//
// For each command (a good app>printer frame) the answer is everything the
// printer sent after it, up to the next command, in order: its ACK or NAK,
// frames (status frames, the reply, unsolicited ones; a bad checksum kept),
// bytes outside any frame; each with when it came, after the command. A frame
// that came after one of the program's NAKs is a resend: it is sent when the
// program NAKs, after the same delay, not on the clock.
//
// Times are the monitor's: a record is stamped when its last byte was read.
// The reply's first byte is known too (its ACK plus the working time of the
// exchange's summary line), so a reply that came in pieces, with gaps, is
// known by its start and its end. Gaps of half a second or more show in the
// recording themselves: the monitor gives a frame up then, and its bytes come
// as an incomplete frame and noise.
//
// The same command recorded several times is answered as recorded, in order;
// after the last recorded answer that one is given again.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace comdireta::sim {

// One thing the printer sent.
struct RecordedSend {
    enum class Kind { Ack, Nak, Frame, Noise, Incomplete };
    Kind kind = Kind::Frame;
    std::string bytes;  // all of them, ACK and NAK included
    // When its last byte came, after the command (a resend: after the NAK).
    std::chrono::microseconds at{};
    // When its first byte came, where the recording tells: a reply's.
    std::optional<std::chrono::microseconds> firstAt;

    bool operator==(const RecordedSend&) const = default;
};

struct RecordedAnswer {
    std::vector<RecordedSend> sends;
    // How many of sends answer the command: up to its reply, or its ACK or
    // NAK when no reply came. The rest came on their own before the next
    // command; a command that comes first leaves them out.
    std::size_t answerLength = 0;
    std::vector<RecordedSend> resends;  // after the program's NAKs, in order

    bool operator==(const RecordedAnswer&) const = default;
};

class ReplayBook {
public:
    // Throws std::runtime_error ("FILE: reason") when the file cannot be read
    // (a directory included) or holds no command of the monitor's.
    static ReplayBook load(const std::string& path);
    // From the lines of a recording; lines of neither form are passed over.
    static ReplayBook fromLines(const std::vector<std::string>& lines);

    // The answer for this command text, nullopt when the recording has none.
    std::optional<RecordedAnswer> take(const std::string& command);

    // Different command texts in it, and how many commands in all: the same
    // command recorded three times counts once and three times.
    std::size_t commands() const { return answers_.size(); }
    std::size_t recorded() const;

private:
    std::map<std::string, std::deque<RecordedAnswer>> answers_;
};

}  // namespace comdireta::sim
