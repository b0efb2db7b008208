#include "pcapng_sink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace comdireta::trace {

PcapngSink::PcapngSink(const std::string& path, const PcapngHeader& header) {
    if (path == "-") {
        file_ = stdout;
#ifdef _WIN32
        // Standard output is opened in text mode there: every 0x0A of a
        // block would gain a 0x0D before it.
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    } else {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            throw std::runtime_error(path + ": " + std::strerror(errno));
        }
        owned_ = true;
    }
    if (!put(pcapngHead(header))) {
        const int error = *failure_;
        if (owned_) {
            std::fclose(file_);
        }
        throw std::runtime_error(path + ": " + std::strerror(error));
    }
}

PcapngSink::~PcapngSink() {
    if (owned_) {
        std::fclose(file_);
    }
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
