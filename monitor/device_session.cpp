/*
 * Keeps one device's port together with its loss and retry state. A loss is marked once and taken
 * once; after it, retryFrom() sets the time of the next try, and retryIfDue() either reopens the
 * port and clears that time or moves it on.
 */
#include "device_session.h"

#include <cstdio>
#include <utility>

#include "open_failure_text.h"
#include "port_failure_text.h"

namespace comdireta::monitor {

DeviceSession::DeviceSession(std::string path, int port, trace::Direction direction)
    : path_(std::move(path)), number_(port), direction_(direction) {
    if (path_.empty()) {
        port_.SelectPort(port);
    } else {
        port_.useDevice(path_);
    }
}

bool DeviceSession::open() {
    try {
        port_.OpenPort();
        return true;
    } catch (const PortError& e) {
        reportOpenFailure(e, path_, number_);
        return false;
    }
}

std::optional<std::string> DeviceSession::takeLoss() {
    // Clears the mark while reading it, so one loss is not dealt with again in the next round.
    return std::exchange(lost_, std::nullopt);
}

void DeviceSession::retryFrom(Clock::time_point now) {
    retryAt_ = now + kRetryEvery;
}

bool DeviceSession::retryIfDue(Clock::time_point now, MonitorOutput& output) {
    if (!retryAt_ || now < *retryAt_) {
        return false;
    }
    try {
        port_.OpenPort();
        retryAt_.reset();
        output.write(
            now,
            trace::byteRecord(trace::Direction::Remark, "open", {}, port_.portName() + " is back"),
            true);
        return true;
    } catch (const PortError&) {
        // Counts from this try, not from the time it was due: due at 1000 ms but made at 1200 ms,
        // the next is due at 1700 ms. A failed try writes no record.
        retryFrom(now);
        return false;
    }
}

void reportOpenFailure(const PortError& e, const std::string& device, int port) {
    const std::string text = device.empty() ? portFailureText(e, port) : openFailureText(e, device);
    std::fprintf(stderr, "comdireta-monitor: %s\n", text.c_str());
}

}  // namespace comdireta::monitor
