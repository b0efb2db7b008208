#include "line_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;

// What was queued before the end may keep the last lines waiting this long.
constexpr auto kBacklogAtEnd = 500ms;

}  // namespace

LineQueue::LineQueue(int fd, std::size_t maxBytes,
                     std::function<std::string(std::size_t)> droppedLine, int stopFd)
    : fd_(fd),
      stopFd_(stopFd),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      maxBytes_(maxBytes),
      droppedLine_(std::move(droppedLine)),
      thread_([this] { run(); }) {}

LineQueue::~LineQueue() {
    {
        std::lock_guard lock(mutex_);
        finishLocked();
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(wakeFd_);
}

void LineQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        finishLocked();
    }
    wake_.notify_all();
}

void LineQueue::finishLocked() {
    if (finishedAt_) {
        return;
    }
    finishedAt_ = Clock::now();
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void LineQueue::push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        const bool last = finishedAt_.has_value();
        if (!last && bytes_ + line.size() + 1 > maxBytes_) {
            ++dropped_;
            return;
        }
        line += '\n';
        bytes_ += line.size();
        lines_.push_back({std::move(line), last});
    }
    wake_.notify_one();
}

void LineQueue::dropBacklogLocked() {
    const auto backlog =
        std::find_if(lines_.begin(), lines_.end(), [](const Line& l) { return l.last; });
    for (auto it = lines_.begin(); it != backlog; ++it) {
        bytes_ -= it->text.size();
        ++dropped_;
    }
    lines_.erase(lines_.begin(), backlog);
}

// Waits as long as the reader takes: until the end, finish() wakes it (for
// the backlog's bound); from then on, a line of the backlog waits until that
// bound (Skipped when none of it went out), the last lines until a stop
// request.
LineQueue::Written LineQueue::writeAll(const std::string& text, bool backlog) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::optional<Clock::time_point> finishedAt;
        {
            std::lock_guard lock(mutex_);
            finishedAt = finishedAt_;
        }
        int timeout = -1;
        if (finishedAt && backlog && at == 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *finishedAt + kBacklogAtEnd - Clock::now());
            if (left <= 0ms) {
                return Written::Skipped;
            }
            timeout = static_cast<int>(left.count());
        }
        // The wake-up descriptor only until the end: it stays readable after.
        pollfd p[2] = {{fd_, POLLOUT, 0}, {finishedAt ? stopFd_ : wakeFd_, POLLIN, 0}};
        const int ready = ::poll(p, 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return Written::Gone;
        }
        if (finishedAt && (p[1].revents & POLLIN)) {
            return Written::Gone;  // asked again to stop: the reader is not waited for
        }
        if (!(p[0].revents & POLLOUT)) {
            continue;  // woken for the end, or the backlog's bound passed
        }
        // No more than poll's POLLOUT promises room for: a pipe takes
        // PIPE_BUF bytes without blocking, and a blocked write would hear no
        // stop request.
        const ssize_t n =
            ::write(fd_, text.data() + at, std::min<std::size_t>(text.size() - at, PIPE_BUF));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return Written::Gone;  // the reader is gone (EPIPE): nothing more can be said
        }
        at += static_cast<std::size_t>(n);
    }
    return Written::Whole;
}

void LineQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !lines_.empty() || dropped_ > 0; });
        if (finishedAt_ && Clock::now() >= *finishedAt_ + kBacklogAtEnd) {
            dropBacklogLocked();
        }
        if (lines_.empty() && dropped_ == 0) {
            return;  // stopped, all written
        }
        std::string text;
        bool backlog = false;
        // How many were left out goes after the lines that came while they
        // were dropped (its time is the latest), but ahead of the last ones,
        // which must not be the ones missing.
        if (!lines_.empty() && !(dropped_ > 0 && lines_.front().last)) {
            text = std::move(lines_.front().text);
            backlog = !lines_.front().last;
            lines_.pop_front();
            bytes_ -= text.size();
        } else {
            text = droppedLine_(dropped_) + '\n';
            dropped_ = 0;
        }
        lock.unlock();
        const Written written = writeAll(text, backlog);
        lock.lock();
        if (written == Written::Skipped) {
            ++dropped_;
        } else if (written == Written::Gone) {
            // Nobody reads, or nobody wants to wait: what waits is lost.
            lines_.clear();
            bytes_ = 0;
            dropped_ = 0;
            if (stop_) {
                return;
            }
        }
    }
}

}  // namespace comdireta::monitor
