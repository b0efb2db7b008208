#include "posix_device.h"

#include "line_speed.h"
#include "low_latency.h"
#include "port_operations.h"
#include "port_texts.h"
#include "stop_request.h"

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
            return PortError(port_texts::invalidPort(name), std::strerror(err),
                             PortError::Kind::NoDevice);
        case EACCES:
        case EPERM:
            return PortError(port_texts::cannotOpen(name), std::strerror(err),
                             PortError::Kind::NotPermitted);
        case EBUSY:
            return PortError(port_texts::cannotOpen(name), std::strerror(err),
                             PortError::Kind::Busy);
        default:  // EISDIR, ELOOP, ...
            return PortError(port_texts::cannotOpen(name), std::strerror(err),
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

// A pty or an adapter without modem lines answers ENOTTY or EINVAL: fine.
void raiseModemLines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &lines);
}

bool isHangUpErrno(int err) {
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

}  // namespace

PosixDevice::PosixDevice(const std::string& path, const std::string& name) {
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
        throw PortError(port_texts::cannotOpen(name), "locked by another program",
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
        fail(port_texts::kSettingsRefused, PortError::Kind::NotSerial,
             err != 0 ? std::strerror(err) : "");
    }
    raiseModemLines(fd);
    requestLowLatency(fd);  // USB adapters: 1 ms instead of their 16 ms latency timer
    tcflush(fd, TCIOFLUSH);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        fail(port_texts::kThreadsFailed, PortError::Kind::Setup);
    }
    fd_ = fd;
}

PosixDevice::~PosixDevice() {
    tcflush(fd_, TCIFLUSH);
    // Bytes still in the driver's queue go with the port, as they must: a
    // real line's close would otherwise wait for them. Bytes the driver has
    // already let go of are no longer ours to drop: on a pty, whose queue
    // always reads empty, a flush here threw away the answer to the last
    // reply before the printer had read it, and the printer sent it again.
    if (int queued = 0; ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued > 0) {
        tcflush(fd_, TCOFLUSH);
    }
    (void)ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(wakeFd_);
}

void PosixDevice::setBaudRate(int baud) {
    auto refused = [](int err) {
        if (isHangUpErrno(err)) {
            throw DeviceGone{};
        }
        throw PortError(port_texts::kSettingsRefused, err != 0 ? std::strerror(err) : "",
                        PortError::Kind::Other);
    };
    const std::optional<speed_t> code = speedCode(baud);
    if (!code) {
        refused(EINVAL);
    }
    termios before{};
    if (tcgetattr(fd_, &before) != 0) {
        refused(errno);
    }
    termios t = before;
    if (cfsetispeed(&t, *code) != 0 || cfsetospeed(&t, *code) != 0) {
        refused(EINVAL);
    }
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        refused(errno);
    }
    // A driver may take the call and keep a rate of its own: then the old
    // settings go back, as a refusal leaves the line.
    termios back{};
    if (tcgetattr(fd_, &back) != 0) {
        refused(errno);
    }
    if (!sameLine(t, back)) {
        (void)tcsetattr(fd_, TCSANOW, &before);
        refused(0);
    }
}

void PosixDevice::discardInput() {
    if (tcflush(fd_, TCIFLUSH) != 0 && isHangUpErrno(errno)) {
        throw DeviceGone{};
    }
}

std::string PosixDevice::discardOutput(const std::string&) {
    // A pty may answer ENOTTY here or drop bytes already in flight.
    tcflush(fd_, TCOFLUSH);
    return {};
}

std::size_t PosixDevice::writeNow(std::string_view bytes) {
    const ssize_t sent = ::write(fd_, bytes.data(), bytes.size());
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        throw DeviceGone{};
    }
    return static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
}

std::size_t PosixDevice::received() {
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0) {
        if (isHangUpErrno(errno)) {
            throw DeviceGone{};
        }
        return 0;
    }
    return static_cast<std::size_t>(std::max(n, 0));
}

std::string PosixDevice::read() {
    std::string out;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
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
        throw DeviceGone{};
    }
}

long PosixDevice::queued() {
    int queued = 0;
    return ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

bool PosixDevice::waitForInput(std::chrono::steady_clock::time_point deadline, StopRequest* stop) {
    for (;;) {
        // A negative descriptor is left out by poll().
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop ? stop->wakeFd() : -1, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(p, 2, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0) {
            return false;  // EINTR: the caller looks at its clock and asks again
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            throw DeviceGone{};
        }
        const bool woken = (p[1].revents & POLLIN) && stop->takeWake();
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

void PosixDevice::wakeSender() {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

bool PosixDevice::writeFromSender(std::string_view bytes, const std::function<bool()>&,
                                  std::size_t& sent) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    const int err = errno;
    if (put >= 0) {
        sent = static_cast<std::size_t>(put);
        return true;
    }
    if (err != EAGAIN && err != EINTR) {
        return false;  // EIO and the like
    }
    // The driver's queue is full: wait for room, or to be woken.
    pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    (void)::poll(p, 2, -1);
    if (p[1].revents & POLLIN) {
        uint64_t count;
        (void)!::read(wakeFd_, &count, sizeof count);
    }
    sent = 0;
    return (p[0].revents & (POLLHUP | POLLERR)) == 0;
}

}  // namespace comdireta
