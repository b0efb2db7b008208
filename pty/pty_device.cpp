/*
 * Opens a pseudo-terminal pair and holds both ends: the constructor takes the master, unlocks the
 * slave, opens that as the keeper and sets the line last. A failure at any step closes what is
 * open and goes on to the caller. close() leaves both descriptors at -1, so the destructor may
 * follow it.
 */
#include "pty_device.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace comdireta::pty {

namespace {

// Reads errno, so call it before anything else can change it.
[[noreturn]] void fail(const char* step) {
    throw std::runtime_error(std::string(step) + ": " + std::strerror(errno));
}

void setLine(int master) {
    termios t{};
    if (tcgetattr(master, &t) != 0) {
        fail("tcgetattr");
    }
    cfmakeraw(&t);
    // cfmakeraw leaves the stop bits alone, so CSTOPB is added here; CLOCAL has the line ignore
    // modem control signals.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CRTSCTS)) | CS8 | CSTOPB | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0) {
        fail("cfsetspeed");
    }
    if (tcsetattr(master, TCSANOW, &t) != 0) {
        fail("tcsetattr");
    }
}

}  // namespace

PtyDevice::PtyDevice() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) {
        fail("posix_openpt");
    }
    try {
        if (grantpt(master_) != 0) {
            fail("grantpt");
        }
        if (unlockpt(master_) != 0) {
            fail("unlockpt");
        }
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) {
            fail("ptsname_r");
        }
        path_ = name;
        keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (keeper_ < 0) {
            fail("open slave");
        }
        setLine(master_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        close();
        throw;
    }
}

PtyDevice::~PtyDevice() {
    close();
}

void PtyDevice::close() {
    // The master first: the tool sees the hang-up now, not when the keeper
    // goes too.
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (keeper_ >= 0) {
        ::close(keeper_);
        keeper_ = -1;
    }
}

}  // namespace comdireta::pty
