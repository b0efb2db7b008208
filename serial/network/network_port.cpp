#include "network_port.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#endif

#include <algorithm>
#include <utility>

#include "port_operations.h"
#include "port_texts.h"
#include "transmit_queue.h"

namespace comdireta {

namespace {

using namespace std::chrono_literals;

// How often a sender held up by a full socket looks whether it is to stop
// or pause: a socket has no descriptor to wake it by on Windows.
constexpr auto kSenderLookUp = 20ms;

}  // namespace

NetworkPort::NetworkPort(const std::string& device, const std::string& name,
                         TransmitQueue& transmit, StopRequest* stop)
    : line_(NetworkLine::open(device, name, stop)), transmit_(transmit) {
#ifdef _WIN32
    inputEvent_ = WSACreateEvent();
    if (inputEvent_ == WSA_INVALID_EVENT) {
        inputEvent_ = nullptr;
        throw PortError(port_texts::kThreadsFailed, {}, PortError::Kind::Setup);
    }
#endif
}

NetworkPort::~NetworkPort() {
#ifdef _WIN32
    WSAEventSelect(static_cast<SOCKET>(line_->socket()), nullptr, 0);
    WSACloseEvent(inputEvent_);
#endif
}

PortHandle NetworkPort::handle() const {
#ifdef _WIN32
    return reinterpret_cast<PortHandle>(line_->socket());
#else
    return line_->socket();
#endif
}

void NetworkPort::takeFromNetwork() {
    std::string replies;
    const bool open = line_->receive(replies);
    if (!replies.empty()) {
        transmit_.put(replies);
    }
    if (!open) {
        throw DeviceGone{};  // what came before the end is lost with it, as on a local port
    }
}

std::size_t NetworkPort::writeNow(std::string_view wire) {
    const net::Transfer put = line_->send(wire);
    if (put.status == net::Transfer::Status::Failed) {
        throw DeviceGone{};
    }
    return put.status == net::Transfer::Status::Moved ? put.count : 0;
}

bool NetworkPort::writeFromSender(std::string_view bytes, const std::function<bool()>&,
                                  std::size_t& sent) {
    const net::Transfer put = line_->send(bytes);
    sent = 0;
    switch (put.status) {
        case net::Transfer::Status::Moved:
            sent = put.count;
            return true;
        case net::Transfer::Status::WouldBlock:
            line_->waitWritable(kSenderLookUp);
            return true;
        case net::Transfer::Status::Ended:
        case net::Transfer::Status::Failed:
            break;
    }
    return false;
}

void NetworkPort::discardInput() {
    takeFromNetwork();
    line_->dropData();
    if (const std::string purge = line_->purgeRequest(rfc2217::Purge::ReceiveBuffer);
        !purge.empty()) {
        transmit_.put(purge);
    }
}

std::string NetworkPort::discardOutput(const std::string& unsent) {
    // The commands owed to the server stay, and so does the end of a
    // doubled byte or command already half sent; the server is asked to
    // drop what it holds for its device.
    return line_->withoutData(unsent) + line_->purgeRequest(rfc2217::Purge::TransmitBuffer);
}

std::size_t NetworkPort::received() {
    takeFromNetwork();
    return line_->dataWaiting();
}

std::string NetworkPort::read() {
    takeFromNetwork();
    return line_->takeData();
}

bool NetworkPort::waitForInput(std::chrono::steady_clock::time_point deadline, StopRequest* stop) {
    if (line_->dataWaiting() > 0) {
        return true;
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Readable may mean commands only (a notification from the server).
        switch (line_->waitReadable(std::max(left, 0ms), stop)) {
            case net::Wait::Ready:
                takeFromNetwork();
                if (line_->dataWaiting() > 0) {
                    return true;
                }
                break;
            case net::Wait::Stopped:
                return false;
            case net::Wait::TimedOut:
                break;
        }
        if (left.count() <= 0) {
            return false;
        }
    }
}

void NetworkPort::setBaudRate(int baud) {
    auto refused = [](std::string reason) {
        throw PortError(port_texts::kSettingsRefused, std::move(reason), PortError::Kind::Other);
    };
    if (!line_->carriesSettings()) {
        refused(
            "a raw TCP connection (socket://) carries no line settings; the server's own "
            "setting stays");
    }
    if (baud <= 0) {
        refused("no such rate: " + std::to_string(baud));
    }
    // Behind whatever data is queued, so that the bytes before it leave at
    // the old speed, as on a local port.
    transmit_.put(line_->speedRequest(static_cast<unsigned long>(baud)));
    const auto deadline = std::chrono::steady_clock::now() + NetworkLine::kSetUpBound;
    for (;;) {
        if (const auto settled = line_->speedSettled()) {
            if (!settled->empty()) {
                refused(*settled);
            }
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            refused(line_->speedNotConfirmed());
        }
        // Data read meanwhile stays with the line for the next read; a
        // connection that ends here is the device lost, the line with it.
        if (line_->waitReadable(left, nullptr) == net::Wait::Ready) {
            takeFromNetwork();
        }
    }
}

#ifdef _WIN32
// A window's event loop cannot wait on a socket: WSAEventSelect sets an
// event when data or the connection's end arrives. Selected anew at each
// arming, after what waits was taken, so that a byte that came before it
// still sets it.
PortBackEnd::Signal NetworkPort::armInputSignal(PortHandle& event) {
    takeFromNetwork();
    if (line_->dataWaiting() > 0) {
        return Signal::Waiting;
    }
    WSAResetEvent(inputEvent_);
    if (WSAEventSelect(static_cast<SOCKET>(line_->socket()), inputEvent_, FD_READ | FD_CLOSE) !=
        0) {
        throw DeviceGone{};
    }
    takeFromNetwork();
    if (line_->dataWaiting() > 0) {
        return Signal::Waiting;
    }
    event = inputEvent_;
    return Signal::Armed;
}
#endif

}  // namespace comdireta
