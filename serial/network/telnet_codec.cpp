/*
 * Translates between Telnet wire bytes and plain data plus commands, and works out the replies to
 * option requests. Decoder::feed() passes each byte to step(), whose state and half-built event
 * carry over from call to call. withoutData() replays a copy of such a decoder over an unsent tail
 * to find which bytes must still go out. Negotiation keeps two flags per option and side: start()
 * marks its requests as open, and answer() uses that mark to tell a reply from a fresh request.
 */
#include "telnet_codec.h"

#include <utility>

namespace comdireta::telnet {

namespace {}  // namespace

std::string escape(std::string_view data) {
    std::string wire;
    wire.reserve(data.size());
    for (const char c : data) {
        wire += c;
        // Where char is signed, 0xFF reads as -1 and would never equal kIac (255) without the
        // cast.
        if (static_cast<unsigned char>(c) == kIac) {
            wire += c;
        }
    }
    return wire;
}

std::string negotiation(unsigned char verb, unsigned char option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string subnegotiation(unsigned char option, std::string_view payload) {
    std::string wire = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    // Only the payload is escaped: the IACs framing it must stay single, or the receiver would
    // take them for data.
    wire += escape(payload);
    wire += static_cast<char>(kIac);
    wire += static_cast<char>(kSe);
    return wire;
}

void Decoder::feed(std::string_view wire, std::string& data, std::vector<Event>& events) {
    for (const char c : wire) {
        step(static_cast<unsigned char>(c), data, events);
    }
}

bool Decoder::step(unsigned char byte, std::string& data, std::vector<Event>& events) {
    switch (state_) {
        case State::Data:
            if (byte == kIac) {
                state_ = State::Iac;
                return false;
            }
            data += static_cast<char>(byte);
            return true;
        case State::Iac:
            // Data is the default way out, so IAC IAC and two-byte commands end here; the verb and
            // SB cases below set another state.
            state_ = State::Data;
            switch (byte) {
                case kIac:
                    data += static_cast<char>(byte);
                    return true;
                case kWill:
                case kWont:
                case kDo:
                case kDont:
                    // Clears the payload of an earlier sub-negotiation, which would otherwise
                    // travel with this event.
                    pending_ = {};
                    pending_.kind = byte == kWill   ? Event::Kind::Will
                                    : byte == kWont ? Event::Kind::Wont
                                    : byte == kDo   ? Event::Kind::Do
                                                    : Event::Kind::Dont;
                    state_ = State::Verb;
                    return false;
                case kSb:
                    state_ = State::SbOption;
                    return false;
                default:
                    // An SE outside a sub-negotiation also lands here and is reported as a plain
                    // command.
                    events.push_back({Event::Kind::Command, byte, {}});
                    return false;
            }
        case State::Verb:
            pending_.option = byte;
            events.push_back(pending_);
            state_ = State::Data;
            return false;
        case State::SbOption:
            pending_ = {Event::Kind::Subnegotiation, byte, {}};
            state_ = State::Sb;
            return false;
        case State::Sb:
            // Bytes beyond the limit are dropped but still examined, so the closing IAC SE is
            // found and the event goes out with a shortened payload.
            if (byte == kIac) {
                state_ = State::SbIac;
            } else if (pending_.payload.size() < kMaxPayload) {
                pending_.payload += static_cast<char>(byte);
            }
            return false;
        case State::SbIac:
            if (byte == kIac) {
                if (pending_.payload.size() < kMaxPayload) {
                    pending_.payload += static_cast<char>(byte);
                }
                state_ = State::Sb;
                return false;
            }
            if (byte == kSe) {
                events.push_back(pending_);
                state_ = State::Data;
                return false;
            }
            // A sub-negotiation cut short by another command: what it held
            // cannot be trusted; the command is taken as it stands.
            state_ = State::Iac;
            // With the state now Iac, the second call cannot come back here, so it goes one level
            // deep. IAC SB 44 1 IAC WILL 0 thus yields a Will event for option 0 and no
            // sub-negotiation.
            return step(byte, data, events);
    }
    return false;
}

std::string withoutData(const Decoder& sent, std::string_view unsent) {
    // Working on a copy leaves the caller's decoder at the point the sent bytes brought it to.
    Decoder d = sent;
    std::string data;
    std::vector<Event> events;
    std::string kept;
    std::size_t i = 0;
    for (; i < unsent.size() && !d.betweenCommands(); ++i) {
        kept += unsent[i];
        d.feed(unsent.substr(i, 1), data, events);
    }
    std::size_t start = i;
    for (; i < unsent.size(); ++i) {
        if (d.betweenCommands()) {
            // Marks where the current item begins. In A, B, IAC, WILL, 0, C it stands at index 2
            // when the event appears at index 4, so exactly those three bytes are kept. An IAC IAC
            // pair makes no event and is dropped whole.
            start = i;
        }
        // Also removes an event left by the first loop, whose bytes are already in `kept`.
        events.clear();
        d.feed(unsent.substr(i, 1), data, events);
        if (!events.empty()) {
            kept.append(unsent.substr(start, i + 1 - start));
        }
    }
    // The tail stops inside a command: its beginning is kept so that later bytes can finish it.
    if (!d.betweenCommands()) {
        kept.append(unsent.substr(start));
    }
    return kept;
}

// COM-PORT-OPTION is the client's to do (RFC 2217): the server's WILL for
// it is refused like any other, and so is a client's DO.
bool Negotiation::weTake(unsigned char option) const {
    return option == kBinary || option == kSuppressGoAhead ||
           (option == kComPort && role_ == Role::Client);
}

bool Negotiation::theyMay(unsigned char option) const {
    return option == kBinary || option == kSuppressGoAhead ||
           (option == kComPort && role_ == Role::Server);
}

std::string Negotiation::start() {
    std::string wire;
    for (const unsigned char option : {kBinary, kSuppressGoAhead, kComPort}) {
        if (weTake(option)) {
            // answer() takes the DO that follows as the reply to this WILL and stays silent.
            us_[option].asked = true;
            wire += negotiation(kWill, option);
        }
        if (theyMay(option)) {
            him_[option].asked = true;
            wire += negotiation(kDo, option);
        }
    }
    return wire;
}

std::string Negotiation::answer(const Event& event) {
    const unsigned char option = event.option;
    // An unsigned char cannot exceed 255, so any option from the wire fits the 256-entry tables.
    State& us = us_[option];
    State& him = him_[option];
    switch (event.kind) {
        case Event::Kind::Will:
            if (!theyMay(option)) {
                him = {};
                return negotiation(kDont, option);
            }
            if (him.enabled) {
                him.asked = false;
                return {};
            }
            him.enabled = true;
            // Reads and clears the open request in one go. After our DO 0, a WILL 0 only confirms
            // and gets no reply; an unasked WILL 3 gets DO 3.
            return std::exchange(him.asked, false) ? std::string() : negotiation(kDo, option);
        case Event::Kind::Wont:
            // With the option off, WONT is a refusal and needs no reply; clearing `asked` is what
            // makes theyDeclined() true. With it on, the change is acknowledged once.
            him.asked = false;
            if (him.enabled) {
                him.enabled = false;
                return negotiation(kDont, option);
            }
            return {};
        case Event::Kind::Do:
            if (!weTake(option)) {
                us = {};
                return negotiation(kWont, option);
            }
            if (us.enabled) {
                us.asked = false;
                return {};
            }
            us.enabled = true;
            // The same rule for our side: a client's WILL 44 answered by DO 44 sends nothing more,
            // and ours(44) turns true.
            return std::exchange(us.asked, false) ? std::string() : negotiation(kWill, option);
        case Event::Kind::Dont:
            us.asked = false;
            if (us.enabled) {
                us.enabled = false;
                return negotiation(kWont, option);
            }
            return {};
        case Event::Kind::Subnegotiation:
        case Event::Kind::Command:
            break;
    }
    return {};
}

}  // namespace comdireta::telnet
