/*
 * Opens a serial line on another machine over TCP and translates between its wire form and plain
 * data. open connects, then either negotiates Telnet and sets the line (setUp) or, for raw TCP,
 * waits briefly for a server that turns us away. Incoming bytes go through receive and take into
 * data_, from which takeData empties them; replies owed to the server are handed back for the
 * caller to send. Outgoing bytes are shaped by wireFor and reported to sent once written. While
 * check_ exists, answers to settings are measured against it, both at open and for a later change
 * of speed.
 */
#include "network_line.h"

#include <iterator>
#include <utility>
#include <vector>

#include "port_operations.h"
#include "port_texts.h"
#include "seconds_text.h"
#include "stop_request.h"

namespace comdireta {

namespace {

using Clock = std::chrono::steady_clock;
using What = rfc2217::Setting::What;

constexpr std::size_t kMaxWords = 120;

// The default kind is for a server that said no; the callers that ran out of time pass NoAnswer
// instead.
[[noreturn]] void failSettings(std::string reason,
                               PortError::Kind kind = PortError::Kind::LineRefused) {
    throw PortError(port_texts::kSettingsRefused, std::move(reason), kind);
}

[[noreturn]] void stopped(const std::string& name) {
    throw PortError(port_texts::cannotOpen(name), "stopped while the line was being set up",
                    PortError::Kind::Stopped);
}

// The last case breaks to the final return, so the function returns text on every path, even for a
// value outside the enum.
const char* settingName(What what) {
    switch (what) {
        case What::BaudRate:
            return "the baud rate";
        case What::DataSize:
            return "the data bits";
        case What::Parity:
            return "the parity";
        case What::StopSize:
            return "the stop bits";
        case What::Dtr:
            return "DTR";
        case What::Rts:
            return "RTS";
        case What::InboundFlow:
            return "the input flow control";
        case What::OutboundFlow:
            break;
    }
    return "the output flow control";
}

// Turns a value from the wire into words for an error text: four bytes 00 00 25 80 become 9600,
// and a parity of 3 becomes even. A length that does not fit is described by its size, and a
// number without a name is printed as it is.
std::string valueText(What what, const std::string& value) {
    if (what == What::BaudRate && value.size() == 4) {
        unsigned long baud = 0;
        for (const char c : value) {
            baud = baud << 8 | static_cast<unsigned char>(c);
        }
        return std::to_string(baud);
    }
    if (value.size() != 1) {
        return "a value of " + std::to_string(value.size()) + " bytes";
    }
    const auto v = static_cast<unsigned char>(value[0]);
    static const char* const kParity[] = {"asked", "none", "odd", "even", "mark", "space"};
    static const char* const kStop[] = {"asked", "1", "2", "1.5"};
    switch (what) {
        case What::Parity:
            if (v < std::size(kParity)) {
                return kParity[v];
            }
            break;
        case What::StopSize:
            if (v < std::size(kStop)) {
                return kStop[v];
            }
            break;
        // DTR and RTS can share these tests, and the two flow directions the ones below, because
        // SET-CONTROL numbers each group apart: 8 and 9 are DTR, 11 and 12 are RTS.
        case What::Dtr:
        case What::Rts:
            if (v == 8 || v == 11) {
                return "on";
            }
            if (v == 9 || v == 12) {
                return "off";
            }
            break;
        case What::InboundFlow:
        case What::OutboundFlow:
            if (v == 1 || v == 14) {
                return "none";
            }
            if (v == 2 || v == 15) {
                return "XON/XOFF";
            }
            if (v == 3 || v == 16) {
                return "RTS/CTS";
            }
            break;
        case What::BaudRate:
        case What::DataSize:
            break;
    }
    return std::to_string(v);
}

// Printable ASCII, runs of anything else as one blank, trimmed and cut.
std::string printableWords(std::string_view said) {
    std::string words;
    // A gap is only remembered, and written when a printable character follows it. So CR LF,
    // "port", two blanks, "busy", CR LF comes out as "port busy", with no blank at either end.
    bool gap = false;
    for (const char c : said) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == ' ') {
            gap = true;
            continue;
        }
        if (gap && !words.empty()) {
            words += ' ';
        }
        gap = false;
        words += c;
        if (words.size() >= kMaxWords) {
            break;
        }
    }
    return words;
}

}  // namespace

// The line owns the socket from here on, and the destructor closes it.
NetworkLine::NetworkLine(net::Socket socket, NetworkAddress::Protocol protocol)
    : socket_(socket), protocol_(protocol) {}

NetworkLine::~NetworkLine() {
    net::closeSocket(socket_);
}

std::unique_ptr<NetworkLine> NetworkLine::open(const std::string& device, const std::string& name,
                                               StopRequest* stop) {
    const std::string invalid = port_texts::invalidPort(name);
    const auto address = parseNetworkAddress(device);
    if (!address) {
        throw PortError(invalid,
                        std::string("not a network address (") + kNetworkAddressForms + ")");
    }
    net::Connected connected =
        net::connectTo(address->host, address->port, kResolveBound, kConnectBound);
    if (connected.failure != net::Connected::Failure::None) {
        throw PortError(invalid, connected.reason);
    }
    // Made before the set-up, so that when setUp or awaitRefusal throws, the line's destructor
    // closes the socket.
    std::unique_ptr<NetworkLine> line(new NetworkLine(connected.socket, address->protocol));
    if (line->telnet()) {
        // Drops what came before the server's purge, and keeps what the
        // printer sent after it.
        line->setUp(name, stop);
    } else {
        // The data is dropped only after the wait, because closingWords takes the server's reason
        // for refusing from it.
        line->awaitRefusal(name, stop);
        line->dropData();
    }
    return line;
}

// Reads until the socket has no more for now (true) or is finished (false). What came before the
// end is still taken into data_, so a false result does not mean that nothing arrived. The caller
// must send what was added to replies.
bool NetworkLine::receive(std::string& replies) {
    char chunk[4096];
    for (;;) {
        const net::Transfer got = net::receiveSome(socket_, chunk, sizeof chunk);
        switch (got.status) {
            case net::Transfer::Status::Moved:
                // On to the end: a server that refuses us says why and closes
                // at once, and its words must be had before anything is sent.
                take(std::string_view(chunk, got.count), replies);
                continue;
            case net::Transfer::Status::WouldBlock:
                return true;
            case net::Transfer::Status::Ended:
            case net::Transfer::Status::Failed:
                // Kept for closingWords, which tells a failure from a plain close by it.
                ended_ = got;
                return false;
        }
    }
}

void NetworkLine::take(std::string_view wire, std::string& replies) {
    // Once true it stays true. setUp uses it to tell a server that said nothing from one that
    // spoke but did not agree.
    heard_ = heard_ || !wire.empty();
    if (!telnet()) {
        data_.append(wire);
        return;
    }
    // Until the purge at open is answered, byte by byte: the data before the
    // answer in the same read is stale, the data after it is the printer's
    // first news.
    while (!wire.empty()) {
        // While the purge is awaited, the decoder gets single bytes, so its answer is noticed at
        // its very last byte and clearing data_ cannot take what follows. If a read holds "old",
        // the answer and "new", only "new" is left. The step is worked out afresh each round, so
        // the rest then goes in at once.
        const std::size_t step = awaitingPurge_ ? 1 : wire.size();
        std::vector<telnet::Event> events;
        decoder_.feed(wire.substr(0, step), data_, events);
        wire.remove_prefix(step);
        for (const telnet::Event& event : events) {
            if (event.kind != telnet::Event::Kind::Subnegotiation) {
                replies += negotiation_.answer(event);
            } else if (const auto message = rfc2217::serverMessage(event)) {
                // Without a check, answers to settings are passed over, which is why check_ has to
                // be in place before a request is sent.
                if (check_) {
                    check_->take(*message);
                }
                if (awaitingPurge_ && message->command == rfc2217::Command::PurgeData) {
                    awaitingPurge_ = false;
                    data_.clear();
                }
            }
            // Anything else the server tells (the line's and the modem
            // lines' state, late answers to the settings) changes nothing
            // here: the contract has no place for it, and none of it is data.
        }
    }
}

std::string NetworkLine::takeData() {
    // exchange leaves data_ empty for certain, which a plain move would not promise.
    return std::exchange(data_, {});
}

std::string NetworkLine::wireFor(std::string_view data) const {
    return telnet() ? telnet::escape(data) : std::string(data);
}

std::string NetworkLine::purgeRequest(rfc2217::Purge which) const {
    return telnet() ? rfc2217::purgeRequest(which) : std::string();
}

// Follows our own output through a second decoder, so that its state shows where in a Telnet
// sequence the written bytes stopped. The decoded data and events are thrown away. It must be
// given just the bytes that were written, in order, or withoutData would start from the wrong
// place.
void NetworkLine::sent(std::string_view wire) {
    if (telnet()) {
        std::string data;
        std::vector<telnet::Event> events;
        sentDecoder_.feed(wire, data, events);
    }
}

// On a raw line every unsent byte is data, so nothing remains. On a Telnet line the state left by
// sent tells how the first unsent bytes are to be read.
std::string NetworkLine::withoutData(std::string_view unsent) const {
    return telnet() ? telnet::withoutData(sentDecoder_, unsent) : std::string();
}

// Works in three steps, each needing the one before: agree on the options, have the settings
// confirmed, have the buffers purged. All three share one deadline, so a slow first step leaves
// less time for the others. Any failure leaves by an exception.
void NetworkLine::setUp(const std::string& name, StopRequest* stop) {
    const Deadline deadline = Clock::now() + kSetUpBound;
    sendWithin(negotiation_.start(), deadline, name);
    auto agreed = [&] {
        // Binary is needed in both directions, each agreed separately; the com port option is
        // needed on our side only.
        return negotiation_.ours(telnet::kComPort) && negotiation_.ours(telnet::kBinary) &&
               negotiation_.theirs(telnet::kBinary);
    };
    auto missing = [&] {
        if (!negotiation_.ours(telnet::kComPort)) {
            return std::string("the com port option (RFC 2217)");
        }
        return std::string("binary transmission");
    };
    while (!agreed()) {
        // A refusal ends the open at once instead of letting the deadline run out.
        if (negotiation_.declined(telnet::kComPort) || negotiation_.declined(telnet::kBinary) ||
            negotiation_.theyDeclined(telnet::kBinary)) {
            failSettings("the server refused " + missing());
        }
        awaitServer(deadline, name, stop, [&] {
            if (!heard_) {
                return "the server did not answer the line settings within " +
                       secondsText(kSetUpBound) + " (is it a raw TCP port, for socket://?)";
            }
            return "the server did not agree to " + missing() + " within " + secondsText(kSetUpBound);
        });
    }

    check_ = std::make_unique<rfc2217::SettingsCheck>();
    std::string requests;
    // All the requests go out together, without waiting for an answer between them; check_ matches
    // the answers as they come.
    for (const rfc2217::Setting& setting : rfc2217::lineSettings()) {
        requests += rfc2217::request(setting.command, setting.value);
    }
    sendWithin(requests, deadline, name);
    while (!check_->complete()) {
        // Looked at before each wait: a refused setting keeps complete() false, so without this
        // the loop would run to the deadline and report a missing answer.
        if (const auto& refusal = check_->refusal()) {
            const What what = refusal->setting->what;
            failSettings(std::string("the server set ") + settingName(what) + " to " +
                         valueText(what, refusal->answered) + ", not " +
                         valueText(what, refusal->setting->value));
        }
        awaitServer(deadline, name, stop, [&] {
            std::string which;
            for (const rfc2217::Setting* setting : check_->unconfirmed()) {
                which += std::string(which.empty() ? "" : ", ") + settingName(setting->what) +
                         " (" + valueText(setting->what, setting->value) + ")";
            }
            return "the server did not confirm " + which + " within " + secondsText(kSetUpBound);
        });
    }
    // From here on late answers are ignored, and speedSettled takes the absence of a check to mean
    // that no change is pending.
    check_.reset();
    // Nothing from before this open is ours: a local port flushes both
    // ways at open, the server's buffers are flushed here. The open ends on
    // the server's answer, not before: a purge still on its way would take
    // what the printer sends right after the open.
    awaitingPurge_ = true;
    sendWithin(rfc2217::purgeRequest(rfc2217::Purge::BothBuffers), deadline, name);
    while (awaitingPurge_) {
        awaitServer(deadline, name, stop, [] {
            return "the server did not answer the purge of its buffers within " +
                   secondsText(kSetUpBound);
        });
    }
}

// Only builds the request and sets up the check for its answer; the caller sends it, then asks
// speedSettled as answers arrive. A new call replaces a check still pending.
std::string NetworkLine::speedRequest(unsigned long baud) {
    const std::string value = rfc2217::baudRateValue(baud);
    check_ = std::make_unique<rfc2217::SettingsCheck>(std::vector<rfc2217::Setting>{
        {What::BaudRate, rfc2217::Command::SetBaudRate, value, true}});
    return rfc2217::request(rfc2217::Command::SetBaudRate, value);
}

// Has three results: nothing while the answer is still due, an empty string when the speed is
// confirmed or no change is pending, and a text when the server set another rate. Either of the
// last two ends the check, so a refusal is reported once.
std::optional<std::string> NetworkLine::speedSettled() {
    if (!check_) {
        return std::string();
    }
    std::optional<std::string> settled;
    if (const auto& refusal = check_->refusal()) {
        settled = std::string("the server set the baud rate to ") +
                  valueText(What::BaudRate, refusal->answered) + ", not " +
                  valueText(What::BaudRate, refusal->setting->value);
    } else if (check_->complete()) {
        settled = std::string();
    }
    // The check goes only after the text is built, because refusal refers to values held inside
    // it.
    if (settled) {
        check_.reset();
    }
    return settled;
}

// For the caller to use when its wait for speedSettled is over. The asked rate is read before the
// reset, since the setting belongs to the check; ending the check also means a late answer is no
// longer looked at.
std::string NetworkLine::speedNotConfirmed() {
    std::string asked;
    if (check_ && !check_->unconfirmed().empty()) {
        const rfc2217::Setting& setting = *check_->unconfirmed().front();
        asked = " (" + valueText(setting.what, setting.value) + ")";
    }
    check_.reset();
    return "the server did not confirm the baud rate" + asked + " within " +
           secondsText(kSetUpBound);
}

// A raw server has no way to say yes, so silence up to the deadline counts as accepted, and so
// does data on a connection that stays open. Only an end or a failure within the wait is a
// refusal.
void NetworkLine::awaitRefusal(const std::string& name, StopRequest* stop) {
    const Deadline deadline = Clock::now() + kRefusalWait;
    for (;;) {
        // Rounded up, so that a remainder of 0.3 ms is waited for as 1 ms and not cut to 0, which
        // would end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        if (stop != nullptr && stop->requested()) {
            stopped(name);
        }
        // Stays empty here, since take adds replies only on a Telnet line.
        std::string replies;
        const net::Wait wait = net::waitReadable(socket_, left, stop);
        if (wait == net::Wait::Stopped) {
            stopped(name);
        }
        if (wait == net::Wait::Ready && !receive(replies)) {
            throw PortError(port_texts::cannotOpen(name), closingWords());
        }
    }
}

// One round of waiting: it returns after input has been taken and answered, or after a wait
// without any, and the caller then tests its own condition again. late is called only once the
// time is up, so its text describes what is missing at that moment.
void NetworkLine::awaitServer(Deadline deadline, const std::string& name, StopRequest* stop,
                              const std::function<std::string()>& late) {
    // A stop request stands: nothing is worth setting up after it.
    if (stop != nullptr && stop->requested()) {
        stopped(name);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        failSettings(late(), PortError::Kind::NoAnswer);
    }
    switch (net::waitReadable(socket_, left, stop)) {
        case net::Wait::Stopped:
            // stopped does not return, so control cannot fall into the next case.
            stopped(name);
        case net::Wait::TimedOut:
            return;  // the caller looks again, and comes back here for the clock
        case net::Wait::Ready:
            break;
    }
    std::string replies;
    if (!receive(replies)) {
        throw PortError(port_texts::cannotOpen(name), closingWords());
    }
    // Replies go out before the caller looks again, because the server may be waiting for them
    // before it agrees.
    sendWithin(replies, deadline, name);
}

// Sends everything or throws. A write may take only part: of 10 bytes with 4 moved, those 4 are
// reported to sent and the loop goes on with the other 6.
void NetworkLine::sendWithin(std::string_view wire, Deadline deadline, const std::string& name) {
    while (!wire.empty()) {
        const net::Transfer put = net::sendSome(socket_, wire);
        if (put.status == net::Transfer::Status::Moved) {
            sent(wire.substr(0, put.count));
            wire.remove_prefix(put.count);
            continue;
        }
        if (put.status != net::Transfer::Status::WouldBlock) {
            // Recorded first, so the send error stands if the read below finds the socket merely
            // quiet; if that read meets an end or failure of its own, that one replaces it.
            ended_ = put;
            std::string ignored;
            receive(ignored);  // what it said before it closed, if anything
            throw PortError(port_texts::cannotOpen(name), closingWords());
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            failSettings("the server took nothing for " + secondsText(kSetUpBound),
                         PortError::Kind::NoAnswer);
        }
        // The outcome needs no look: the loop tries to send again, and the clock above decides
        // when to give up.
        net::waitWritable(socket_, left);
    }
}

// Picks the most telling reason: the server's own words if any printable ones are in data_, then
// the socket's error, then a plain close. It has to be called before data_ is emptied.
std::string NetworkLine::closingWords() const {
    if (std::string words = printableWords(data_); !words.empty()) {
        return words;
    }
    if (ended_.status == net::Transfer::Status::Failed) {
        return net::errorText(ended_.error);
    }
    return "the server closed the connection";
}

}  // namespace comdireta
