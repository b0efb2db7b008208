#include "line_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace comdireta::monitor {

namespace {

constexpr int kGiveUpMs = 2000;

}  // namespace

LineQueue::LineQueue(int fd, std::size_t maxBytes)
    : fd_(fd),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      maxBytes_(maxBytes),
      thread_([this] { run(); }) {}

LineQueue::~LineQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
}

void LineQueue::push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (bytes_ + line.size() + 1 > maxBytes_) {
            ++dropped_;
            return;
        }
        line += '\n';
        bytes_ += line.size();
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
}

// Waits for room with a bound, so that a stop is seen and a reader that
// never reads cannot hold the thread for ever once stop is asked.
bool LineQueue::writeAll(const std::string& text) {
    std::size_t at = 0;
    int waited = 0;
    while (at < text.size()) {
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stop_;
        }
        pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        // Until a stop is asked, wait as long as the reader takes; then a
        // bounded while.
        const int ready = ::poll(p, stopping ? 1 : 2, stopping ? 100 : -1);
        if (ready == 0) {
            waited += 100;
            if (waited >= kGiveUpMs) {
                return false;
            }
            continue;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return false;
        }
        if (!(p[0].revents & POLLOUT)) {
            continue;  // woken for the stop
        }
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;  // the reader is gone (EPIPE): nothing more can be said
        }
        at += static_cast<std::size_t>(n);
        waited = 0;
    }
    return true;
}

void LineQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !lines_.empty() || dropped_ > 0; });
        if (lines_.empty() && dropped_ == 0) {
            return;  // stopped, all written
        }
        std::string text;
        if (!lines_.empty()) {
            text = std::move(lines_.front());
            lines_.pop_front();
            bytes_ -= text.size();
        } else {
            text = "... " + std::to_string(dropped_) +
                   " lines left out: standard output was not read fast enough\n";
            dropped_ = 0;
        }
        lock.unlock();
        const bool ok = writeAll(text);
        lock.lock();
        if (!ok) {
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
