// Lines for a descriptor that may be read slowly, or not at all (standard
// output into a pipe whose reader stalls): written by a thread of their own,
// so that the relay never waits for the reader. The queue is bounded: past
// maxBytes, lines are dropped and counted, and a line saying how many is
// written once the reader catches up.
//
// Idle, the thread sleeps on a condition, and waiting for a slow reader it
// sleeps in poll(): no wake-ups of its own either way. On Windows, which has
// no wait for room in a pipe, it sleeps in the write itself (a pipe, a
// file, a console alike).
//
// The end must not wait on a backlog, and its last lines (the exit summary)
// must come out: after finish(), lines pushed are never dropped for room;
// what was queued before them gets half a second and is then dropped
// (counted) in favour of them, and the line saying how many goes ahead of
// them. The last lines wait for the reader as long as it lives, however long
// it stalls (a pipe into `sleep 8; cat`); the thread gives them up only when
// the reader is gone or `stop` says so (a second SIGINT or SIGTERM on the
// monitor's signalfd; on Windows a second Ctrl-C: for someone who will not
// wait). On Windows a write under way cannot be cut short (Wine cannot
// call off a write to a pipe either): a line of the backlog that a stalled
// reader holds keeps the last lines behind it, and a second Ctrl-C can only
// be told to whoever waits for them (lastLinesOut), to end the program
// there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace comdireta::monitor {

// What asks the end not to wait for the reader.
#ifdef _WIN32
using StopAgain = void*;  // an event (HANDLE), set by a second stop; null: none
inline constexpr StopAgain kNoStopAgain = nullptr;
#else
using StopAgain = int;  // a descriptor, readable at a second signal; -1: none
inline constexpr StopAgain kNoStopAgain = -1;
#endif

class LineQueue {
public:
    // droppedLine: the line (without its newline) that says how many lines
    // were left out, in the form of the other lines.
    LineQueue(int fd, std::size_t maxBytes, std::function<std::string(std::size_t)> droppedLine,
              StopAgain stop = kNoStopAgain);
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // `line` without its newline.
    void push(std::string line);

    // The program is ending: what is pushed from now on is its last word.
    void finish();

#ifdef _WIN32
    // After finish() and the last lines: waits until every line is written
    // or the reader is gone (true), or `stop` comes first (false: the thread
    // may be held in a write for as long as the reader stalls, and the
    // queue must then not be destroyed; the program ends without it).
    bool lastLinesOut();
#endif

private:
    using Clock = std::chrono::steady_clock;
    struct Line {
        std::string text;
        bool last = false;
    };

    enum class Written { Whole, Skipped, Gone };

    void run();
    void finishLocked();
    // backlog: a line pushed before finish().
    Written writeAll(const std::string& text, bool backlog);
    void dropBacklogLocked();

    int fd_;
    StopAgain stop_;
#ifdef _WIN32
    void* written_ = nullptr;  // an event, set while nothing waits to be written (after finish())
#else
    int wakeFd_ = -1;  // eventfd: finish() wakes the thread out of its wait for room
#endif
    std::size_t maxBytes_;
    std::function<std::string(std::size_t)> droppedLine_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Line> lines_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
    std::optional<Clock::time_point> finishedAt_;
    bool quit_ = false;
    bool writing_ = false;  // the thread is writing a line it took
    std::thread thread_;
};

}  // namespace comdireta::monitor
