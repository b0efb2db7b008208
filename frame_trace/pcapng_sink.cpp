#include "pcapng_sink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace comdireta::trace {

namespace {

// Standard output for the capture alone: a capture tool reading the pipe
// takes every byte for pcapng, so a line of text among the blocks (a
// banner, a result, the trace) would make the rest unreadable. The capture
// keeps the pipe under a descriptor of its own, and descriptor 1 becomes
// standard error's, where the program's text goes on being written by
// whatever holds it (stdio, a writer thread on descriptor 1).
std::FILE* takeStandardOutput() {
    std::fflush(stdout);
#ifdef _WIN32
    const int capture = _dup(_fileno(stdout));
    if (capture < 0 || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
        return nullptr;
    }
    // "b": the C library's text mode would give every 0x0A a 0x0D before it.
    return _fdopen(capture, "wb");
#else
    const int capture = ::dup(STDOUT_FILENO);
    if (capture < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return nullptr;
    }
    return ::fdopen(capture, "wb");
#endif
}

}  // namespace

PcapngSink::PcapngSink(const std::string& path, const PcapngHeader& header) {
    file_ = path == "-" ? takeStandardOutput() : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        throw std::runtime_error((path == "-" ? "standard output" : path) + ": " +
                                 std::strerror(errno));
    }
    if (!put(pcapngHead(header))) {
        const int error = *failure_;
        std::fclose(file_);
        throw std::runtime_error(path + ": " + std::strerror(error));
    }
}

PcapngSink::~PcapngSink() {
    std::fclose(file_);
}

void PcapngSink::write(std::chrono::system_clock::time_point when, const TraceRecord& record) {
    put(pcapngPacket(when, record));
}

bool PcapngSink::put(const std::string& bytes) {
    if (failure_) {
        return false;
    }
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
        std::fflush(file_) != 0) {
        failure_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

}  // namespace comdireta::trace
