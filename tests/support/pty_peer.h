// The printer's end of a pseudo-terminal, for tests.
//
// The line is raw from the start (a new pty is cooked, and there 0x03 would be
// taken as the interrupt character). The peer keeps a descriptor of the
// device end open, so that the master does not see a hang-up whenever the
// tool closes the port.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace comdireta::test {

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The device path the tool opens.
    const std::string& path() const { return path_; }
    int masterFd() const { return master_; }

    // Writes every byte, as the printer would.
    void write(std::string_view bytes);

    // Reads until n bytes have come or the timeout ends; returns what came.
    std::string read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Everything that comes until nothing has come for `quiet`.
    std::string readUntilQuiet(std::chrono::milliseconds quiet);

    // Closes the master: to the tool the device has gone away.
    void hangUp();

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string path_;
};

}  // namespace comdireta::test
