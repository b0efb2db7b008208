/*
 * Writes trace records as lines to a file or to standard output. Each record is formatted with the
 * sink's format and party names, then goes through writeLine(), where the first failure on an
 * owned file is kept and stops later output.
 */
#include "trace_sink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace comdireta::trace {

TraceSink::TraceSink(const std::string& path, Parties parties, TraceFormat format)
    : parties_(std::move(parties)), format_(format) {
    if (path == "-") {
        file_ = stdout;
        // Leaves owned_ false, so the destructor does not close stdout and a failed write to it is
        // never kept as a failure.
        return;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    owned_ = true;
}

TraceSink::~TraceSink() {
    if (owned_) {
        std::fclose(file_);
    }
}

void TraceSink::write(std::chrono::system_clock::time_point when, const TraceRecord& record) {
    writeLine(formatLine(format_, when, record, parties_));
}

void TraceSink::writeLine(const std::string& line) {
    if (failure_) {
        return;
    }
    // fwrite, not fputs: the line is plain text, yet a stray zero byte must
    // not cut it short.
    errno = 0;
    // The flush is part of the test: fwrite may only fill the buffer, and a full disk then shows
    // when the buffer is written out.
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                         std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
    if (!written && owned_) {
        failure_ = errno != 0 ? errno : EIO;
    }
}

void announce(const std::string& line) {
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace comdireta::trace
