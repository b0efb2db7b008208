// The network line's pure parts: Telnet's bytes and option negotiation, the
// Com Port Control option's messages and the check of a server's answers, and
// the device names that select a network line.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "com_port_option.h"
#include "network_address.h"
#include "support/hex.h"
#include "telnet_codec.h"

namespace comdireta {
namespace {

using namespace std::string_literals;
using telnet::Event;
using Kind = telnet::Event::Kind;
using test::hex;

struct Decoded {
    std::string data;
    std::vector<Event> events;
    bool operator==(const Decoded&) const = default;
};

// The wire fed in the pieces given.
Decoded decode(const std::vector<std::string>& pieces) {
    telnet::Decoder decoder;
    Decoded out;
    for (const std::string& piece : pieces) {
        decoder.feed(piece, out.data, out.events);
    }
    return out;
}

std::vector<std::string> byteByByte(const std::string& wire) {
    std::vector<std::string> pieces;
    for (const char c : wire) {
        pieces.emplace_back(1, c);
    }
    return pieces;
}

TEST(TelnetBytes, DataDoublesEveryIacBothWays) {
    struct Case {
        std::string data;
        std::string wire;
    };
    const Case cases[] = {
        {"", ""},
        {"\x02*15\x03\x95"s, "\x02*15\x03\x95"s},
        {"\xff"s, "\xff\xff"s},
        {"\x02*15+0000\x03\xff"s, "\x02*15+0000\x03\xff\xff"s},  // a checksum byte of 0xFF
        {"\xff\xff\x00\xff"s, "\xff\xff\xff\xff\x00\xff\xff"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.data));
        EXPECT_EQ(hex(telnet::escape(c.data)), hex(c.wire));
        EXPECT_EQ(decode({c.wire}), (Decoded{c.data, {}}));
        EXPECT_EQ(decode(byteByByte(c.wire)), (Decoded{c.data, {}}));
    }
}

TEST(TelnetBytes, CommandsAreTakenOutOfTheDataHoweverTheReadsSplitThem) {
    const Event sga{Kind::Will, telnet::kSuppressGoAhead, {}};
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        Decoded expected;
    };
    const Case cases[] = {
        {"negotiation between data", {"a\xff\xfb\x03z"s}, {"az", {sga}}},
        {"split after IAC", {"a\xff"s, "\xfb\x03z"s}, {"az", {sga}}},
        {"split before the option", {"a\xff\xfb"s, "\x03z"s}, {"az", {sga}}},
        {"every verb",
         {"\xff\xfb\x00\xff\xfc\x01\xff\xfd\x2c\xff\xfe\x18"s},
         {"",
          {{Kind::Will, 0, {}}, {Kind::Wont, 1, {}}, {Kind::Do, 44, {}}, {Kind::Dont, 24, {}}}}},
        {"a doubled IAC split in two", {"\x02\xff"s, "\xff\x03"s}, {"\x02\xff\x03"s, {}}},
        {"a sub-negotiation in three reads",
         {"\x06\xff\xfa\x2c"s, "\x65\x00\x00"s, "\x25\x80\xff\xf0\x02"s},
         {"\x06\x02"s, {{Kind::Subnegotiation, 44, "\x65\x00\x00\x25\x80"s}}}},
        {"0xFF doubled inside a sub-negotiation, split between the two",
         {"\xff\xfa\x2c\x65\x00\x00\x00\xff"s, "\xff\xff\xf0"s},
         {"", {{Kind::Subnegotiation, 44, "\x65\x00\x00\x00\xff"s}}}},
        {"a one-byte command (NOP, GA) is no data",
         {"x\xff\xf1y\xff\xf9"s},
         {"xy", {{Kind::Command, 0xf1, {}}, {Kind::Command, 0xf9, {}}}}},
        {"a sub-negotiation cut short by a command is dropped",
         {"\xff\xfa\x2c\x65\x00\xff\xfb\x03z"s},
         {"z", {sga}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.pieces), c.expected);
        std::string whole;
        for (const std::string& piece : c.pieces) {
            whole += piece;
        }
        EXPECT_EQ(decode(byteByByte(whole)), c.expected);
    }
}

TEST(TelnetBytes, ASubNegotiationThatNeverEndsCostsABoundedPayload) {
    const std::string endless = "\xff\xfa\x2c"s + std::string(100000, 'x');
    const Decoded got = decode({endless, "\xff\xf0"s + "after"});
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].payload.size(), telnet::Decoder::kMaxPayload);
    EXPECT_EQ(got.data, "after");
}

// Sent wire bytes, then the part of the rest that a discard keeps.
TEST(TelnetBytes, ADiscardDropsDataButFinishesWhatWasBegunAndKeepsCommands) {
    const std::string purge = "\xff\xfa\x2c\x0c\x02\xff\xf0"s;
    const std::string dontEcho = "\xff\xfe\x01"s;
    struct Case {
        const char* name;
        std::string sent;
        std::string unsent;
        std::string kept;
    };
    const Case cases[] = {
        {"plain data", "", "\x02*15\x03\x95"s, ""},
        {"a doubled byte half sent", "\x02\xff"s, "\xff\x03\x95"s, "\xff"s},
        {"a doubled byte whole in the rest", "\x02"s, "\xff\xff\x03"s, ""},
        {"a command half sent", "\xff\xfa\x2c"s, "\x0c\x02\xff\xf0\x02"s, "\x0c\x02\xff\xf0"s},
        {"commands among the data", "", "ab" + dontEcho + "c\xff\xff"s + purge + "d",
         dontEcho + purge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        telnet::Decoder sent;
        std::string data;
        std::vector<Event> events;
        sent.feed(c.sent, data, events);
        EXPECT_EQ(hex(telnet::withoutData(sent, c.unsent)), hex(c.kept));
    }
}

// The server's messages in order, and what we answer to each.
TEST(TelnetNegotiation, TakesBinarySgaAndComPortAndRefusesTheRest) {
    struct Step {
        Event event;
        std::string answer;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool agreed;  // COM-PORT ours, BINARY both ways
        bool comPortDeclined;
    };
    const std::string kStart = "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfb\x2c"s;
    const Case cases[] = {
        {"ser2net's opening (captured), crossing ours",
         {{{Kind::Will, 3, {}}, ""},
          {{Kind::Do, 3, {}}, ""},
          {{Kind::Will, 1, {}}, "\xff\xfe\x01"s},  // no echo from the server
          {{Kind::Dont, 1, {}}, ""},
          {{Kind::Do, 0, {}}, ""},
          {{Kind::Will, 0, {}}, ""},
          {{Kind::Do, 44, {}}, ""},
          {{Kind::Do, 3, {}}, ""}},  // said again: already on, no answer
         true,
         false},
        {"unknown options both ways",
         {{{Kind::Do, 24, {}}, "\xff\xfc\x18"s},
          {{Kind::Will, 31, {}}, "\xff\xfe\x1f"s},
          {{Kind::Will, 44, {}}, "\xff\xfe\x2c"s},  // the com port is the client's to do
          {{Kind::Do, 1, {}}, "\xff\xfc\x01"s}},
         false,
         false},
        {"the com port refused",
         {{{Kind::Do, 0, {}}, ""}, {{Kind::Will, 0, {}}, ""}, {{Kind::Dont, 44, {}}, ""}},
         false,
         true},
        {"binary switched off after being on",
         {{{Kind::Do, 0, {}}, ""},
          {{Kind::Will, 0, {}}, ""},
          {{Kind::Do, 44, {}}, ""},
          {{Kind::Wont, 0, {}}, "\xff\xfe\x00"s},
          {{Kind::Wont, 0, {}}, ""}},  // already off: no answer, no loop
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        telnet::Negotiation n;
        EXPECT_EQ(hex(n.start()), hex(kStart));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(static_cast<int>(step.event.option));
            EXPECT_EQ(hex(n.answer(step.event)), hex(step.answer));
        }
        EXPECT_EQ(n.ours(telnet::kComPort) && n.ours(telnet::kBinary) && n.theirs(telnet::kBinary),
                  c.agreed);
        EXPECT_EQ(n.declined(telnet::kComPort), c.comPortDeclined);
    }
}

TEST(TelnetNegotiation, AServerThatAsksFirstIsAnsweredOnce) {
    telnet::Negotiation n;  // nothing asked by us
    EXPECT_EQ(hex(n.answer({Kind::Do, 0, {}})), hex("\xff\xfb\x00"s));
    EXPECT_EQ(hex(n.answer({Kind::Do, 0, {}})), "");
    EXPECT_EQ(hex(n.answer({Kind::Will, 3, {}})), hex("\xff\xfd\x03"s));
    EXPECT_EQ(hex(n.answer({Kind::Dont, 0, {}})), hex("\xff\xfc\x00"s));
}

TEST(ComPortOption, RequestsAreSubNegotiationsWithTheirValuesEscaped) {
    using rfc2217::Command;
    EXPECT_EQ(hex(rfc2217::request(Command::SetBaudRate, rfc2217::baudRateValue(9600))),
              "FF FA 2C 01 00 00 25 80 FF F0");
    EXPECT_EQ(hex(rfc2217::request(Command::SetBaudRate, rfc2217::baudRateValue(0x1ff))),
              "FF FA 2C 01 00 00 01 FF FF FF F0");
    EXPECT_EQ(hex(rfc2217::purgeRequest(rfc2217::Purge::ReceiveBuffer)), "FF FA 2C 0C 01 FF F0");
    std::string wire;
    for (const rfc2217::Setting& s : rfc2217::lineSettings()) {
        wire += rfc2217::request(s.command, s.value);
    }
    // 9600 8N2, DTR and RTS on, no flow control in, then out (last: confirmed in order).
    EXPECT_EQ(hex(wire), hex("\xff\xfa\x2c\x01\x00\x00\x25\x80\xff\xf0"
                             "\xff\xfa\x2c\x02\x08\xff\xf0"
                             "\xff\xfa\x2c\x03\x01\xff\xf0"
                             "\xff\xfa\x2c\x04\x02\xff\xf0"
                             "\xff\xfa\x2c\x05\x08\xff\xf0"
                             "\xff\xfa\x2c\x05\x0b\xff\xf0"
                             "\xff\xfa\x2c\x05\x0e\xff\xf0"
                             "\xff\xfa\x2c\x05\x01\xff\xf0"s));
}

TEST(ComPortOption, ServerMessagesAreTheCommandsAbove100) {
    using rfc2217::Command;
    const auto notify = rfc2217::serverMessage({Kind::Subnegotiation, 44, "\x6b\x30"s});
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->command, Command::NotifyModemState);
    EXPECT_EQ(notify->value, "\x30");
    const auto line = rfc2217::serverMessage({Kind::Subnegotiation, 44, "\x6a\x60"s});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->command, Command::NotifyLineState);
    EXPECT_FALSE(rfc2217::serverMessage({Kind::Subnegotiation, 44, "\x01\x00"s}));  // a client's
    EXPECT_FALSE(rfc2217::serverMessage({Kind::Subnegotiation, 24, "\x6b\x30"s}));
    EXPECT_FALSE(rfc2217::serverMessage({Kind::Subnegotiation, 44, ""}));
    EXPECT_FALSE(rfc2217::serverMessage({Kind::Will, 44, {}}));
}

// The server's answers (payloads after IAC SB 44), in order.
TEST(ComPortOption, TheSettingsAreCheckedAgainstWhatTheServerAnswers) {
    using What = rfc2217::Setting::What;
    const std::vector<std::string> ser2net = {
        "\x65\x00\x00\x25\x80"s, "\x66\x08"s, "\x67\x01"s, "\x68\x02"s, "\x69\x0e"s, "\x69\x01"s};
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        bool complete;
        std::optional<What> refused;
        std::string answered;
        std::vector<What> unconfirmed;
    };
    const Case cases[] = {
        {"ser2net on a pty: no answer for DTR and RTS", ser2net, true, {}, "", {}},
        {"everything answered, notifications between",
         {"\x6b\x00"s, "\x65\x00\x00\x25\x80"s, "\x66\x08"s, "\x67\x01"s, "\x68\x02"s, "\x69\x08"s,
          "\x69\x0b"s, "\x6a\x00"s, "\x69\x01"s},
         true,
         {},
         "",
         {}},
        {"another baud rate",
         {"\x65\x00\x00\x4b\x00"s, "\x66\x08"s, "\x67\x01"s, "\x68\x02"s, "\x69\x01"s},
         false,
         What::BaudRate,
         "\x00\x00\x4b\x00"s,
         {What::BaudRate}},
        {"DTR stays off",
         {"\x69\x09"s},
         false,
         What::Dtr,
         "\x09",
         {What::BaudRate, What::DataSize, What::Parity, What::StopSize, What::OutboundFlow}},
        {"parity and flow control not answered",
         {"\x65\x00\x00\x25\x80"s, "\x66\x08"s, "\x68\x02"s},
         false,
         {},
         "",
         {What::Parity, What::OutboundFlow}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rfc2217::SettingsCheck check;
        for (const std::string& answer : c.answers) {
            const auto message = rfc2217::serverMessage({Kind::Subnegotiation, 44, answer});
            ASSERT_TRUE(message);
            check.take(*message);
        }
        EXPECT_EQ(check.complete(), c.complete);
        ASSERT_EQ(check.refusal().has_value(), c.refused.has_value());
        if (c.refused) {
            EXPECT_EQ(check.refusal()->setting->what, *c.refused);
            EXPECT_EQ(hex(check.refusal()->answered), hex(c.answered));
        }
        std::vector<What> unconfirmed;
        for (const rfc2217::Setting* s : check.unconfirmed()) {
            unconfirmed.push_back(s->what);
        }
        EXPECT_EQ(unconfirmed, c.unconfirmed);
    }
}

TEST(NetworkAddress, TheTwoFormsWithNamesIpv4AndBracketedIpv6) {
    using P = NetworkAddress::Protocol;
    struct Case {
        const char* device;
        bool network;
        std::optional<NetworkAddress> address;
    };
    const Case cases[] = {
        {"socket://127.0.0.1:17001", true, NetworkAddress{P::Raw, "127.0.0.1", "17001"}},
        {"rfc2217://shop-printer:2001", true, NetworkAddress{P::Rfc2217, "shop-printer", "2001"}},
        {"RFC2217://Shop-Printer:2001", true, NetworkAddress{P::Rfc2217, "Shop-Printer", "2001"}},
        {"rfc2217://[::1]:2001", true, NetworkAddress{P::Rfc2217, "::1", "2001"}},
        {"socket://[fe80::1%eth0]:65535", true, NetworkAddress{P::Raw, "fe80::1%eth0", "65535"}},
        {"/dev/ttyUSB0", false, std::nullopt},
        {"COM10", false, std::nullopt},
        {"telnet://host:23", false, std::nullopt},
        {"socket://host", true, std::nullopt},
        {"socket://host:", true, std::nullopt},
        {"socket://:2001", true, std::nullopt},
        {"socket://host:0", true, std::nullopt},
        {"socket://host:65536", true, std::nullopt},
        {"socket://host:20x1", true, std::nullopt},
        {"socket://host:2001/", true, std::nullopt},
        {"rfc2217://::1:2001", true, std::nullopt},  // IPv6 needs its brackets
        {"rfc2217://[::1:2001", true, std::nullopt},
        {"rfc2217://[::1]2001", true, std::nullopt},
        {"rfc2217://[]:2001", true, std::nullopt},
        {"socket://user@host:2001", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(isNetworkDevice(c.device), c.network);
        const auto got = parseNetworkAddress(c.device);
        ASSERT_EQ(got.has_value(), c.address.has_value());
        if (got) {
            EXPECT_EQ(got->protocol, c.address->protocol);
            EXPECT_EQ(got->host, c.address->host);
            EXPECT_EQ(got->port, c.address->port);
        }
    }
}

}  // namespace
}  // namespace comdireta
