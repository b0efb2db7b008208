/*
 * Plays the far end of a serial line on a pseudo-terminal: the constructor makes the line raw and
 * keeps both descriptors, and the tool opens the device by its path. Writing and reading go
 * through the non-blocking master, with poll doing the waiting. Hanging up closes only the master;
 * the device end stays held until the destructor.
 */
#include "support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace comdireta::test {

PtyPeer::PtyPeer() {
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    termios t{};
    // On Linux the two ends share one set of line settings, so setting them through the master
    // makes the device end raw too.
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Programs a test starts must not inherit these: a copy of the master in a child would keep
    // the line up after hangUp.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    keeper_ = slave;
    path_ = name;
}

PtyPeer::~PtyPeer() {
    hangUp();
    if (keeper_ >= 0) {
        ::close(keeper_);
    }
}

void PtyPeer::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The line's buffer is full until the other end reads; the wait ends early once there
            // is room, and the write is tried again either way.
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            throw std::runtime_error("pty peer: write failed");
        }
    }
}

// Never takes more than n, so later bytes stay in the line for the next call. After hangUp the
// descriptor is -1, which poll ignores, so the call runs to its timeout and returns nothing.
std::string PtyPeer::read(std::size_t n, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            // A timeout or an interrupted poll goes back to the deadline check, which alone
            // decides when to give up.
            continue;
        }
        if (!(p.revents & POLLIN)) {
            break;  // hang-up with nothing to read
        }
        char buf[4096];
        const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
        if (got > 0) {
            out.append(buf, static_cast<std::size_t>(got));
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return out;
}

std::string PtyPeer::readUntilQuiet(std::chrono::milliseconds quiet) {
    std::string out;
    for (;;) {
        // Each read is one window of `quiet`. With 100 ms and a last byte at 30 ms, the first
        // window ends at 100 with data, the second at 200 with none, and that ends the loop.
        std::string more = read(4096, quiet);
        if (more.empty()) {
            return out;
        }
        out += more;
    }
}

// The -1 makes a second call harmless, as when the destructor follows a test's own hang-up.
void PtyPeer::hangUp() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace comdireta::test
