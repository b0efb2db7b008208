/*
 * Stamps each entry with the time of writing and puts it out as one line, on standard output or in
 * a file that the sink empties on opening and closes itself.
 */
#include "log_sink.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace comdireta::sim {

LogSink::LogSink(const std::string& path) {
    if (path == "-") {
        file_ = stdout;
        return;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        throw std::runtime_error("--log: " + path + ": " + std::strerror(errno));
    }
    // Stays false for standard output, so the destructor leaves that open for announce.
    owned_ = true;
}

LogSink::~LogSink() {
    if (owned_) {
        std::fclose(file_);
    }
}

void LogSink::write(const LogEntry& entry) {
    const std::string line = formatLogLine(std::chrono::system_clock::now(), entry) + '\n';
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
}

void announce(const std::string& line) {
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace comdireta::sim
