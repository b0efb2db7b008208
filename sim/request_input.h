// Requests, one a line, from standard input (control_request.h): the
// descriptor or the event the session's wait watches (session_wait.h), and
// the complete lines once input came.
//
// POSIX: standard input is read where it is, when the wait says it is
// readable. A terminal is watched only while the sim is in its foreground, so
// that a sim started with & is not stopped for reading it.
//
// Windows: neither a console nor a pipe can be waited on the way a socket
// can, so a thread of its own reads standard input (blocking) and hands what
// came over, setting an event. A console's read that Ctrl-C cuts short is not
// the end of input. The thread is never joined: at the end of the program it
// may still sit in its read, and the process's end takes it down; what it
// shares with this object outlives both.
//
// A line's end is LF; a CR before it (a Windows program's CRLF) is not part
// of the line.
#pragma once

#include <memory>
#include <vector>

#include "request_lines.h"

namespace comdireta::sim {

class RequestInput {
public:
    // Reads standard input when `watch`; otherwise never.
    explicit RequestInput(bool watch);
    ~RequestInput();
    RequestInput(const RequestInput&) = delete;
    RequestInput& operator=(const RequestInput&) = delete;

    // Whether standard input is a terminal (a console).
    static bool terminal();

#ifdef _WIN32
    using Handle = void*;
    static constexpr Handle kNone = nullptr;
#else
    using Handle = int;
    static constexpr Handle kNone = -1;
#endif
    // What to wait on now: POSIX the descriptor, kNone while the sim is in
    // the background of its terminal (SIGCONT, sent with fg and bg, calls
    // for a new look); Windows the reader's event. kNone once done.
    Handle handle() const;

    // The complete lines that came, taken once; after the end of input the
    // last line without a newline too, and done() is set. Never blocks.
    std::vector<RequestLines::Line> read();

    bool done() const {
        return done_;
    }
    // No more requests are read (the descriptor proved useless).
    void stop() {
        done_ = true;
    }

#ifdef _WIN32
    // What the reader thread hands over.
    struct Shared;
#endif

private:
    std::vector<RequestLines::Line> feed(std::string_view bytes, bool ended);

    bool done_;
    RequestLines lines_;
#ifdef _WIN32
    std::shared_ptr<Shared> shared_;
#else
    bool terminal_;
#endif
};

}  // namespace comdireta::sim
