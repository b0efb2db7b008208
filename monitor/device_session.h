// One device the monitor reads: the printer's in the relay, each line of the
// Y cable in --tap. Opened once at the start, where a failure ends the
// monitor before anything else is made; lost at any call on its port; with
// --reconnect tried again every 500 ms until it is back.
//
// A loss is only marked here: the event loop (event_loop.h) deals with it
// once the round's reads are traced, so that the bytes read before it come
// ahead of its hangup record.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "af_com_port.h"
#include "exchange_tracker.h"
#include "monitor_output.h"

namespace comdireta::monitor {

// How often a lost device is tried with --reconnect.
inline constexpr std::chrono::milliseconds kRetryEvery{500};

class DeviceSession {
public:
    // The device at `path`, else the device of port `port`. `direction`: whose
    // bytes it carries, for its hangup record.
    DeviceSession(std::string path, int port, trace::Direction direction);

    TAfComPort& port() { return port_; }
    trace::Direction direction() const { return direction_; }

    // At the start: false, with the reason on standard error, when the device
    // cannot be had.
    bool open();

    // A call on the port threw on device loss (the port has closed itself).
    void lose(const PortError& e) { lost_ = e.what(); }
    bool isLost() const { return lost_.has_value(); }
    // The loss marked by lose(), once; the port's text.
    std::optional<std::string> takeLoss();

    // --reconnect after a loss: the device is tried from now on.
    void retryFrom(Clock::time_point now);
    // When the next try is due; nullopt while the device is open.
    std::optional<Clock::time_point> retryAt() const { return retryAt_; }
    // A try when one is due; the record that the device is back when it is,
    // and then true.
    bool retryIfDue(Clock::time_point now, MonitorOutput& output);

private:
    TAfComPort port_;
    std::string path_;
    int number_;
    trace::Direction direction_;
    std::optional<std::string> lost_;
    std::optional<Clock::time_point> retryAt_;
};

// A device that cannot be opened, on standard error: a device given by its
// path in plain words (openFailureText), a numbered port in the port's own
// text and the device behind it (portFailureText); the system's reason with
// either, as a script wants both.
void reportOpenFailure(const PortError& e, const std::string& device, int port);

}  // namespace comdireta::monitor
