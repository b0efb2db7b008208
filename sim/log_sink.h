// Where the frame-level record goes: standard output or a file, one line at a
// time, flushed after each, so that a reader at the other end of a pipe sees
// every line as soon as it happens.
#pragma once

#include <cstdio>
#include <string>

#include "log_entry.h"

namespace comdireta::sim {

class LogSink {
public:
    // "-" is standard output. Throws std::runtime_error when the file cannot
    // be opened.
    explicit LogSink(const std::string& path);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    void write(const LogEntry& entry);
    void note(std::string text) { write(noteEntry(std::move(text))); }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
};

// A line on standard output for scripts (the device path), flushed at once,
// whether or not the log goes there too.
void announce(const std::string& line);

}  // namespace comdireta::sim
