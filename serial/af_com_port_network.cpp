// TAfComPort on a network line (network_line.h), the same on every platform:
// the contract of af_com_port.h over a TCP connection. The transmit buffer
// and the sender thread are the local ports' own; what goes through them is
// wire bytes (over Telnet, data with 0xFF doubled, and the commands owed to
// the server), so that a command never lands inside a doubled byte.
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "af_com_port.h"
#include "network_line.h"
#include "port_text.h"

namespace comdireta {

namespace {

using namespace std::chrono_literals;

constexpr auto kPauseAnswerTimeout = 2s;
// How often a sender held up by a full socket looks whether it is to stop
// or pause: a socket has no descriptor to wake it by on Windows.
constexpr auto kSenderLookUp = 20ms;

TAfComPort::NativeHandle nativeHandle(net::Socket socket) {
#ifdef _WIN32
    return reinterpret_cast<TAfComPort::NativeHandle>(socket);
#else
    return socket;
#endif
}

}  // namespace

void TAfComPort::openNetwork(const std::string& device) {
    net_ = NetworkLine::open(device, portName());
    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        stop_ = pauseAsked_ = paused_ = senderFailed_ = false;
    }
    lost_ = false;
    try {
        sender_ = std::thread(&TAfComPort::networkSenderLoop, this);
    } catch (const std::system_error&) {
        net_.reset();
        throw PortError("Error creating threads");
    }
    handle_ = nativeHandle(net_->socket());
}

void TAfComPort::closeNetwork() {
    net_.reset();
    handle_ = kNoHandle;
}

void TAfComPort::takeFromNetwork() {
    std::string replies;
    const bool open = net_->receive(replies);
    if (!replies.empty()) {
        sendToNetwork(replies);
    }
    if (!open) {
        deviceLost();  // what came before the end is lost with it, as on a local port
    }
}

void TAfComPort::sendToNetwork(const std::string& wire) {
    std::unique_lock lock(mutex_);
    if (!buffer_.empty() || pauseAsked_) {
        buffer_ += wire;
        lock.unlock();
        wake_.notify_all();
        return;
    }
    // Nothing queued before them: straight to the socket, which takes
    // whatever does not fit into the buffer.
    const net::Transfer put = net_->send(wire);
    if (put.status == net::Transfer::Status::Failed) {
        lock.unlock();
        deviceLost();
    }
    const std::size_t taken = put.status == net::Transfer::Status::Moved ? put.count : 0;
    net_->sent(std::string_view(wire).substr(0, taken));
    if (taken == wire.size()) {
        return;
    }
    buffer_.append(wire, taken);
    lock.unlock();
    wake_.notify_all();
}

void TAfComPort::networkWriteText(const std::string& bytes) {
    throwIfLost();
    if (bytes.empty()) {
        return;
    }
    const std::string wire = net_->wireFor(bytes);
    {
        std::lock_guard lock(mutex_);
        const int free = std::max(kTransmitBufferSize - static_cast<int>(buffer_.size()), 0);
        if (static_cast<int>(wire.size()) > free) {
            char text[128];
            std::snprintf(text, sizeof text, "Write data error [requested: %d, free: %d]",
                          static_cast<int>(wire.size()), free);
            throw PortError(std::string(text) + " - " + kName + " ");
        }
    }
    sendToNetwork(wire);
}

void TAfComPort::networkDiscardInput() {
    throwIfLost();
    putBack_.clear();
    takeFromNetwork();
    net_->dropData();
    if (const std::string purge = net_->purgeRequest(rfc2217::Purge::ReceiveBuffer);
        !purge.empty()) {
        sendToNetwork(purge);
    }
}

void TAfComPort::networkDiscardOutput() {
    throwIfLost();
    std::unique_lock lock(mutex_);
    if (buffer_.empty() && net_->unsent() <= 0) {
        // Nothing of ours waits to leave; the server may still hold bytes
        // it has not written to its device (the answer to the printer's
        // last reply, say), and those are no longer ours to drop.
        return;
    }
    pauseAsked_ = true;
    lock.unlock();
    wake_.notify_all();
    lock.lock();
    if (stateSeen_.wait_for(lock, kPauseAnswerTimeout,
                            [this] { return paused_ || senderFailed_; })) {
        // The commands owed to the server stay, and so does the end of a
        // doubled byte or command already half sent.
        buffer_ = net_->withoutData(buffer_) + net_->purgeRequest(rfc2217::Purge::TransmitBuffer);
    }
    pauseAsked_ = false;
    lock.unlock();
    wake_.notify_all();
}

int TAfComPort::networkReceivedCount() {
    throwIfLost();
    takeFromNetwork();
    return static_cast<int>(putBack_.size() + net_->dataWaiting());
}

std::string TAfComPort::networkReadAvailable() {
    throwIfLost();
    std::string out = std::exchange(putBack_, {});
    takeFromNetwork();
    return out + net_->takeData();
}

bool TAfComPort::networkWaitForInput(std::chrono::milliseconds timeout) {
    throwIfLost();
    if (!putBack_.empty() || net_->dataWaiting() > 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Readable may mean commands only (a notification from the server).
        if (net_->waitReadable(std::max(left, 0ms))) {
            takeFromNetwork();
            if (net_->dataWaiting() > 0) {
                return true;
            }
        }
        if (left.count() <= 0) {
            return false;
        }
    }
}

void TAfComPort::networkSetBaudRate(int baud) {
    throwIfLost();
    auto refused = [](std::string reason) {
        throw PortError("Error setting parameters from DCB", std::move(reason),
                        PortError::Kind::Other);
    };
    if (!net_->carriesSettings()) {
        refused(
            "a raw TCP connection (socket://) carries no line settings; the server's own "
            "setting stays");
    }
    if (baud <= 0) {
        refused("no such rate: " + std::to_string(baud));
    }
    // Behind whatever data is queued, so that the bytes before it leave at
    // the old speed, as on a local port.
    sendToNetwork(net_->speedRequest(static_cast<unsigned long>(baud)));
    const auto deadline = std::chrono::steady_clock::now() + NetworkLine::kSetUpBound;
    for (;;) {
        if (const auto settled = net_->speedSettled()) {
            if (!settled->empty()) {
                refused(*settled);
            }
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            refused(net_->speedNotConfirmed());
        }
        // Data read meanwhile stays with the line for the next read; a
        // connection that ends here is the device lost, the line with it.
        if (net_->waitReadable(left)) {
            takeFromNetwork();
        }
    }
}

// Moves queued wire bytes to the socket. Like the local senders it never
// holds the lock across a system call.
void TAfComPort::networkSenderLoop() {
    std::unique_lock lock(mutex_);
    std::string pending;
    while (awaitBytesToSend(lock, pending)) {
        lock.unlock();
        const net::Transfer put = net_->send(pending);
        if (put.status == net::Transfer::Status::WouldBlock) {
            net_->waitWritable(kSenderLookUp);
        }
        lock.lock();
        if (put.status == net::Transfer::Status::Moved) {
            net_->sent(std::string_view(pending).substr(0, put.count));
            takenFromBuffer(put.count);
        } else if (put.status != net::Transfer::Status::WouldBlock) {
            senderLost(lock);
            return;
        }
    }
}

}  // namespace comdireta
