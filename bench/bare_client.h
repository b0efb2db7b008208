// The least a program can do for one command: write the frame, poll and read
// until the ACK, poll and read until the reply's ETX and checksum, write ACK.
// No thread, no queue, no bounds beyond a safety timeout. Run against a sim
// of its own beside the tool, its time over the line time is what the sim,
// the pty and the kernel add; the tool's figure less this one is the tool's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace comdireta::bench {

class BareClient {
public:
    using Transform = std::function<std::string(std::string_view)>;

    // Opens the device raw (a new pty is cooked: 0x03 would be eaten).
    explicit BareClient(const std::string& device);
    // Takes a descriptor already open (a connected socket, which it closes),
    // whose bytes pass through `decode` on the way in and `encode` on the
    // way out: Telnet's commands and doubled 0xFF to a device server.
    BareClient(int fd, Transform decode, Transform encode);
    ~BareClient();
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    // One exchange; the reply frame. Throws std::runtime_error when the sim
    // does not answer ACK and a reply within 5 s.
    std::string send(const std::string& command);

    // Reads a frame the printer sends on its own, to its checksum, and
    // answers ACK at once.
    std::string answerFrame();

private:
    std::string readSome();
    std::string readFrame(std::string start);

    int fd_ = -1;
    Transform decode_;
    Transform encode_;
};

}  // namespace comdireta::bench
