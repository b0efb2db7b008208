#include "af_com_port.h"
#include "low_latency.h"
#include "port_text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace comdireta {

namespace {

using namespace std::chrono_literals;

constexpr auto kPauseAnswerTimeout = 2s;

// errno of a failed open → the operator's text. A /dev/ttyS node exists on
// every PC whether or not a UART stands behind it; opening one without gives
// EIO, which to the operator is a port that does not exist.
PortError openError(int err, const std::string& name) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
        case EIO:
            return PortError(portText("Invalid port number (%s)", name), std::strerror(err),
                             PortError::Kind::NoDevice);
        case EACCES:
        case EPERM:
            return PortError(portText("Can't open device %s", name), std::strerror(err),
                             PortError::Kind::NotPermitted);
        case EBUSY:
            return PortError(portText("Can't open device %s", name), std::strerror(err),
                             PortError::Kind::Busy);
        default:  // EISDIR, ELOOP, ...
            return PortError(portText("Can't open device %s", name), std::strerror(err),
                             PortError::Kind::CannotOpen);
    }
}

void setRaw(termios& t) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // VMIN 1 with O_NONBLOCK: an empty port reads as EAGAIN, so a read of 0
    // can only mean hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void setDataBits8(termios& t) {
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS8;
}

void setNoParity(termios& t) {
    t.c_cflag &= ~(PARENB | PARODD);
    t.c_iflag &= ~(INPCK | PARMRK | IGNPAR);
}

void setTwoStopBits(termios& t) {
    t.c_cflag |= CSTOPB;
}

void setNoFlowControl(termios& t) {
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
}

// Dropping DTR when the port closes tells the printer the host has gone, as
// "raised while the port is open" implies.
void setHangUpOnClose(termios& t) {
    t.c_cflag |= HUPCL;
}

bool sameLine(const termios& a, const termios& b) {
    constexpr tcflag_t kMask = CSIZE | CSTOPB | PARENB | CRTSCTS;
    return (a.c_cflag & kMask) == (b.c_cflag & kMask) && cfgetospeed(&a) == cfgetospeed(&b) &&
           cfgetispeed(&a) == cfgetispeed(&b);
}

bool configureLine(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    setRaw(t);
    setDataBits8(t);
    setNoParity(t);
    setTwoStopBits(t);
    setNoFlowControl(t);
    setHangUpOnClose(t);
    if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0) {
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        return false;
    }
    // tcsetattr succeeds when any one change took; read back what matters.
    termios back{};
    return tcgetattr(fd, &back) == 0 && sameLine(t, back);
}

// A rate in bits per second as termios names it; B0 (which would drop the
// modem lines) for a rate it has no name for.
speed_t speedCode(int baud) {
    switch (baud) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
#ifdef B460800
        case 460800:
            return B460800;
#endif
#ifdef B921600
        case 921600:
            return B921600;
#endif
        default:
            return B0;
    }
}

// A pty or an adapter without modem lines answers ENOTTY or EINVAL: fine.
void raiseModemLines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &lines);
}

bool isHangUpErrno(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

}  // namespace

void TAfComPort::openDevice(const std::string& path) {
    const std::string name = portName();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw openError(errno, name);
    }
    // flock() keeps out every program that asks for the lock, root included;
    // TIOCEXCL keeps out the ones that do not ask, but not root. The lock
    // comes first: a root open passes another holder's TIOCEXCL, and must
    // not clear it on the way out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw PortError(portText("Can't open device %s", name), "locked by another program",
                        PortError::Kind::Busy);
    }
    (void)ioctl(fd, TIOCEXCL);
    auto fail = [fd](const std::string& text, PortError::Kind kind, std::string reason = {}) {
        (void)ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw PortError(text, std::move(reason), kind);
    };
    errno = 0;  // a setting that did not read back leaves errno alone
    if (!configureLine(fd)) {
        const int err = errno;
        fail("Error setting parameters from DCB", PortError::Kind::NotSerial,
             err != 0 ? std::strerror(err) : "");
    }
    raiseModemLines(fd);
    requestLowLatency(fd);  // USB adapters: 1 ms instead of their 16 ms latency timer
    tcflush(fd, TCIOFLUSH);

    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        stop_ = pauseAsked_ = paused_ = senderFailed_ = false;
    }
    lost_ = false;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        fail("Error creating threads", PortError::Kind::Setup);
    }
    try {
        sender_ = std::thread(&TAfComPort::senderLoop, this, fd, wakeFd_);
    } catch (const std::system_error&) {
        ::close(wakeFd_);
        wakeFd_ = -1;
        fail("Error creating threads", PortError::Kind::Setup);
    }
    handle_ = fd;
}

void TAfComPort::closeDevice() {
    tcflush(handle_, TCIFLUSH);
    // Bytes still in the driver's queue go with the port, as they must: a
    // real line's close would otherwise wait for them. Bytes the driver has
    // already let go of are no longer ours to drop: on a pty, whose queue
    // always reads empty, a flush here threw away the answer to the last
    // reply before the printer had read it, and the printer sent it again.
    if (int queued = 0; ioctl(handle_, TIOCOUTQ, &queued) != 0 || queued > 0) {
        tcflush(handle_, TCOFLUSH);
    }
    (void)ioctl(handle_, TIOCNXCL);
    ::close(handle_);
    ::close(wakeFd_);
    handle_ = -1;
    wakeFd_ = -1;
}

void TAfComPort::setBaudRate(int baud) {
    if (net_) {
        return networkSetBaudRate(baud);
    }
    throwIfLost();
    if (handle_ < 0) {
        return;
    }
    auto refused = [this](int err) {
        if (isHangUpErrno(err)) {
            deviceLost();
        }
        throw PortError("Error setting parameters from DCB", err != 0 ? std::strerror(err) : "",
                        PortError::Kind::Other);
    };
    const speed_t code = speedCode(baud);
    if (code == B0) {
        refused(EINVAL);
    }
    termios before{};
    if (tcgetattr(handle_, &before) != 0) {
        refused(errno);
    }
    termios t = before;
    if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) {
        refused(EINVAL);
    }
    if (tcsetattr(handle_, TCSANOW, &t) != 0) {
        refused(errno);
    }
    // A driver may take the call and keep a rate of its own: then the old
    // settings go back, as a refusal leaves the line.
    termios back{};
    if (tcgetattr(handle_, &back) != 0) {
        refused(errno);
    }
    if (!sameLine(t, back)) {
        (void)tcsetattr(handle_, TCSANOW, &before);
        refused(0);
    }
}

void TAfComPort::DiscardInput() {
    if (net_) {
        return networkDiscardInput();
    }
    throwIfLost();
    if (handle_ < 0) {
        return;
    }
    putBack_.clear();
    tcflush(handle_, TCIFLUSH);
}

void TAfComPort::DiscardOutput() {
    if (net_) {
        return networkDiscardOutput();
    }
    throwIfLost();
    if (handle_ < 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    int queued = 0;
    if (buffer_.empty() && (ioctl(handle_, TIOCOUTQ, &queued) != 0 || queued <= 0)) {
        // Nothing of ours waits to leave. A pty's queue always reads empty,
        // and flushing it would throw away what the other end has not read
        // yet: the answer to its last reply, among others.
        return;
    }
    pauseAsked_ = true;
    lock.unlock();
    wake_.notify_all();
    wakeSender();
    lock.lock();
    if (stateSeen_.wait_for(lock, kPauseAnswerTimeout,
                            [this] { return paused_ || senderFailed_; })) {
        buffer_.clear();
        // A pty may answer ENOTTY here or drop bytes already in flight.
        tcflush(handle_, TCOFLUSH);
    }
    pauseAsked_ = false;
    lock.unlock();
    wake_.notify_all();
}

void TAfComPort::WriteText(const std::string& bytes) {
    if (net_) {
        return networkWriteText(bytes);
    }
    throwIfLost();
    if (bytes.empty()) {
        return;
    }
    std::unique_lock lock(mutex_);
    const int free = handle_ < 0 ? 0 : kTransmitBufferSize - static_cast<int>(buffer_.size());
    if (static_cast<int>(bytes.size()) > free) {
        char text[128];
        std::snprintf(text, sizeof text, "Write data error [requested: %d, free: %d]",
                      static_cast<int>(bytes.size()), free);
        throw PortError(std::string(text) + " - " + kName + " ", {}, PortError::Kind::WriteFull);
    }
    if (buffer_.empty() && !pauseAsked_) {
        // Nothing queued before them: hand them to the driver now instead
        // of waking the sender for it; it takes whatever does not fit.
        const ssize_t sent = ::write(handle_, bytes.data(), bytes.size());
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            lock.unlock();
            deviceLost();
        }
        const auto taken = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
        if (taken == bytes.size()) {
            return;
        }
        buffer_.append(bytes, taken);
    } else {
        buffer_ += bytes;
    }
    lock.unlock();
    wake_.notify_all();
}

int TAfComPort::ReceivedCount() {
    if (net_) {
        return networkReceivedCount();
    }
    throwIfLost();
    if (handle_ < 0) {
        return 0;
    }
    const int putBack = static_cast<int>(putBack_.size());
    int n = 0;
    if (ioctl(handle_, FIONREAD, &n) != 0) {
        if (isHangUpErrno(errno)) {
            deviceLost();
        }
        return putBack;
    }
    return putBack + n;
}

std::string TAfComPort::ReadAvailable() {
    if (net_) {
        return networkReadAvailable();
    }
    throwIfLost();
    if (handle_ < 0) {
        return {};
    }
    std::string out = std::exchange(putBack_, {});
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(handle_, chunk, sizeof chunk);
        if (got > 0) {
            out.append(chunk, static_cast<size_t>(got));
            if (static_cast<size_t>(got) < sizeof chunk) {
                return out;
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return out;
        }
        // 0 (with VMIN 1 only a hang-up gives it) or EIO: the device is gone.
        // Bytes read before it are lost with it.
        deviceLost();
    }
}

long TAfComPort::queuedInDriver() {
    int queued = 0;
    return ioctl(handle_, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

bool TAfComPort::waitForInput(std::chrono::milliseconds timeout) {
    if (net_) {
        return networkWaitForInput(timeout);
    }
    throwIfLost();
    if (handle_ < 0) {
        return false;
    }
    if (!putBack_.empty()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A negative descriptor is left out by poll().
        pollfd p[2] = {{handle_, POLLIN, 0},
                       {stopRequest_ ? stopRequest_->wakeFd() : -1, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(p, 2, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0) {
            return false;  // EINTR: the caller looks at its clock and asks again
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            deviceLost();
        }
        const bool woken = (p[1].revents & POLLIN) && stopRequest_->takeWake();
        if (p[0].revents & POLLIN) {
            return true;
        }
        if (woken || ready == 0) {
            return false;
        }
        // The descriptor was readable without a wake-up to take: a late byte
        // of one already taken. Wait on.
    }
}

void TAfComPort::wakeSender() {
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

// Moves queued bytes to the device. It never holds the lock across a system
// call, so the window's thread can always queue, pause or stop it.
void TAfComPort::senderLoop(int fd, int wakeFd) {
    std::unique_lock lock(mutex_);
    std::string pending;
    while (awaitBytesToSend(lock, pending)) {
        lock.unlock();
        ssize_t sent = ::write(fd, pending.data(), pending.size());
        const int err = errno;
        if (sent < 0 && (err == EAGAIN || err == EINTR)) {
            // The driver's queue is full: wait for room, or to be woken.
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            (void)::poll(p, 2, -1);
            if (p[1].revents & POLLIN) {
                uint64_t count;
                (void)!::read(wakeFd, &count, sizeof count);
            }
            lock.lock();
            if ((p[0].revents & (POLLHUP | POLLERR)) == 0) {
                continue;
            }
        } else {
            lock.lock();
            if (sent >= 0) {
                takenFromBuffer(static_cast<std::size_t>(sent));
                continue;
            }
        }
        // EIO, POLLHUP and the like.
        senderLost(lock);
        return;
    }
}

}  // namespace comdireta
