// Telnet (RFC 854) as a network line to a serial device server speaks it:
// bytes in, bytes out, no sockets, so that every rule is tested on its own.
//
// On the wire IAC (0xFF) starts a command; a 0xFF of data is sent as IAC IAC,
// both ways. A command is IAC and one byte, IAC WILL/WONT/DO/DONT and an
// option, or a sub-negotiation IAC SB option payload IAC SE, in whose payload
// 0xFF is doubled too. Any of these may be split between two reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace comdireta::telnet {

inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;

// The options a serial line needs; every other one is refused.
inline constexpr unsigned char kBinary = 0;
inline constexpr unsigned char kEcho = 1;
inline constexpr unsigned char kSuppressGoAhead = 3;
inline constexpr unsigned char kComPort = 44;  // RFC 2217

// Data as it goes on the wire: every 0xFF doubled.
std::string escape(std::string_view data);

// IAC verb option (verb: kWill, kWont, kDo or kDont).
std::string negotiation(unsigned char verb, unsigned char option);

// IAC SB option payload IAC SE, with 0xFF in the payload doubled.
std::string subnegotiation(unsigned char option, std::string_view payload);

struct Event {
    enum class Kind { Will, Wont, Do, Dont, Subnegotiation, Command };
    Kind kind = Kind::Command;
    // The option; for Command, the byte after IAC (NOP, GA, ...).
    unsigned char option = 0;
    // Subnegotiation: what stood between the option and IAC SE, 0xFF single
    // again; cut at kMaxPayload bytes.
    std::string payload;

    bool operator==(const Event&) const = default;
};

class Decoder {
public:
    // No message of the options taken here comes near it; a server that
    // never ends a sub-negotiation costs no more than this.
    static constexpr std::size_t kMaxPayload = 256;

    // Splits wire bytes into data, appended to `data`, and commands, appended
    // to `events`. A command begun in one call is finished in the next.
    void feed(std::string_view wire, std::string& data, std::vector<Event>& events);

    // True between commands: nothing begun is waiting for its end.
    bool betweenCommands() const { return state_ == State::Data; }

private:
    enum class State { Data, Iac, Verb, SbOption, Sb, SbIac };
    // One byte; true when it completed a data byte.
    bool step(unsigned char byte, std::string& data, std::vector<Event>& events);

    State state_ = State::Data;
    Event pending_;
};

// What is left of wire bytes not yet sent when their data is thrown away:
// the rest of a command or of an IAC IAC pair that the bytes sent before
// (which brought `sent` where it is) had begun, which must be finished for
// the stream to stay whole, and every command that follows, whole.
std::string withoutData(const Decoder& sent, std::string_view unsent);

// Our side of option negotiation (RFC 1143's rules, without queueing): we
// take BINARY and SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION on the
// client's side (ours as a client, the other's as a server), and refuse
// everything else. An option already in the state asked for gets no answer,
// so that two sides never answer each other for ever.
class Negotiation {
public:
    enum class Role { Client, Server };
    explicit Negotiation(Role role = Role::Client) : role_(role) {}

    // What we ask for at the start: WILL and DO BINARY, WILL and DO
    // SUPPRESS-GO-AHEAD, and WILL COM-PORT-OPTION as a client, DO
    // COM-PORT-OPTION as a server.
    std::string start();

    // The answer to a WILL, WONT, DO or DONT; empty when none is due.
    std::string answer(const Event& event);

    // We do the option (we said WILL and were told DO, or were asked).
    bool ours(unsigned char option) const { return us_[option].enabled; }
    // The server does the option.
    bool theirs(unsigned char option) const { return him_[option].enabled; }
    // After start(): we asked to do the option, or for the server to do
    // it, and were told no (or were told to stop).
    bool declined(unsigned char option) const { return !us_[option].asked && !us_[option].enabled; }
    bool theyDeclined(unsigned char option) const {
        return !him_[option].asked && !him_[option].enabled;
    }

private:
    struct State {
        bool enabled = false;
        bool asked = false;  // we sent WILL (us) or DO (him) and await the answer
    };
    bool weTake(unsigned char option) const;
    bool theyMay(unsigned char option) const;

    Role role_;
    State us_[256];
    State him_[256];
};

}  // namespace comdireta::telnet
