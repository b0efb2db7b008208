/*
 * Puts the project's serial port behind the PrinterLine interface. The constructor settles which
 * device the port stands for, open() opens it, and from then on watch, read, write and untaken
 * turn a PortError into a status or a count, so that the exception does not leave them. A loss met
 * while watch() arms the input signal is parked in lost_, and the next read() reports it.
 */
#include "device_line.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "open_failure_text.h"
#include "port_failure_text.h"

namespace comdireta::sim {

std::optional<int> portNumberOf(std::string_view device) {
    if (device.size() != 4) {
        return std::nullopt;
    }
    const auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    // "com3" gives 3; "COM5" and "COM10" give nothing, so the port gets them as device names.
    if (upper(device[0]) != 'C' || upper(device[1]) != 'O' || upper(device[2]) != 'M' ||
        device[3] < '1' || device[3] > '4') {
        return std::nullopt;
    }
    return device[3] - '0';
}

// number_ is computed from device_, not from the moved-from argument, which relies on device_
// being declared first.
DeviceLine::DeviceLine(std::string device)
    : device_(std::move(device)), number_(portNumberOf(device_)) {
    if (number_) {
        port_.SelectPort(*number_);
    } else {
        port_.useDevice(device_);
    }
}

void DeviceLine::open() {
    // A loss left over from an earlier opening would otherwise be the first thing read() reports.
    lost_.reset();
    port_.OpenPort();
}

std::string DeviceLine::where() const {
    return device_;
}

std::string DeviceLine::openFailure(const PortError& error) const {
    return number_ ? portFailureText(error, *number_) : openFailureText(error, device_);
}

PrinterLine::Watch DeviceLine::watch() {
#ifdef _WIN32
    if (!port_.isOpen()) {
        // With a loss parked, the closed port still asks for a read, since only read() can hand
        // the loss on.
        return {kNone, lost_.has_value()};
    }
    try {
        Handle event = kNone;
        switch (port_.armInputSignal(event)) {
            case TAfComPort::InputSignal::Waiting:
                return {kNone, true};
            case TAfComPort::InputSignal::Armed:
                return {event};
            case TAfComPort::InputSignal::None:
                break;
        }
        return {kNone, false, true};
    } catch (const PortError& e) {
        lost_ = e;
        return {kNone, true};
    }
#else
    return {port_.isOpen() ? port_.handle() : kNone};
#endif
}

PrinterLine::Read DeviceLine::read() {
    if (lost_) {
        // Emptying lost_ as it is taken means one loss is told once.
        const PortError e = *std::exchange(lost_, std::nullopt);
        return {e.kind() == PortError::Kind::Lost ? Read::Status::Lost : Read::Status::Failed,
                {},
                e.what()};
    }
    try {
        Read read{Read::Status::Bytes, port_.ReadAvailable(), {}};
        if (read.bytes.empty()) {
            read.status = Read::Status::Nothing;
        }
        return read;
    } catch (const PortError& e) {
        return {e.kind() == PortError::Kind::Lost ? Read::Status::Lost : Read::Status::Failed,
                {},
                e.what()};
    }
}

PrinterLine::Written DeviceLine::write(std::string_view bytes) {
    try {
        // The port queues what its driver does not take at once; what its
        // buffer cannot hold waits here, as on a full device.
        const std::size_t room = static_cast<std::size_t>(std::max(port_.transmitFree(), 0));
        // With room for 10 of 16 bytes, 10 are queued and counted, and the writer offers the other
        // 6 again later.
        const std::string_view now = bytes.substr(0, room);
        port_.WriteText(std::string(now));
        return {Written::Status::Moved, now.size(), {}};
    } catch (const PortError& e) {
        return {e.kind() == PortError::Kind::Lost ? Written::Status::Lost : Written::Status::Failed,
                0, e.what()};
    }
}

std::optional<std::size_t> DeviceLine::untaken() {
    // The 1 means only that something is left, while 0 lets the writer's wait before a hang-up
    // end.
    try {
        // The port tells whether all went out, not how much is left.
        return port_.drain(std::chrono::milliseconds(0)) ? 0 : 1;
    } catch (const PortError&) {
        return 0;  // gone with the device: nothing more will be taken
    }
}

}  // namespace comdireta::sim
