#include "line_queue.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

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
                     std::function<std::string(std::size_t)> droppedLine, StopAgain stop)
    : fd_(fd),
      stop_(stop),
#ifdef _WIN32
      written_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
#else
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
#endif
      maxBytes_(maxBytes),
      droppedLine_(std::move(droppedLine)),
      thread_([this] { run(); }) {
}

LineQueue::~LineQueue() {
    {
        std::lock_guard lock(mutex_);
        finishLocked();
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
#ifdef _WIN32
    CloseHandle(written_);
#else
    ::close(wakeFd_);
#endif
}

#ifdef _WIN32
bool LineQueue::lastLinesOut() {
    const HANDLE waits[2] = {written_, stop_};
    return WaitForMultipleObjects(stop_ != nullptr ? 2 : 1, waits, FALSE, INFINITE) ==
           WAIT_OBJECT_0;
}
#endif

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
#ifdef _WIN32
    if (lines_.empty() && dropped_ == 0 && !writing_) {
        SetEvent(written_);
    }
#else
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
#endif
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
#ifdef _WIN32
        ResetEvent(written_);
#endif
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

#ifdef _WIN32

// The write waits as long as the reader takes; at the end a line of the
// backlog is skipped once the bound has passed, and a second stop gives up
// the reader (and calls off a write that waits, ~LineQueue).
LineQueue::Written LineQueue::writeAll(const std::string& text, bool backlog) {
    std::optional<Clock::time_point> finishedAt;
    {
        std::lock_guard lock(mutex_);
        finishedAt = finishedAt_;
    }
    if (finishedAt) {
        if (stop_ != nullptr && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
            return Written::Gone;
        }
        if (backlog && Clock::now() >= *finishedAt + kBacklogAtEnd) {
            return Written::Skipped;
        }
    }
    const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    std::size_t at = 0;
    while (at < text.size()) {
        DWORD n = 0;
        if (!WriteFile(out, text.data() + at, static_cast<DWORD>(text.size() - at), &n, nullptr) ||
            n == 0) {
            return Written::Gone;  // the reader is gone, or the write was called off
        }
        at += n;
    }
    return Written::Whole;
}

#else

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
        pollfd p[2] = {{fd_, POLLOUT, 0}, {finishedAt ? stop_ : wakeFd_, POLLIN, 0}};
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

#endif

void LineQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
#ifdef _WIN32
        if (finishedAt_ && lines_.empty() && dropped_ == 0) {
            SetEvent(written_);
        }
#endif
        wake_.wait(lock, [this] { return quit_ || !lines_.empty() || dropped_ > 0; });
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
        writing_ = true;
        lock.unlock();
        const Written written = writeAll(text, backlog);
        lock.lock();
        writing_ = false;
        if (written == Written::Skipped) {
            ++dropped_;
        } else if (written == Written::Gone) {
            // Nobody reads, or nobody wants to wait: what waits is lost.
            lines_.clear();
            bytes_ = 0;
            dropped_ = 0;
            if (quit_) {
                return;
            }
        }
    }
}

}  // namespace comdireta::monitor
