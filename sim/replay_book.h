// --replay FILE: what the printer answered in a session the monitor recorded
// (its --log, text or JSON Lines), so that a problem caught at a shop can be
// played again on a desk.
//
// For each command (a good app>printer frame) the recording gives the
// printer's answer (ACK or NAK), the reply frame exactly as it came (a bad
// checksum included), the frames it sent again after the program's NAKs, and
// the working time (its ACK to the reply's first byte) from the exchange's
// summary line. Status frames ('!') are not part of any answer.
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

struct RecordedAnswer {
    bool ack = true;
    std::optional<std::string> reply;  // none: ACK and then nothing
    std::vector<std::string> resends;  // after the program's NAKs, in order
    std::optional<std::chrono::microseconds> workTime;
};

class ReplayBook {
public:
    // Throws std::runtime_error ("FILE: reason") when the file cannot be read
    // or holds no command of the monitor's.
    static ReplayBook load(const std::string& path);
    // From the lines of a recording; lines of neither form are passed over.
    static ReplayBook fromLines(const std::vector<std::string>& lines);

    // The answer for this command text, nullopt when the recording has none.
    std::optional<RecordedAnswer> take(const std::string& command);

    std::size_t commands() const { return answers_.size(); }

private:
    std::map<std::string, std::deque<RecordedAnswer>> answers_;
};

}  // namespace comdireta::sim
