#include "socket_io.h"

#include "stop_request.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include "win32_open_error.h"
#else
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "seconds_text.h"

namespace comdireta::net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A peer that vanishes without closing (a cable pulled at the server) is
// noticed within about 20 s instead of after the system's hours.
//   Linux    keep-alive probes after 10 s of quiet, every 5 s, and a bound
//            of 20 s on anything sent, probes included, going unanswered
//            (TCP_USER_TIMEOUT): that bound ends the connection, idle or
//            not; beside it the number of probes (TCP_KEEPCNT) counts for
//            nothing, so it is not set.
//   Windows  keep-alive probes after 10 s of quiet, every second
//            (SIO_KEEPALIVE_VALS); the system sends 10 before it gives up,
//            a number no call changes (mingw's headers have no TCP_KEEPCNT):
//            about 20 s idle. Data that goes unacknowledged ends the
//            connection after the system's own retransmissions.
constexpr int kKeepIdleSeconds = 10;
#ifdef _WIN32
constexpr unsigned long kKeepIntervalMs = 1000;
#else
constexpr int kKeepIntervalSeconds = 5;
constexpr unsigned kUnansweredMs = 20000;
#endif

#ifdef _WIN32
int lastError() {
    return WSAGetLastError();
}

bool inProgress(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool wouldBlock(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// Winsock wants starting once per process before anything else.
int startWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started;
}

bool makeNonBlocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

timeval asTimeval(milliseconds timeout) {
    const auto ms = std::max<long long>(timeout.count(), 0);
    timeval t{};
    t.tv_sec = static_cast<long>(ms / 1000);
    t.tv_usec = static_cast<long>((ms % 1000) * 1000);
    return t;
}

// select(), not WSAPoll: before Windows 10 2004 WSAPoll did not report a
// connection that failed.
bool waitFor(Socket s, bool write, milliseconds timeout) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval t = asTimeval(timeout);
    return ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &t) > 0;
}
#else
int lastError() {
    return errno;
}

bool inProgress(int error) {
    return error == EINPROGRESS || error == EINTR;
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int startWinsock() {
    return 0;
}

bool makeNonBlocking(Socket s) {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool waitFor(Socket s, bool write, milliseconds timeout) {
    pollfd p{s, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const auto ms = std::max<long long>(timeout.count(), 0);
    return ::poll(&p, 1, static_cast<int>(ms)) > 0;
}
#endif

template <typename T>
void setOption(Socket s, int level, int name, T value) {
    (void)::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Every byte leaves at once: a frame's last bytes and each ACK are small
// writes that Nagle's algorithm would otherwise hold for an acknowledgement.
void setLineOptions(Socket s) {
    setOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef _WIN32
    tcp_keepalive keep{};
    keep.onoff = 1;
    keep.keepalivetime = kKeepIdleSeconds * 1000;
    keep.keepaliveinterval = kKeepIntervalMs;
    DWORD returned = 0;
    (void)WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr,
                   nullptr);
#else
    setOption(s, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(s, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT, kUnansweredMs);
#endif
}

struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    addrinfo* addresses = nullptr;
    int error = 0;        // getaddrinfo's
    int systemError = 0;  // errno, when that is EAI_SYSTEM
    ~Resolution() {
        if (addresses != nullptr) {
            freeaddrinfo(addresses);
        }
    }
};

void resolve(const std::string& host, const std::string& port, Resolution& into) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::lock_guard lock(into.mutex);
    into.addresses = found;
    into.error = error;
#ifndef _WIN32
    into.systemError = error == EAI_SYSTEM ? errno : 0;
#endif
    into.finished = true;
    into.done.notify_all();
}

std::string resolveErrorText(const Resolution& r) {
#ifdef _WIN32
    return errorText(r.error);
#else
    return r.systemError != 0 ? std::strerror(r.systemError) : gai_strerror(r.error);
#endif
}

// "host:port", an IPv6 host in brackets, both numeric.
std::string numericAddress(const sockaddr* address, socklen_t size) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(address, size, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return address->sa_family == AF_INET6 ? '[' + std::string(host) + "]:" + port
                                          : std::string(host) + ':' + port;
}

}  // namespace

Listening listenOn(const std::string& host, const std::string& port) {
    Listening out;
    if (const int error = startWinsock(); error != 0) {
        out.failure = Listening::Failure::Refused;
        out.reason = errorText(error);
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    Resolution resolution;
    resolution.error = getaddrinfo(host.c_str(), port.c_str(), &hints, &resolution.addresses);
#ifndef _WIN32
    resolution.systemError = resolution.error == EAI_SYSTEM ? errno : 0;
#endif
    if (resolution.error != 0 || resolution.addresses == nullptr) {
        out.failure = Listening::Failure::NoSuchHost;
        out.reason = resolveErrorText(resolution);
        return out;
    }
    const addrinfo* a = resolution.addresses;
    const Socket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) {
        out.failure = Listening::Failure::Refused;
        out.reason = errorText(lastError());
        return out;
    }
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let another program take the port too.
    setOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
#else
    (void)fcntl(s, F_SETFD, FD_CLOEXEC);
    // A server started again at once finds its port still held by the
    // connections of the last run (TIME_WAIT) otherwise.
    setOption(s, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || ::listen(s, 4) != 0 ||
        !makeNonBlocking(s)) {
        const int error = lastError();
#ifdef _WIN32
        const bool inUse = error == WSAEADDRINUSE;
#else
        const bool inUse = error == EADDRINUSE;
#endif
        out.failure = inUse ? Listening::Failure::InUse : Listening::Failure::Refused;
        out.reason = errorText(error);
        closeSocket(s);
        return out;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        out.failure = Listening::Failure::Refused;
        out.reason = errorText(lastError());
        closeSocket(s);
        return out;
    }
    out.socket = s;
    out.address = numericAddress(reinterpret_cast<const sockaddr*>(&bound), size);
    return out;
}

Accepted acceptOne(Socket listener) {
    Accepted out;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const Socket s = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    if (s == kNoSocket) {
        return out;
    }
#ifndef _WIN32
    (void)fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (!makeNonBlocking(s)) {
        closeSocket(s);
        return out;
    }
    setLineOptions(s);
    out.socket = s;
    out.peer = numericAddress(reinterpret_cast<const sockaddr*>(&peer), size);
    return out;
}

Connected connectTo(const std::string& host, const std::string& port, milliseconds resolveBound,
                    milliseconds connectBound) {
    Connected out;
    if (const int error = startWinsock(); error != 0) {
        out.failure = Connected::Failure::Refused;
        out.reason = errorText(error);
        return out;
    }
    // getaddrinfo() has no time-out of its own; the resolution outlives us
    // when it hangs, and cleans up after itself.
    const auto resolution = std::make_shared<Resolution>();
    try {
        std::thread([resolution, host, port] { resolve(host, port, *resolution); }).detach();
    } catch (const std::system_error&) {
        resolve(host, port, *resolution);
    }
    std::unique_lock lock(resolution->mutex);
    if (!resolution->done.wait_for(lock, resolveBound, [&] { return resolution->finished; })) {
        out.failure = Connected::Failure::NoSuchHost;
        out.reason = "the name was not resolved within " + secondsText(resolveBound);
        return out;
    }
    if (resolution->error != 0 || resolution->addresses == nullptr) {
        out.failure = Connected::Failure::NoSuchHost;
        out.reason = resolveErrorText(*resolution);
        return out;
    }
    const auto deadline = Clock::now() + connectBound;
    out.failure = Connected::Failure::Refused;
    bool timedOut = false;
    for (const addrinfo* a = resolution->addresses; a != nullptr; a = a->ai_next) {
        const Socket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == kNoSocket) {
            out.reason = errorText(lastError());
            continue;
        }
#ifndef _WIN32
        (void)fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
        if (!makeNonBlocking(s)) {
            out.reason = errorText(lastError());
            closeSocket(s);
            continue;
        }
        int error = 0;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            error = lastError();
            if (inProgress(error)) {
                const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
                if (left.count() <= 0 || !waitFor(s, true, left)) {
                    timedOut = true;
                    closeSocket(s);
                    continue;
                }
                socklen_t size = sizeof error;
                error = 0;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
                    0) {
                    error = lastError();
                }
            }
        }
        if (error != 0) {
            out.reason = errorText(error);
            closeSocket(s);
            continue;
        }
        setLineOptions(s);
        out.socket = s;
        out.failure = Connected::Failure::None;
        out.reason.clear();
        return out;
    }
    if (timedOut && out.reason.empty()) {
        out.failure = Connected::Failure::NoAnswer;
        out.reason = "no answer within " + secondsText(connectBound);
    }
    return out;
}

Transfer sendSome(Socket socket, std::string_view bytes) {
#ifdef _WIN32
    const int sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
    if (sent >= 0) {
        return {Transfer::Status::Moved, static_cast<std::size_t>(sent), 0};
    }
    const int error = lastError();
    return wouldBlock(error) ? Transfer{} : Transfer{Transfer::Status::Failed, 0, error};
}

Transfer receiveSome(Socket socket, char* into, std::size_t size) {
#ifdef _WIN32
    const int got = ::recv(socket, into, static_cast<int>(size), 0);
#else
    const ssize_t got = ::recv(socket, into, size, 0);
#endif
    if (got > 0) {
        return {Transfer::Status::Moved, static_cast<std::size_t>(got), 0};
    }
    if (got == 0) {
        return {Transfer::Status::Ended, 0, 0};
    }
    const int error = lastError();
    return wouldBlock(error) ? Transfer{} : Transfer{Transfer::Status::Failed, 0, error};
}

Wait waitReadable(Socket socket, milliseconds timeout, StopRequest* stop) {
    if (stop == nullptr) {
        return waitFor(socket, false, timeout) ? Wait::Ready : Wait::TimedOut;
    }
#ifdef _WIN32
    // A console's Ctrl-C handler runs on a thread of its own and has nothing
    // to wake a select() with: the request is looked at between slices.
    constexpr milliseconds kStopLook{50};
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (stop->takeWake()) {
            return Wait::Stopped;
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (waitFor(socket, false, std::clamp(left, milliseconds(0), kStopLook))) {
            return Wait::Ready;
        }
        if (left <= kStopLook) {
            return Wait::TimedOut;
        }
    }
#else
    pollfd p[2] = {{socket, POLLIN, 0}, {stop->wakeFd(), POLLIN, 0}};
    const auto ms = std::max<long long>(timeout.count(), 0);
    if (::poll(p, 2, static_cast<int>(ms)) <= 0) {
        return Wait::TimedOut;
    }
    if (p[0].revents != 0) {
        return Wait::Ready;
    }
    return stop->takeWake() ? Wait::Stopped : Wait::TimedOut;
#endif
}

bool waitWritable(Socket socket, milliseconds timeout) {
    return waitFor(socket, true, timeout);
}

long unsentBytes([[maybe_unused]] Socket socket) {
#ifdef SIOCOUTQNSD
    // Not SIOCOUTQ: that counts bytes sent and not yet acknowledged too, and
    // a server with nothing to send back delays its acknowledgement by some
    // 40 ms: a drain waited that long before every command.
    int queued = 0;
    return ioctl(socket, SIOCOUTQNSD, &queued) == 0 ? queued : 0;
#else
    return 0;
#endif
}

void closeSocket(Socket socket) {
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

std::string errorText(int error) {
#ifdef _WIN32
    return win32ErrorReason(static_cast<unsigned long>(error));
#else
    return std::strerror(error);
#endif
}

}  // namespace comdireta::net
