// The printer as a serial device server (--listen): a program reaches it
// over TCP as it reaches a printer behind a device server, raw
// (socket://HOST:PORT: the bytes and nothing else) or with Telnet and the
// Com Port Control option (rfc2217://HOST:PORT, RFC 2217).
//
// One client at a time, as a device server serves its one serial line: a
// client that comes while another is served is accepted and closed at once
// (as ser2net does; over Telnet after the options are offered, so that the
// client sees a server and not a dead port). When the client goes, the line
// is free for the next, whose printer starts afresh.
//
// Over RFC 2217 every setting the client asks for is taken and answered
// (com_port_server.h) and the line's pace follows its speed and framing; a
// purge is passed to the session as an event; 0xFF is doubled both ways.
// Built on the portable sockets (socket_io.h), and on Windows on Winsock's
// events for the session's wait.
#pragma once

#include <optional>
#include <string>

#include "com_port_server.h"
#include "network_address.h"
#include "printer_line.h"
#include "socket_io.h"
#include "telnet_codec.h"

namespace comdireta::sim {

class ListenLine : public PrinterLine {
public:
    explicit ListenLine(NetworkAddress address);
    ~ListenLine() override;
    ListenLine(const ListenLine&) = delete;
    ListenLine& operator=(const ListenLine&) = delete;

    // Starts listening; when it cannot, why (net::Listening's failure and
    // the system's word).
    std::optional<net::Listening> listen();

    // The address listened on, in the form the tool takes:
    // "socket://127.0.0.1:40123" (the port the system picked for 0).
    std::string where() const override;

    bool connected() const override { return client_ != net::kNoSocket; }
    // Windows: the client's socket's event for input and its end
    // (WSAEventSelect, selected again at each call, which sets it at once
    // when input waits already); the listener's own event for a client that
    // comes.
    Watch watch() override;
    Handle sideHandle() const override;
    void attend() override;
    Read read() override;
    Written write(std::string_view bytes) override;
    bool wantsRoom() const override { return !pending_.empty(); }
#ifdef _WIN32
    // Winsock signals room only once after a send that would have blocked,
    // and selecting again can lose that sign: room is tried on a timer.
    bool signalsRoom() const override {
        return false;
    }
#endif
    void flush() override;
    std::optional<std::size_t> untaken() override;
    void hangUp() override;
    std::chrono::microseconds byteTime() const override;
    std::vector<LineEvent> takeEvents() override;

private:
    bool telnet() const {
        return address_.protocol == NetworkAddress::Protocol::Rfc2217;
    }
    // Sends wire bytes after those waiting; false when the connection broke.
    bool send(std::string wire);
    void drop(std::string reason);

    NetworkAddress address_;
    net::Socket listener_ = net::kNoSocket;
    std::string listened_;  // "127.0.0.1:40123"
    net::Socket client_ = net::kNoSocket;
    std::string peer_;
    std::string pending_;  // wire bytes the socket has not taken yet
    telnet::Decoder decoder_;
    std::optional<telnet::Negotiation> negotiation_;
    rfc2217::ComPortServer comPort_;
    std::vector<LineEvent> events_;
#ifdef _WIN32
    void* clientEvent_ = nullptr;  // manual-reset
    void* acceptEvent_ = nullptr;  // auto-reset
#endif
};

}  // namespace comdireta::sim
