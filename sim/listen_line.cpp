/*
 * Serves the printer's line to one network client at a time, as a raw stream or through telnet
 * with RFC 2217 port control. listen() must succeed first; attend() then accepts clients, read()
 * separates their data from telnet commands and answers these, and write() sends the printer's
 * bytes. Everything outgoing passes through pending_, which keeps the order when the socket takes
 * only part. What happens to clients and settings is queued in events_ until takeEvents() collects
 * it.
 */
#include "listen_line.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <utility>

namespace comdireta::sim {

ListenLine::ListenLine(NetworkAddress address) : address_(std::move(address)) {}

// Sockets go before the event objects, so that no event is closed while a socket is still tied to
// it.
ListenLine::~ListenLine() {
    if (client_ != net::kNoSocket) {
        net::closeSocket(client_);
    }
    if (listener_ != net::kNoSocket) {
        net::closeSocket(listener_);
    }
#ifdef _WIN32
    for (void* event : {clientEvent_, acceptEvent_}) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
#endif
}

std::optional<net::Listening> ListenLine::listen() {
    net::Listening listening = net::listenOn(address_.host, address_.port);
    // A returned value is the failure; nullopt at the end means the line is listening.
    if (listening.failure != net::Listening::Failure::None) {
        return listening;
    }
    listener_ = listening.socket;
    listened_ = listening.address;
#ifdef _WIN32
    // The client's event is manual-reset and stays signalled until watch() resets it; the accept
    // event resets itself once a wait has seen it.
    clientEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    acceptEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (clientEvent_ == nullptr || acceptEvent_ == nullptr ||
        WSAEventSelect(static_cast<SOCKET>(listener_), acceptEvent_, FD_ACCEPT) != 0) {
        net::Listening refused;
        refused.failure = net::Listening::Failure::Refused;
        refused.reason = net::errorText(static_cast<int>(GetLastError()));
        return refused;
    }
#endif
    return std::nullopt;
}

std::string ListenLine::where() const {
    return (telnet() ? "rfc2217://" : "socket://") + listened_;
}

PrinterLine::Watch ListenLine::watch() {
    if (client_ == net::kNoSocket) {
        return {};
    }
#ifdef _WIN32
    // Reset comes before the select: selecting signals the event again if data is already waiting,
    // and a later reset would wipe that out.
    WSAResetEvent(clientEvent_);
    if (WSAEventSelect(static_cast<SOCKET>(client_), clientEvent_, FD_READ | FD_CLOSE) != 0) {
        drop(net::errorText(WSAGetLastError()));
        return {};
    }
    return {clientEvent_};
#else
    return {client_};
#endif
}

PrinterLine::Handle ListenLine::sideHandle() const {
#ifdef _WIN32
    return acceptEvent_;
#else
    return listener_;
#endif
}

void ListenLine::attend() {
    for (;;) {
        // One wake may stand for several connections, so it accepts until no socket comes back.
        net::Accepted accepted = net::acceptOne(listener_);
        if (accepted.socket == net::kNoSocket) {
            return;
        }
        if (client_ != net::kNoSocket) {
            // A temporary negotiation supplies the opening bytes, because negotiation_ belongs to
            // the client being served.
            if (telnet()) {
                (void)net::sendSome(accepted.socket,
                                    telnet::Negotiation(telnet::Negotiation::Role::Server).start());
            }
            net::closeSocket(accepted.socket);
            LineEvent refused{LineEvent::Kind::ClientRefused, accepted.peer};
            refused.served = peer_;
            events_.push_back(std::move(refused));
            continue;
        }
        client_ = accepted.socket;
        peer_ = accepted.peer;
        // Half a telnet command or a speed left by the previous client must not carry over to this
        // one.
        pending_.clear();
        decoder_ = {};
        comPort_ = {};
        // Queued before the first send, which may fail and drop the client: ClientCame then still
        // precedes ClientLeft.
        events_.push_back({LineEvent::Kind::ClientCame, peer_});
        if (telnet()) {
            negotiation_.emplace(telnet::Negotiation::Role::Server);
            send(negotiation_->start());
        }
    }
}

// Needs a client. Afterwards client_ is kNoSocket, which is how callers further up learn that it
// went.
void ListenLine::drop(std::string reason) {
    net::closeSocket(client_);
    client_ = net::kNoSocket;
    pending_.clear();
    LineEvent left{LineEvent::Kind::ClientLeft, std::exchange(peer_, {})};
    left.reason = std::move(reason);
    events_.push_back(std::move(left));
}

PrinterLine::Read ListenLine::read() {
    if (client_ == net::kNoSocket) {
        return {};
    }
    char chunk[4096];
    const net::Transfer got = net::receiveSome(client_, chunk, sizeof chunk);
    switch (got.status) {
        case net::Transfer::Status::WouldBlock:
            return {};
        case net::Transfer::Status::Ended:
            // An empty reason marks an orderly end; a failed receive passes the error's text
            // instead.
            drop({});
            return {};
        case net::Transfer::Status::Failed:
            drop(net::errorText(got.error));
            return {};
        case net::Transfer::Status::Moved:
            break;
    }
    const std::string_view wire(chunk, got.count);
    if (!telnet()) {
        return {Read::Status::Bytes, std::string(wire), {}};
    }
    Read read{Read::Status::Bytes, {}, {}};
    std::vector<telnet::Event> events;
    // Data lands in read.bytes and commands in events, so a chunk of commands alone can yield
    // Bytes with nothing in it.
    decoder_.feed(wire, read.bytes, events);
    std::string answers;
    for (const telnet::Event& event : events) {
        // Each event goes to the negotiation, and those that are also port-control messages go on
        // to comPort_. The answers are gathered in that order and sent together.
        answers += negotiation_->answer(event);
        const auto message = rfc2217::clientMessage(event);
        if (!message) {
            continue;
        }
        const rfc2217::ComPortServer::Outcome outcome = comPort_.take(*message);
        answers += outcome.wire;
        if (outcome.setting) {
            LineEvent setting{LineEvent::Kind::Setting, peer_};
            setting.command = outcome.setting->command;
            setting.asked = outcome.setting->asked;
            setting.taken = outcome.setting->taken;
            events_.push_back(std::move(setting));
        }
        if (outcome.purge) {
            LineEvent purge{LineEvent::Kind::Purge, peer_};
            purge.buffers =
                *outcome.purge == rfc2217::Purge::ReceiveBuffer    ? LineEvent::Buffers::Receive
                : *outcome.purge == rfc2217::Purge::TransmitBuffer ? LineEvent::Buffers::Transmit
                                                                   : LineEvent::Buffers::Both;
            events_.push_back(std::move(purge));
        }
    }
    // When this fails, the client has been dropped and ClientLeft is already queued.
    if (!answers.empty() && !send(std::move(answers))) {
        return {};
    }
    return read;
}

// True means the client is still there, not that all is out: the rest may wait in pending_.
bool ListenLine::send(std::string wire) {
    pending_ += wire;
    flush();
    return client_ != net::kNoSocket;
}

void ListenLine::flush() {
    while (!pending_.empty() && client_ != net::kNoSocket) {
        const net::Transfer sent = net::sendSome(client_, pending_);
        if (sent.status == net::Transfer::Status::WouldBlock) {
            return;
        }
        if (sent.status != net::Transfer::Status::Moved) {
            drop(net::errorText(sent.error));
            return;
        }
        // If 4 of 10 bytes go, the other 6 stay at the front for the next round or the next flush.
        pending_.erase(0, sent.count);
    }
}

PrinterLine::Written ListenLine::write(std::string_view bytes) {
    if (client_ == net::kNoSocket) {
        return {Written::Status::Dropped, 0, {}};
    }
    // Older bytes go first; this flush can itself lose the client, hence the second check.
    flush();
    if (client_ == net::kNoSocket) {
        return {Written::Status::Dropped, 0, {}};
    }
    if (!pending_.empty()) {
        return {};  // full: the writer waits for room
    }
    // The count is of the caller's bytes, not those on the wire: telnet doubles 0xFF, yet the
    // writer advances by what it handed in.
    if (!send(telnet() ? telnet::escape(bytes) : std::string(bytes))) {
        return {Written::Status::Dropped, 0, {}};
    }
    return {Written::Status::Moved, bytes.size(), {}};
}

std::optional<std::size_t> ListenLine::untaken() {
    if (client_ == net::kNoSocket) {
        return 0;
    }
    // Adds what waits here to what the socket has not sent; a negative answer counts as zero.
    return pending_.size() + static_cast<std::size_t>(std::max(net::unsentBytes(client_), 0L));
}

void ListenLine::hangUp() {
    if (client_ == net::kNoSocket) {
        return;
    }
    // What the client sent and nobody read would make the close a reset,
    // which can cost the client the bytes it has not read yet.
    char chunk[4096];
    while (net::receiveSome(client_, chunk, sizeof chunk).status == net::Transfer::Status::Moved) {
    }
    net::closeSocket(client_);
    client_ = net::kNoSocket;
    pending_.clear();
    // No reason is set here, unlike a drop after an error.
    events_.push_back({LineEvent::Kind::ClientLeft, std::exchange(peer_, {})});
}

std::chrono::microseconds ListenLine::byteTime() const {
    // A telnet client may change the speed, so the pace comes from its port settings; a raw one
    // keeps the fixed pace.
    return telnet() ? comPort_.byteTime() : kByteTime;
}

std::vector<LineEvent> ListenLine::takeEvents() {
    // Leaves the queue empty, so each event is handed out once.
    return std::exchange(events_, {});
}

}  // namespace comdireta::sim
