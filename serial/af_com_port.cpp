// The parts of TAfComPort that are the same on every platform: numbering,
// the open and close around the device's own work, device loss, put-back.
#include "af_com_port.h"

#include <algorithm>
#include <thread>

#include "line_timing.h"
#include "network_address.h"
#include "network_line.h"
#include "port_text.h"

namespace comdireta {

TAfComPort::TAfComPort() : TAfComPort(portMapResolver()) {}

TAfComPort::TAfComPort(std::shared_ptr<const PortResolver> resolver)
    : resolver_(std::move(resolver)) {}

std::string TAfComPort::devicePath(int n) {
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
    comNumber_ = n;
    if (wasOpen) {
        OpenPort();
    }
}

void TAfComPort::OpenPort() {
    if (isOpen()) {
        return;
    }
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
    if (const std::string path = device(); isNetworkDevice(path)) {
        openNetwork(path);
    } else {
        openDevice(path);
    }
    if (openStateHook_) {
        openStateHook_();
    }
}

void TAfComPort::ClosePort() {
    if (!isOpen()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        buffer_.clear();
    }
    wake_.notify_all();
    wakeSender();
    if (sender_.joinable()) {
        sender_.join();
    }
    if (net_) {
        closeNetwork();
    } else {
        closeDevice();
    }
    putBack_.clear();
    lost_ = false;
    if (openStateHook_) {
        openStateHook_();
    }
}

void TAfComPort::deviceLost() {
    const std::string name = portName();
    ClosePort();
    throw PortError(portText("Device %s was disconnected", name), {}, PortError::Kind::Lost);
}

void TAfComPort::throwIfLost() {
    if (isOpen() && lost_) {
        deviceLost();
    }
}

void TAfComPort::unread(const std::string& bytes) {
    if (!isOpen() || bytes.empty()) {
        return;
    }
    putBack_.insert(0, bytes);
    if (putBackHook_) {
        putBackHook_();
    }
}

bool TAfComPort::awaitBytesToSend(std::unique_lock<std::mutex>& lock, std::string& pending) {
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pauseAsked_ || !buffer_.empty(); });
        if (stop_) {
            return false;
        }
        if (!pauseAsked_) {
            pending = buffer_;
            return true;
        }
        paused_ = true;
        stateSeen_.notify_all();
        wake_.wait(lock, [this] { return stop_ || !pauseAsked_; });
        paused_ = false;
    }
}

void TAfComPort::takenFromBuffer(std::size_t sent) {
    // Bytes queued meanwhile went to the end; ClosePort may have emptied it
    // (erase clamps).
    buffer_.erase(0, sent);
    if (buffer_.empty()) {
        stateSeen_.notify_all();
    }
}

void TAfComPort::senderLost(std::unique_lock<std::mutex>& lock) {
    senderFailed_ = true;
    lost_ = true;
    buffer_.clear();
    stateSeen_.notify_all();
    wake_.wait(lock, [this] { return stop_; });
}

int TAfComPort::transmitFree() {
    std::lock_guard lock(mutex_);
    // Commands owed to a network line's server may overfill it a little.
    return isOpen() ? std::max(kTransmitBufferSize - static_cast<int>(buffer_.size()), 0) : 0;
}

void TAfComPort::WriteByte(char byte) {
    WriteText(std::string(1, byte));
}

bool TAfComPort::drain(std::chrono::milliseconds timeout) {
    throwIfLost();
    if (!isOpen()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock lock(mutex_);
        if (!stateSeen_.wait_until(lock, deadline,
                                   [this] { return buffer_.empty() || senderFailed_; })) {
            return false;
        }
    }
    throwIfLost();
    // The driver's own queue: wait the time its bytes take on the line.
    for (;;) {
        const long queued = net_ ? net_->unsent() : queuedInDriver();
        if (queued <= 0) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto wait =
            std::min<std::chrono::steady_clock::duration>(kByteTime * queued, deadline - now);
        std::this_thread::sleep_for(wait);
    }
}

}  // namespace comdireta
