#include "line_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;

// What was queued before the end may keep the last lines waiting this long.
constexpr auto kBacklogAtEnd = 500ms;
// And a reader that takes nothing holds the end no longer than this.
constexpr auto kGiveUpAtEnd = 1s;

}  // namespace

LineQueue::LineQueue(int fd, std::size_t maxBytes,
                     std::function<std::string(std::size_t)> droppedLine)
    : fd_(fd),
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

// Until the end, waits as long as the reader takes; from finish() on, only
// until the end's bound.
bool LineQueue::writeAll(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::optional<Clock::time_point> giveUpAt;
        {
            std::lock_guard lock(mutex_);
            if (finishedAt_) {
                giveUpAt = *finishedAt_ + kGiveUpAtEnd;
            }
        }
        int timeout = -1;
        if (giveUpAt) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*giveUpAt - Clock::now());
            if (left <= 0ms) {
                return false;
            }
            timeout = static_cast<int>(left.count());
        }
        // The wake-up descriptor only until the end: it stays readable after.
        pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(p, giveUpAt ? 1 : 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return false;
        }
        if (!(p[0].revents & POLLOUT)) {
            continue;  // woken for the end, or the bound passed
        }
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;  // the reader is gone (EPIPE): nothing more can be said
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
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
        if (!lines_.empty()) {
            text = std::move(lines_.front().text);
            lines_.pop_front();
            bytes_ -= text.size();
        } else {
            // After the lines that came while they were dropped: its time
            // is the latest.
            text = droppedLine_(dropped_) + '\n';
            dropped_ = 0;
        }
        lock.unlock();
        const bool ok = writeAll(text);
        lock.lock();
        if (!ok) {
            // Nobody reads (gone, or past the end's bound): what waits is lost.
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
