/*
 * Runs one background thread that accepts a single client, parks on a condition variable, then
 * connects to the server and copies bytes between the two sockets. The constructor has the
 * listener and its port ready before that thread starts, so a caller can connect at once. The
 * mutex guards connected_ and released_, and changed_ announces them between the thread and its
 * callers. The wake pipe interrupts the thread's polls, while a held thread is freed through
 * released_.
 */
#include "support/held_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace comdireta::test {

namespace {

sockaddr_in local(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// Waits until `fd` (or the wake pipe) is readable; false when woken.
bool readable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // The wake pipe wins when both are readable.
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

HeldRelay::HeldRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = local(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

HeldRelay::~HeldRelay() {
    // Set before released_, so a thread let out of its hold here sees the stop and closes the
    // client without connecting.
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
    // The thread never reads this byte, so the pipe stays readable for whichever poll comes next.
    [[maybe_unused]] const auto written = ::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        ::close(fd);
    }
}

bool HeldRelay::waitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return connected_; });
}

void HeldRelay::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void HeldRelay::run() {
    if (!readable(listener_, wake_[0])) {
        return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    {
        std::unique_lock lock(mutex_);
        connected_ = true;
        changed_.notify_all();
        // Gives up the mutex while waiting, so waitConnected() can return; after an earlier
        // release() there is no hold.
        changed_.wait(lock, [this] { return released_; });
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = local(serverPort_);
    if (stop_ || server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (server >= 0) {
            ::close(server);
        }
        return;
    }
    // Both ways until either end closes.
    char buffer[4096];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            continue;
        }
        if (fds[2].revents != 0) {
            break;
        }
        bool ended = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // Client bytes (i = 0) go to fds[1], the server, and the reverse for i = 1. End of
            // file, an error or a short write ends the relay.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) {
                ended = true;
            }
        }
        if (ended) {
            break;
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace comdireta::test
