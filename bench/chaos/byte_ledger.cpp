// Every byte across comdireta-monitor, device by device.

#include "byte_ledger.h"

#include <fstream>

#include "frame.h"
#include "trace_format.h"

namespace comdireta::chaos {

namespace {

// `part` is all of `whole`, or with a hang-up, the start of it.
void compare(const std::function<void(const std::string&)>& violation, const std::string& what,
             std::size_t seg, const std::string& part, const std::string& whole, bool hungUp) {
    // The order of the two matters: `part` is the receiving side. "AB" against "ABC" passes after
    // a hang-up and is a violation otherwise.
    const bool ok = hungUp ? whole.starts_with(part) : part == whole;
    if (!ok) {
        // Finds the first byte that differs; when one side is just shorter, that is its length, so
        // "AB" against "ABC" reports byte 2.
        std::size_t at = 0;
        while (at < part.size() && at < whole.size() && part[at] == whole[at]) {
            ++at;
        }
        violation("device " + std::to_string(seg) + ": " + what + " differ from byte " +
                  std::to_string(at) + " (" + std::to_string(part.size()) + " against " +
                  std::to_string(whole.size()) + " bytes)");
    }
}

}  // namespace

std::string ByteLedger::lineBytes(const trace::TraceRecord& r) {
    // For ACK and NAK the kind alone decides; the record's own bytes are not looked at.
    if (r.kind == "ack") {
        return std::string(1, ACK);
    }
    if (r.kind == "nak") {
        return std::string(1, NAK);
    }
    // Any other kind counts as no bytes. A new kind that puts bytes on the line must be added
    // here, or both the sim's and the monitor's sums will miss it.
    static const char* const kWithBytes[] = {"frame", "noise", "incomplete", "raw", "partial"};
    for (const char* kind : kWithBytes) {
        if (r.kind == kind && r.bytes) {
            return *r.bytes;
        }
    }
    return {};
}

void ByteLedger::simLogged(const trace::TraceRecord& r) {
    // Records from before the first device was announced belong to no segment and are dropped.
    if (segments_.empty()) {
        return;
    }
    if (r.direction == trace::Direction::ToPrinter) {
        segments_.back().simGot += lineBytes(r);
    } else if (r.direction == trace::Direction::ToHost) {
        segments_.back().simSent += lineBytes(r);
    }
}

void ByteLedger::monitorEnded(std::size_t device, std::string toolWrote,
                              const std::string& monitorLog, bool hungUp) {
    // The segment is chosen by number, not as the last one, because the sim may already have
    // announced its next device when the old monitor's log is collected. Growing comes before the
    // reference below is taken, as it can move the elements.
    while (segments_.size() <= device) {
        segments_.emplace_back();
    }
    Segment& seg = segments_[device];
    seg.hungUp = hungUp;
    seg.toolWrote = std::move(toolWrote);
    std::ifstream in(monitorLog);
    // The log is read in one go, so the monitor must have ended and written all of it.
    for (std::string line; std::getline(in, line);) {
        const auto parsed = trace::parseLine(line, trace::kMonitorParties);
        // Lines that are not trace records are passed over.
        if (!parsed) {
            continue;
        }
        const auto& r = parsed->record;
        if (r.direction == trace::Direction::ToPrinter) {
            seg.monitorFromApp += lineBytes(r);
        } else if (r.direction == trace::Direction::ToHost) {
            seg.monitorFromPrinter += lineBytes(r);
        }
    }
}

// Call it once every monitor's log has been collected; a segment without one holds only the sim's
// bytes and would be reported. Each comparison names the receiver first and the sender second, as
// compare expects.
std::string ByteLedger::check(const std::function<void(const std::string&)>& violation) const {
    std::size_t total[2] = {};
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        const Segment& s = segments_[k];
        compare(violation, "the bytes the monitor read from the tool and those the tool wrote", k,
                s.monitorFromApp, s.toolWrote, s.hungUp);
        compare(violation, "the bytes the sim read and those the monitor passed on", k, s.simGot,
                s.monitorFromApp, s.hungUp);
        compare(violation, "the bytes the monitor read from the sim and those the sim sent", k,
                s.monitorFromPrinter, s.simSent, s.hungUp);
        // The totals count what each end sent, so bytes cut off by a hang-up are included.
        total[0] += s.toolWrote.size();
        total[1] += s.simSent.size();
    }
    return "monitor in the middle: " + std::to_string(segments_.size()) + " devices, " +
           std::to_string(total[0]) + " bytes tool>sim, " + std::to_string(total[1]) +
           " bytes sim>tool checked across it";
}

}  // namespace comdireta::chaos
