#include "line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace comdireta::sim {

void LineWriter::clear() {
    queue_.clear();
    sent_ = 0;
    logged_ = false;
    blockedSince_.reset();
}

// When the first `count` bytes of t have arrived at the other end.
Clock::time_point LineWriter::arrival(const Transmission& t, std::size_t count) const {
    if (!pace_) {
        return t.start;
    }
    if (t.oneWrite) {
        count = t.bytes.size();
    }
    return t.start + byteTime_ * static_cast<long>(count);
}

// After the first write, not before: whoever reads the log may rely on a
// logged transmission having reached the device.
void LineWriter::logOnce(const Transmission& t, trace::TraceSink& log) {
    if (!logged_) {
        for (const trace::TraceRecord& entry : t.log) {
            log.write(entry);
        }
        logged_ = true;
    }
}

LineWriter::Outcome LineWriter::service(Clock::time_point now, int fd, trace::TraceSink& log) {
    while (!queue_.empty()) {
        Transmission& t = queue_.front();
        if (now < t.start) {
            return Outcome::Going;
        }
        std::size_t due = sent_;
        while (due < t.bytes.size() && arrival(t, due + 1) <= now) {
            ++due;
        }
        if (due > sent_) {
            const ssize_t n = ::write(fd, t.bytes.data() + sent_, due - sent_);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return Outcome::Failed;
            }
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                logOnce(t, log);
            }
            if (sent_ < due) {
                if (!blockedSince_) {
                    blockedSince_ = now;
                }
                if (now - *blockedSince_ < kBlockedLimit) {
                    return Outcome::Going;
                }
                logOnce(t, log);
                log.note("nobody reads the line: " + std::to_string(t.bytes.size() - sent_) +
                         " bytes dropped");
                sent_ = t.bytes.size();
            }
            blockedSince_.reset();
        }
        if (sent_ < t.bytes.size()) {
            return Outcome::Going;
        }
        if (t.bytes.empty()) {
            logOnce(t, log);  // a remark that waited for the line to be free
        }
        const bool hangUp = t.hangUpAfter;
        queue_.pop_front();
        sent_ = 0;
        logged_ = false;
        if (hangUp) {
            return Outcome::HangUp;
        }
    }
    return Outcome::Going;
}

std::optional<Clock::time_point> LineWriter::nextWake() const {
    if (queue_.empty()) {
        return std::nullopt;
    }
    if (blockedSince_) {
        return *blockedSince_ + kBlockedLimit;
    }
    const Transmission& t = queue_.front();
    return arrival(t, sent_ + 1);
}

}  // namespace comdireta::sim
