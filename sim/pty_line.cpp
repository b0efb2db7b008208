#include "pty_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace comdireta::sim {

PrinterLine::Read PtyLine::read() {
    char chunk[4096];
    const ssize_t n = ::read(device_.master(), chunk, sizeof chunk);
    if (n > 0) {
        return {Read::Status::Bytes, std::string(chunk, static_cast<std::size_t>(n)), {}};
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return {};
    }
    // The kept slave descriptor rules this out; without it the master
    // reports a hang-up for ever once the tool closes the port, and the loop
    // would spin.
    return {
        Read::Status::Failed, {}, "the device reports a hang-up although the sim holds it open"};
}

PrinterLine::Written PtyLine::write(std::string_view bytes) {
    const ssize_t n = ::write(device_.master(), bytes.data(), bytes.size());
    if (n >= 0) {
        return {Written::Status::Moved, static_cast<std::size_t>(n), {}};
    }
    if (errno == EAGAIN || errno == EINTR) {
        return {};
    }
    return {Written::Status::Failed, 0, std::strerror(errno)};
}

std::optional<std::size_t> PtyLine::untaken() {
    int unread = 0;
    if (::ioctl(device_.slave(), FIONREAD, &unread) != 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::max(unread, 0));
}

}  // namespace comdireta::sim
