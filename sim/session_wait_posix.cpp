/*
 * Sleeps for the session in one ppoll over four descriptors with fixed places: the line, the stop
 * signals, the line's side handle and the requests. wait() fills the array anew each time and
 * turns the results into Woken's flags; it reads only the signal itself and leaves the other input
 * to the caller. pause() watches the signals alone.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "session_wait.h"
#include "stop_signals.h"

namespace comdireta::sim {

namespace {

// A deadline already past gives zero, since ppoll refuses a negative time. 1.5 s left becomes 1 s
// and 500,000,000 ns.
timespec untilNow(Clock::time_point when) {
    const auto left = std::max(Clock::duration::zero(), when - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

const char* stopName(StopCause cause) {
    return pty::signalName(cause);
}

SessionWait::SessionWait() {
    signals_ = pty::stopSignalDescriptor({SIGTERM, SIGINT, SIGHUP, SIGCONT});
    if (signals_ < 0) {
        problem_ = std::string("signalfd: ") + std::strerror(errno);
    }
}

SessionWait::~SessionWait() {
    if (signals_ >= 0) {
        ::close(signals_);
    }
}

SessionWait::Woken SessionWait::wait(PrinterLine& line, bool input, bool room,
                                     RequestInput& requests,
                                     std::optional<Clock::time_point> until) {
    const PrinterLine::Watch watch = line.watch();
    // ppoll passes over a negative descriptor and reports nothing for it, so a requests handle of
    // kNone can stay in its place.
    pollfd fds[4] = {
        {watch.handle, static_cast<short>((input ? POLLIN : 0) | (room ? POLLOUT : 0)), 0},
        {signals_, POLLIN, 0},
        {line.sideHandle(), POLLIN, 0},
        {requests.handle(), POLLIN, 0},
    };
    const timespec timeout = until ? untilNow(*until) : timespec{};
    Woken woken;
    if (::ppoll(fds, 4, until ? &timeout : nullptr, nullptr) < 0) {
        // An interrupted wait is no failure: the caller gets a Woken with nothing set and goes
        // round again.
        if (errno != EINTR) {
            woken.failure = std::string("poll failed: ") + std::strerror(errno);
        }
        return woken;
    }
    if (fds[1].revents & POLLIN) {
        const auto number = pty::takeStopSignal(signals_);
        // Continued, maybe in the terminal's foreground, maybe not: the next
        // round looks again at whether to read it.
        if (number != SIGCONT) {
            woken.stop = number.value_or(0);
        }
    }
    woken.side = fds[2].revents != 0;
    // A hang-up or an error shows even where input is not asked for: the
    // read tells it.
    woken.input = fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
    woken.room = fds[0].fd >= 0 && (fds[0].revents & POLLOUT);
    if (fds[3].fd >= 0 && fds[3].revents) {
        // An invalid descriptor would end every later ppoll at once; after stop() handle() gives
        // kNone, and the loop does not spin.
        if (fds[3].revents & POLLNVAL) {
            requests.stop();
        }
        woken.requests = true;
    }
    return woken;
}

std::optional<StopCause> SessionWait::pause(Clock::time_point until) {
    // After SIGCONT the pause goes on, with the time-out worked out again from what is left.
    while (Clock::now() < until) {
        pollfd fd{signals_, POLLIN, 0};
        const timespec timeout = untilNow(until);
        if (::ppoll(&fd, 1, &timeout, nullptr) > 0) {
            const auto number = pty::takeStopSignal(signals_);
            if (number != SIGCONT) {
                return number.value_or(0);
            }
        }
    }
    return std::nullopt;
}

}  // namespace comdireta::sim
