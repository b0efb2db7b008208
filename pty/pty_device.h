// The printer's end of a new pseudo-terminal.
//
// The line is set raw, 9600 baud, 8 data bits, no parity, 2 stop bits, no
// flow control, through the master (which sets the slave's termios): a new
// pty is cooked, and there ETX (0x03) is the interrupt character, swallowed
// with the input before it.
//
// A descriptor of the slave is kept open and never read. Without it, once the
// tool closes the port the master sees POLLHUP for ever (a poll loop spins)
// and read() fails with EIO until someone opens the slave again.
#pragma once

#include <string>

namespace comdireta::pty {

class PtyDevice {
public:
    // Throws std::runtime_error with the failing step and errno's text.
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& path() const { return path_; }
    // Non-blocking; -1 once closed.
    int master() const { return master_; }
    // The kept slave descriptor, for settings and flags that belong to the
    // slave (tcgetattr, TIOCNXCL, flushing what waits for the tool); never
    // read it. -1 once closed.
    int slave() const { return keeper_; }

    // Closes the master and the kept slave: to the tool, the device is lost.
    void close();

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string path_;
};

}  // namespace comdireta::pty
