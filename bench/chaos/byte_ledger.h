// With comdireta-monitor in the middle: every byte across it, one device of
// the sim's at a time. What the tool wrote must be what the monitor read
// from it and what the sim read; what the sim sent must be what the monitor
// read from the sim. At a hang-up whatever was still in flight may be cut
// short with the device, so there one side need only be the start of the
// other.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "trace_record.h"

namespace comdireta::chaos {

class ByteLedger {
public:
    // The sim announced a new device: a new segment begins.
    void deviceOpened() { segments_.emplace_back(); }
    // A record of the sim's log, on the device opened last.
    void simLogged(const trace::TraceRecord& record);
    // The monitor on device `device` has ended: what the tool wrote while it
    // ran, and the monitor's log (text form).
    void monitorEnded(std::size_t device, std::string toolWrote, const std::string& monitorLog,
                      bool hungUp);

    // Holds every segment's bytes against each other; returns the summary's
    // line.
    std::string check(const std::function<void(const std::string&)>& violation) const;

    // The bytes a record puts on the line: ACK or NAK, or the bytes of a
    // frame, noise, raw bytes, a partial reply; none for a remark.
    static std::string lineBytes(const trace::TraceRecord& r);

private:
    struct Segment {
        std::string toolWrote, monitorFromApp, monitorFromPrinter, simGot, simSent;
        bool hungUp = false;
    };

    std::vector<Segment> segments_;
};

}  // namespace comdireta::chaos
