// What a port needs of one kind of device: a local POSIX device
// (posix_device.h), a local Win32 device (win32_device.h), a network line
// (network_port.h). TAfComPort opens one at each open, chosen by the
// device's name, and keeps everything the kinds share above them: the put
// back bytes, the transmit queue and its sender thread (transmit_queue.h),
// the pause around a discard, the texts, and the rule that a device lost is
// said once and closes the port.
//
// A back end is open from its construction to its destruction (the close).
// Its calls come from the port's caller's thread, except the two marked for
// the sender thread. Any call may find the device gone: it then throws
// DeviceGone, which the port turns into the one "disconnected" error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace comdireta {

class StopRequest;

// A back end saw its device go away (a read of nothing, a hang-up, a
// connection closed).
struct DeviceGone {};

#ifdef _WIN32
using PortHandle = void*;
inline constexpr PortHandle kNoPortHandle = nullptr;
#else
using PortHandle = int;
inline constexpr PortHandle kNoPortHandle = -1;
#endif

class PortBackEnd {
public:
    virtual ~PortBackEnd() = default;

    // What an event loop can wait on (see TAfComPort::NativeHandle).
    virtual PortHandle handle() const = 0;

    // Input, never waiting: what the device holds now, and all of it taken.
    virtual std::size_t received() = 0;
    virtual std::string read() = 0;
    // Until input waits, `deadline` passes, or `stop` (may be null) is made.
    virtual bool waitForInput(std::chrono::steady_clock::time_point deadline,
                              StopRequest* stop) = 0;
    virtual void discardInput() = 0;

    // Output. Bytes as they go to the device: a network line's wire form
    // (Telnet doubles 0xFF).
    virtual std::string wireFor(std::string_view data) const { return std::string(data); }
    // What the device holds and has not yet sent; 0 or less when it holds
    // nothing or cannot say.
    virtual long queued() = 0;
    // With the transmit queue's lock held and nothing queued before them:
    // how many of `bytes` the device took at once; 0 where bytes always go
    // through the sender.
    virtual std::size_t writeNow(std::string_view bytes) = 0;
    // Sender thread: writes some of `bytes`, waiting for room in the device
    // until it has some, wakeSender is called, or `cutShort` says the sender
    // is wanted (to stop or pause). False when the device failed.
    virtual bool writeFromSender(std::string_view bytes, const std::function<bool()>& cutShort,
                                 std::size_t& sent) = 0;
    // Sender thread or caller's, with the queue's lock held: these bytes
    // went to the device.
    virtual void wentOut(std::string_view) {}
    // Ends a wait of writeFromSender. Any thread.
    virtual void wakeSender() {}
    // With the sender paused: drops what the device holds to send; returns
    // what of the still `unsent` bytes must stay queued (a network line's
    // commands owed to its server).
    virtual std::string discardOutput(const std::string& unsent) = 0;

    // Sets the line's speed; throws PortError (kind Other) when refused, the
    // line as it was.
    virtual void setBaudRate(int baud) = 0;

#ifdef _WIN32
    // See TAfComPort::armInputSignal: Waiting when input waits already,
    // Armed with `event` set to what to watch, None when the device has
    // nothing to sleep on.
    enum class Signal { Waiting, Armed, None };
    virtual Signal armInputSignal(PortHandle& event) = 0;
#endif
};

}  // namespace comdireta
