#include <unistd.h>

#include <cerrno>

#include "control_request.h"
#include "request_input.h"

namespace comdireta::sim {

RequestInput::RequestInput(bool watch)
    : done_(!watch), lines_(maxRequestLine()), terminal_(watch && terminal()) {}

RequestInput::~RequestInput() = default;

bool RequestInput::terminal() {
    return isatty(STDIN_FILENO) != 0;
}

RequestInput::Handle RequestInput::handle() const {
    if (done_) {
        return kNone;
    }
    if (!terminal_) {
        return STDIN_FILENO;
    }
    // A terminal that is not the sim's own (tcgetpgrp fails) has no
    // foreground for it to be out of.
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 && foreground != getpgrp() ? kNone : STDIN_FILENO;
}

std::vector<RequestLines::Line> RequestInput::read() {
    if (done_) {
        return {};
    }
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // EIO: the terminal refused a background read (SIGTTIN is ignored).
    if (n < 0 && (errno == EINTR || errno == EAGAIN || (terminal_ && errno == EIO))) {
        return {};
    }
    if (n <= 0) {
        return feed({}, true);
    }
    return feed(std::string_view(chunk, static_cast<std::size_t>(n)), false);
}

}  // namespace comdireta::sim
