// The tool's port, recording the answers the exchange wrote.

#include "recording_port.h"

#include "frame.h"

namespace comdireta::chaos {

void RecordingPort::WriteText(const std::string& bytes) {
    port_.WriteText(bytes);
    if (bytes.size() == 1 && (bytes[0] == ACK || bytes[0] == NAK)) {
        answers.push_back(bytes[0]);
    }
    written += bytes;
}

}  // namespace comdireta::chaos
