// Lines for a descriptor that may be read slowly, or not at all (standard
// output into a pipe whose reader stalls): written by a thread of their own,
// so that the relay never waits for the reader. The queue is bounded: past
// maxBytes, lines are dropped and counted, and a line saying how many is
// written once the reader catches up.
//
// Idle, the thread sleeps on a condition, and waiting for a slow reader it
// sleeps in poll(): no wake-ups of its own either way. The destructor lets it
// write what is queued, giving up after two seconds without progress (a
// reader that never reads must not keep the program from ending).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace comdireta::monitor {

class LineQueue {
public:
    LineQueue(int fd, std::size_t maxBytes);
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // `line` without its newline.
    void push(std::string line);

private:
    void run();
    bool writeAll(const std::string& text);

    int fd_;
    int wakeFd_ = -1;  // eventfd: a stop wakes the thread out of its wait for room
    std::size_t maxBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace comdireta::monitor
