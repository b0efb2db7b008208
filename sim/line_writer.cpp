#include "line_writer.h"

#include <algorithm>

#include "escape.h"
#include "log_fields.h"

namespace comdireta::sim {

namespace {

// The bytes of a note on what was dropped, no more of them than a frame's
// start tells.
constexpr std::size_t kShownBytes = 32;

}  // namespace

void LineWriter::add(Transmission transmission) {
    owed_ += transmission.bytes.size();
    queue_.push_back(std::move(transmission));
}

void LineWriter::clear() {
    queue_.clear();
    sent_ = 0;
    owed_ = 0;
    logged_ = false;
    blockedSince_.reset();
    outSince_.reset();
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
void LineWriter::logOnce(const Transmission& t, trace::RecordSink& log) {
    if (!logged_) {
        for (const trace::TraceRecord& entry : t.log) {
            log.write(entry);
        }
        logged_ = true;
    }
}

bool LineWriter::handedOver(Clock::time_point now, PrinterLine& line, trace::RecordSink& log) {
    if (!outSince_) {
        outSince_ = now;
    }
    // Bytes just written may still be on their way into the tool's queue
    // (the kernel moves them there from a worker of its own, later on a
    // loaded machine), where FIONREAD cannot see them yet: looked at no
    // sooner than kSettle on, and taken as read only when it stays empty
    // for a few looks in a row.
    const auto settle = std::max<Clock::duration>(byteTime_, kSettle);
    std::optional<std::size_t> unread;
    if (now >= *outSince_ + settle) {
        unread = line.untaken();
    }
    const bool looked = unread.has_value();
    emptyLooks_ = looked && *unread == 0 ? emptyLooks_ + 1 : 0;
    if (emptyLooks_ < kEmptyLooks && now < *outSince_ + kBlockedLimit) {
        lookAgain_ = now + settle;
        return false;
    }
    emptyLooks_ = 0;
    const Transmission& t = queue_.front();
    const std::size_t left = unread.value_or(0);
    const std::size_t taken = t.bytes.size() - std::min(left, t.bytes.size());
    if (t.logAtHangUp) {
        for (const trace::TraceRecord& entry :
             t.logAtHangUp(std::string_view(t.bytes).substr(0, taken), t.bytes.size() - taken)) {
            log.write(entry);
        }
    }
    outSince_.reset();
    return true;
}

LineWriter::Outcome LineWriter::service(Clock::time_point now, PrinterLine& line,
                                        trace::RecordSink& log) {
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
            const PrinterLine::Written written =
                line.write(std::string_view(t.bytes).substr(sent_, due - sent_));
            using Status = PrinterLine::Written::Status;
            if (written.status == Status::Dropped) {
                return Outcome::Going;
            }
            if (written.status != Status::Moved) {
                failure_ = written;
                return Outcome::Failed;
            }
            if (const std::size_t n = written.count; n > 0) {
                sent_ += n;
                owed_ -= n;
                logOnce(t, log);
            }
            if (sent_ < due) {
                if (!blockedSince_) {
                    blockedSince_ = now;
                }
                tryAgain_ = line.signalsRoom()
                                ? *blockedSince_ + kBlockedLimit
                                : now + std::max<Clock::duration>(byteTime_, kSettle);
                if (now - *blockedSince_ < kBlockedLimit) {
                    return Outcome::Going;
                }
                const std::size_t rest = t.bytes.size() - sent_;
                const std::string dropped = t.bytes.substr(sent_, kShownBytes);
                log.write(noteWith("nobody reads the line: " + std::to_string(rest) + " of " +
                                       std::to_string(t.bytes.size()) + " bytes dropped, \"" +
                                       escapeBytes(dropped) + '"' +
                                       (rest > dropped.size() ? "..." : ""),
                                   {{field::kDropped, rest}}));
                owed_ -= rest;
                sent_ = t.bytes.size();
                logged_ = true;  // what was never written is not told as sent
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
        if (hangUp && !handedOver(now, line, log)) {
            return Outcome::Going;
        }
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
    if (outSince_) {
        return lookAgain_;
    }
    if (blockedSince_) {
        return std::min(*blockedSince_ + kBlockedLimit, tryAgain_);
    }
    const Transmission& t = queue_.front();
    return arrival(t, sent_ + 1);
}

}  // namespace comdireta::sim
