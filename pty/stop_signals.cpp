/*
 * Turns signals into records that a poll loop can read. They are blocked before the signalfd is
 * made, because an unblocked signal would still take its usual action instead of waiting to be
 * read.
 */
#include "stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace comdireta::pty {

int stopSignalDescriptor(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : signals) {
        sigaddset(&set, number);
    }
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        return -1;
    }
    // Without SFD_NONBLOCK a read waits while no signal is pending, so takeStopSignal() belongs
    // after a poll.
    return signalfd(-1, &set, SFD_CLOEXEC);
}

std::optional<int> takeStopSignal(int descriptor) {
    signalfd_siginfo info{};
    if (::read(descriptor, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return std::nullopt;
    }
    return static_cast<int>(info.ssi_signo);
}

const char* signalName(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGCONT:
            return "SIGCONT";
        default:
            return "a signal";
    }
}

}  // namespace comdireta::pty
