#include "stop_request.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace comdireta {

StopRequest::StopRequest() {
#ifndef _WIN32
    // Non-blocking both ways: a handler must never block on a full pipe, and
    // taking the wake-up must never block on an empty one.
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
#endif
}

StopRequest::~StopRequest() {
#ifndef _WIN32
    if (readFd_ >= 0) {
        ::close(readFd_);
        ::close(writeFd_);
    }
#endif
}

void StopRequest::request() noexcept {
    requested_.store(true);
    wakePending_.store(true);
#ifndef _WIN32
    if (writeFd_ >= 0) {
        const char byte = 1;
        (void)!::write(writeFd_, &byte, 1);
    }
#endif
}

bool StopRequest::takeWake() noexcept {
    const bool pending = wakePending_.exchange(false);
#ifndef _WIN32
    // Emptied whatever the flag said, so that a byte written just after the
    // flag was taken cannot keep the descriptor readable for ever.
    char bytes[16];
    while (readFd_ >= 0 && ::read(readFd_, bytes, sizeof bytes) > 0) {
    }
#endif
    return pending;
}

}  // namespace comdireta
