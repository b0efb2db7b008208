// The connection behind a port whose device is a network address
// (network_address.h): TCP to a serial device server, raw or Telnet with the
// Com Port Control option (RFC 2217). TAfComPort holds one while such a port
// is open and moves the bytes through it with the same transmit buffer and
// sender thread as for a local device (network_port.h).
//
// Threads: open, receive and the data calls belong to the port's caller's
// thread; send, waitWritable and unsent may also be called by the sender
// thread; sent and withoutData only with the port's lock held.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "com_port_option.h"
#include "network_address.h"
#include "socket_io.h"
#include "telnet_codec.h"

namespace comdireta {

class NetworkLine {
public:
    // Nothing that opens a port waits longer than these.
    static constexpr std::chrono::milliseconds kResolveBound{3000};
    static constexpr std::chrono::milliseconds kConnectBound{3000};
    // RFC 2217: from the connection to the last setting confirmed.
    static constexpr std::chrono::milliseconds kSetUpBound{3000};
    // Raw TCP: how long a new connection is watched for the server closing
    // it at once, as it does to a second client (ser2net: within a few ms).
    static constexpr std::chrono::milliseconds kRefusalWait{250};

    // Connects to `device` and, over RFC 2217, negotiates the options and
    // sets the line (com_port_option.h); what came meanwhile is dropped, as
    // a local port flushes its input at open. A `stop` request (may be
    // null) made meanwhile ends the open at once (kind Stopped). Throws
    // PortError with `name` in its text, as opening a local device does:
    //   "Invalid port number (<name>)"       not an address, a name that does
    //                                        not resolve, nothing listening,
    //                                        no answer in time
    //   "Can't open device <name>"           the server closed the connection
    //                                        at once (it serves another
    //                                        client; its device failed); its
    //                                        words, if any, as the reason
    //   "Error setting parameters from DCB"  RFC 2217: an option or a setting
    //                                        refused, or answered with another
    //                                        value (kind LineRefused); not
    //                                        answered in time (kind NoAnswer)
    static std::unique_ptr<NetworkLine> open(const std::string& device, const std::string& name,
                                             StopRequest* stop = nullptr);

    ~NetworkLine();
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    net::Socket socket() const { return socket_; }

    // Takes what the connection holds now, never waiting: data is kept for
    // takeData; commands are handled, and the answers owed to the server
    // appended to `replies`, to go out behind the bytes already queued.
    // False when the connection has ended (closed by the server, or broken).
    bool receive(std::string& replies);

    std::size_t dataWaiting() const { return data_.size(); }
    std::string takeData();
    void dropData() { data_.clear(); }

    // Data bytes as they go on the wire: 0xFF doubled over Telnet.
    std::string wireFor(std::string_view data) const;
    // PURGE-DATA over RFC 2217; nothing on a raw line, which has no way to ask.
    std::string purgeRequest(rfc2217::Purge which) const;

    // These wire bytes went to the socket; what is left of `unsent` wire
    // bytes once their data is thrown away (telnet::withoutData).
    void sent(std::string_view wire);
    std::string withoutData(std::string_view unsent) const;

    net::Transfer send(std::string_view wire) const { return net::sendSome(socket_, wire); }
    net::Wait waitReadable(std::chrono::milliseconds timeout, StopRequest* stop) const {
        return net::waitReadable(socket_, timeout, stop);
    }
    bool waitWritable(std::chrono::milliseconds timeout) const {
        return net::waitWritable(socket_, timeout);
    }
    long unsent() const { return net::unsentBytes(socket_); }

    // RFC 2217 only: the request that sets the line's speed at the server;
    // from here on the server's answer to it is looked for in what receive
    // takes, until speedSettled says how it ended.
    std::string speedRequest(unsigned long baud);
    // Whether the server has answered the last speedRequest: nullopt while
    // it has not; otherwise empty when it set that speed, and when it set
    // another, the reason ("the server set the baud rate to 19200, not
    // 57600"). The look-out ends with an answer.
    std::optional<std::string> speedSettled();
    // Ends the look-out without an answer; the reason, for an error, names
    // what was not confirmed and the bound.
    std::string speedNotConfirmed();

    bool carriesSettings() const { return telnet(); }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    NetworkLine(net::Socket socket, NetworkAddress::Protocol protocol);
    bool telnet() const { return protocol_ == NetworkAddress::Protocol::Rfc2217; }
    void take(std::string_view wire, std::string& replies);
    void setUp(const std::string& name, StopRequest* stop);
    void awaitRefusal(const std::string& name, StopRequest* stop);
    void sendWithin(std::string_view wire, Deadline deadline, const std::string& name);
    // Waits for the server's next bytes and takes them; `late` gives the
    // reason of the error when nothing came in time.
    void awaitServer(Deadline deadline, const std::string& name, StopRequest* stop,
                     const std::function<std::string()>& late);
    // What the server said before it closed the connection, for a reason.
    std::string closingWords() const;

    net::Socket socket_;
    NetworkAddress::Protocol protocol_;
    std::string data_;
    net::Transfer ended_;
    telnet::Decoder decoder_;
    telnet::Decoder sentDecoder_;  // where our own stream stands
    telnet::Negotiation negotiation_;
    std::unique_ptr<rfc2217::SettingsCheck> check_;  // while the line is being set
    bool heard_ = false;                             // the server has said anything at all
    // Set: the purge of the server's buffers at open is asked for and not yet
    // answered; what comes before its answer was there before the open.
    bool awaitingPurge_ = false;
};

}  // namespace comdireta
