// TAfComPort above its back ends: numbering, the choice of a back end at the
// open, and what every kind of device shares (put-back bytes, the transmit
// queue, the pause around a discard, drain's clock, device loss).
#include "af_com_port.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "line_speed.h"
#include "network_address.h"
#include "network_port.h"
#include "port_back_end.h"
#include "port_texts.h"
#include "transmit_queue.h"
#ifdef _WIN32
#include "win32_device.h"
#else
#include "posix_device.h"
#endif

namespace comdireta {

namespace {

#ifdef _WIN32
using LocalDevice = Win32Device;
#else
using LocalDevice = PosixDevice;
#endif

// The header only forward-declares TransmitQueue and PortBackEnd, so it repeats their size and
// empty-handle value; a change to one side alone stops the build here.
static_assert(TAfComPort::kTransmitBufferSize == TransmitQueue::kSize);
static_assert(TAfComPort::kNoHandle == kNoPortHandle);

// The back end for `path`, chosen by its name, open.
std::unique_ptr<PortBackEnd> openBackEnd(const std::string& path, const std::string& name,
                                         TransmitQueue& transmit, StopRequest* stop) {
    // The name alone decides: a network address gets the TCP back end, and everything else goes to
    // the platform's local device. Only the network back end is given the transmit queue and the
    // stop request at construction.
    if (isNetworkDevice(path)) {
        return std::make_unique<NetworkPort>(path, name, transmit, stop);
    }
    return std::make_unique<LocalDevice>(path, name);
}

}  // namespace

TAfComPort::TAfComPort() : TAfComPort(portMapResolver()) {}

TAfComPort::TAfComPort(std::shared_ptr<const PortResolver> resolver)
    : resolver_(std::move(resolver)), transmit_(std::make_unique<TransmitQueue>()) {}

std::string TAfComPort::devicePath(int n) {
    // Asks the shared port map, so a resolver given to one instance has no effect here; device()
    // is the call that honours it.
    return portMapResolver()->deviceFor(n);
}

std::string TAfComPort::device() const {
    return device_.empty() ? resolver_->deviceFor(comNumber_) : device_;
}

std::string TAfComPort::portName() const {
    return device_.empty() ? "COM" + std::to_string(comNumber_) : device_;
}

TAfComPort::~TAfComPort() {
    ClosePort();
}

void TAfComPort::SelectPort(int n) {
    if (n == comNumber_) {
        return;
    }
    const bool wasOpen = isOpen();
    ClosePort();
    // The number changes between close and open, because device() and portName() read it during
    // the open. If that open throws, the port stays closed under the new number.
    comNumber_ = n;
    if (wasOpen) {
        OpenPort();
    }
}

// Calls into the back end or the queue that can throw DeviceGone go through here, so the caller
// sees a PortError and a closed port. The catch branch needs no return value because deviceLost
// never returns.
template <typename Call>
auto TAfComPort::onDevice(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const DeviceGone&) {
        deviceLost();
    }
}

void TAfComPort::OpenPort() {
    if (isOpen()) {
        return;
    }
    // A scope guard: its destructor reports false on every way out, including the throws below.
    struct Busy {
        const std::function<void(bool)>& hook;
        explicit Busy(const std::function<void(bool)>& h) : hook(h) {
            if (hook) {
                hook(true);
            }
        }
        ~Busy() {
            if (hook) {
                hook(false);
            }
        }
    } busy(busyHook_);
    // Held in a local until the sender thread runs. If start fails, the back end is destroyed on
    // the way out and handle_ still says closed.
    std::unique_ptr<PortBackEnd> opened =
        openBackEnd(device(), portName(), *transmit_, stopRequest_);
    try {
        transmit_->start(*opened);
    } catch (const std::system_error&) {
        throw PortError(port_texts::kThreadsFailed, {}, PortError::Kind::Setup);
    }
    backEnd_ = std::move(opened);
    handle_ = backEnd_->handle();
    baud_ = 9600;
    // Runs last, so that the hook already sees the new handle and an open port.
    if (openStateHook_) {
        openStateHook_();
    }
}

void TAfComPort::ClosePort() {
    if (!isOpen()) {
        return;
    }
    // The sender works on the back end, so it has to be stopped before the back end is destroyed.
    transmit_->stop();
    backEnd_.reset();
    handle_ = kNoHandle;
    putBack_.clear();
    if (openStateHook_) {
        openStateHook_();
    }
}

void TAfComPort::deviceLost() {
    const std::string name = portName();
    // Closing before the throw makes the loss a one-time report: handle_ is then kNoHandle, so the
    // next throwIfLost passes.
    ClosePort();
    throw PortError(port_texts::disconnected(name), {}, PortError::Kind::Lost);
}

void TAfComPort::throwIfLost() {
    if (isOpen() && transmit_->lost()) {
        deviceLost();
    }
}

void TAfComPort::unread(const std::string& bytes) {
    if (!isOpen() || bytes.empty()) {
        return;
    }
    // Goes in front of what is already held: with "CD" put back, unread("AB") makes the next read
    // begin "ABCD".
    putBack_.insert(0, bytes);
    if (putBackHook_) {
        putBackHook_();
    }
}

int TAfComPort::transmitFree() {
    return transmit_->free();
}

void TAfComPort::WriteText(const std::string& bytes) {
    throwIfLost();
    if (bytes.empty()) {
        return;
    }
    // There is no isOpen test here, unlike in the discards and reads: a write to a closed port
    // reaches the queue, which refuses it instead of dropping the bytes silently.
    onDevice([&] { transmit_->write(bytes); });
}

void TAfComPort::WriteByte(char byte) {
    WriteText(std::string(1, byte));
}

void TAfComPort::DiscardInput() {
    throwIfLost();
    if (!isOpen()) {
        return;
    }
    putBack_.clear();
    onDevice([&] { backEnd_->discardInput(); });
}

void TAfComPort::DiscardOutput() {
    throwIfLost();
    if (!isOpen()) {
        return;
    }
    onDevice([&] { transmit_->discard(); });
}

void TAfComPort::setBaudRate(int baud) {
    throwIfLost();
    if (!isOpen()) {
        return;
    }
    onDevice([&] { backEnd_->setBaudRate(baud); });
    // Reached only when the back end took the rate, so after a refusal drain still reckons with
    // the old speed.
    baud_ = baud;
}

int TAfComPort::ReceivedCount() {
    throwIfLost();
    if (!isOpen()) {
        return 0;
    }
    return static_cast<int>(putBack_.size() + onDevice([&] { return backEnd_->received(); }));
}

std::string TAfComPort::ReadAvailable() {
    throwIfLost();
    if (!isOpen()) {
        return {};
    }
    std::string out = std::exchange(putBack_, {});
    return out + onDevice([&] { return backEnd_->read(); });
}

bool TAfComPort::waitForInput(std::chrono::milliseconds timeout) {
    throwIfLost();
    if (!isOpen()) {
        return false;
    }
    if (!putBack_.empty()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return onDevice([&] { return backEnd_->waitForInput(deadline, stopRequest_); });
}

#ifdef _WIN32
TAfComPort::InputSignal TAfComPort::armInputSignal(NativeHandle& event) {
    // Cleared first, so that a return without arming, or a throw, leaves the caller no stale
    // event.
    event = kNoHandle;
    throwIfLost();
    if (!isOpen()) {
        return InputSignal::None;
    }
    if (!putBack_.empty()) {
        return InputSignal::Waiting;
    }
    switch (onDevice([&] { return backEnd_->armInputSignal(event); })) {
        case PortBackEnd::Signal::Waiting:
            return InputSignal::Waiting;
        case PortBackEnd::Signal::Armed:
            return InputSignal::Armed;
        case PortBackEnd::Signal::None:
            break;
    }
    return InputSignal::None;
}
#endif

bool TAfComPort::drain(std::chrono::milliseconds timeout) {
    throwIfLost();
    if (!isOpen()) {
        return true;
    }
    // One deadline covers both stages; time spent emptying the transmit buffer is taken from the
    // wait for the driver's queue.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!transmit_->awaitEmpty(deadline)) {
        return false;
    }
    // The sender may have found the device gone during the wait, and an empty buffer would then
    // not mean that the bytes left.
    throwIfLost();
    // The driver's own queue: wait the time its bytes take on the line.
    const auto byteTime = byteTimeAt(baud_);
    for (;;) {
        const long queued = backEnd_->queued();
        if (queued <= 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Sleeps for the estimated line time, then asks again, since the count is what decides. At
        // 9600 baud a byte of 11 bits takes about 1.15 ms, so 96 queued bytes need about 110 ms;
        // with 50 ms left, the sleep is cut to 50.
        const auto wait =
            std::min<std::chrono::steady_clock::duration>(byteTime * queued, deadline - now);
        std::this_thread::sleep_for(wait);
    }
}

}  // namespace comdireta
