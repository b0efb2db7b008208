// A network line as a port's back end (network_line.h): raw TCP or RFC
// 2217, the same on every platform. What goes through the port's transmit
// queue is wire bytes: over Telnet, data with 0xFF doubled, and the answers
// owed to the server, so that a command never lands inside a doubled byte.
#pragma once

#include <memory>
#include <string>

#include "network_line.h"
#include "port_back_end.h"

namespace comdireta {

class StopRequest;
class TransmitQueue;

class NetworkPort final : public PortBackEnd {
public:
    // Connects and sets the line up (NetworkLine::open); `transmit` carries
    // what the line owes its server, and must outlive this.
    NetworkPort(const std::string& device, const std::string& name, TransmitQueue& transmit,
                StopRequest* stop);
    ~NetworkPort() override;

    PortHandle handle() const override;
    std::size_t received() override;
    std::string read() override;
    bool waitForInput(std::chrono::steady_clock::time_point deadline, StopRequest* stop) override;
    void discardInput() override;
    std::string wireFor(std::string_view data) const override { return line_->wireFor(data); }
    long queued() override { return line_->unsent(); }
    std::size_t writeNow(std::string_view bytes) override;
    bool writeFromSender(std::string_view bytes, const std::function<bool()>& cutShort,
                         std::size_t& sent) override;
    void wentOut(std::string_view wire) override { line_->sent(wire); }
    std::string discardOutput(const std::string& unsent) override;
    void setBaudRate(int baud) override;
#ifdef _WIN32
    Signal armInputSignal(PortHandle& event) override;
#endif

private:
    // Takes what the connection holds; its end is the device gone.
    void takeFromNetwork();

    std::unique_ptr<NetworkLine> line_;
    TransmitQueue& transmit_;
#ifdef _WIN32
    void* inputEvent_ = nullptr;  // WSAEventSelect's: set by input or the end
#endif
};

}  // namespace comdireta
