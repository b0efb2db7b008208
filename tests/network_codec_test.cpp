// The network line's pure parts: Telnet's bytes and option negotiation, the
// Com Port Control option's messages and the check of a server's answers, and
// the device names that select a network line.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "com_port_option.h"
#include "com_port_server.h"
#include "network_address.h"
#include "support/hex.h"
#include "telnet_codec.h"

namespace comdireta {
namespace {

using namespace std::string_literals;
using telnet::Event;
using Kind = telnet::Event::Kind;
using test::hex;

// Everything one decoder gave out for a wire. Equality compares the data and the events, each in
// order, but where a command stood among the data bytes is not recorded: "az" with one event would
// look the same if the command had come before the a.
struct Decoded {
    std::string data;
    std::vector<Event> events;
    bool operator==(const Decoded&) const = default;
};

// The wire fed in the pieces given.
Decoded decode(const std::vector<std::string>& pieces) {
    // One decoder serves all the pieces, because a command cut by a read can only be finished from
    // state kept between feeds. Data and events pile up in the same two containers, so the result
    // can be compared with that of an uncut wire.
    telnet::Decoder decoder;
    Decoded out;
    for (const std::string& piece : pieces) {
        decoder.feed(piece, out.data, out.events);
    }
    return out;
}

// Cuts a wire at every possible place, which puts a boundary inside each command and each doubled
// byte. The count-and-character constructor keeps zero bytes, and an empty wire gives no pieces,
// so the decoder is then never fed.
std::vector<std::string> byteByByte(const std::string& wire) {
    std::vector<std::string> pieces;
    for (const char c : wire) {
        pieces.emplace_back(1, c);
    }
    return pieces;
}

// Checks escaping and decoding as inverses. Four data bytes FF FF 00 FF become seven on the wire,
// since each FF is doubled and the zero is left alone. The s suffix on the literals matters:
// without it a string would end at its first zero byte.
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
        // The empty event list is part of the check: a doubled FF has to come out as one data byte
        // and must not be reported as a command too.
        EXPECT_EQ(decode({c.wire}), (Decoded{c.data, {}}));
        EXPECT_EQ(decode(byteByByte(c.wire)), (Decoded{c.data, {}}));
    }
}

// Each case gives its own cuts and is then decoded again byte by byte, with the same result
// expected. On the wire FB, FC, FD and FE are Will, Wont, Do and Dont, followed by the option
// byte. In the last case the payload 65 00 is lost when FF FB interrupts it, yet that command
// still counts as WILL 3 and the z after it as data.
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
        // The pieces are joined first so that the second pass cuts only by single bytes and no
        // longer depends on where the case placed its reads.
        std::string whole;
        for (const std::string& piece : c.pieces) {
            whole += piece;
        }
        EXPECT_EQ(decode(byteByByte(whole)), c.expected);
    }
}

TEST(TelnetBytes, ASubNegotiationThatNeverEndsCostsABoundedPayload) {
    // The opening FF FA 2C starts a payload for option 44, and no FF F0 follows in this piece. The
    // 100000 bytes have to exceed kMaxPayload, or the size check below would not show a limit at
    // work.
    const std::string endless = "\xff\xfa\x2c"s + std::string(100000, 'x');
    // The end arrives in a second feed. The surplus payload must be swallowed without leaking into
    // the data, and the decoder must still notice FF F0 and return to plain data, so that "after"
    // comes through whole.
    const Decoded got = decode({endless, "\xff\xf0"s + "after"});
    // Asserted, not just expected, because the next line indexes the first event.
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].payload.size(), telnet::Decoder::kMaxPayload);
    EXPECT_EQ(got.data, "after");
}

// Sent wire bytes, then the part of the rest that a discard keeps.
TEST(TelnetBytes, ADiscardDropsDataButFinishesWhatWasBegunAndKeepsCommands) {
    // A complete purge command as it goes over the wire: FF FA 2C opens option 44, 0C 02 is the
    // command with its value, and FF F0 closes it.
    const std::string purge = "\xff\xfa\x2c\x0c\x02\xff\xf0"s;
    const std::string dontEcho = "\xff\xfe\x01"s;
    struct Case {
        const char* name;
        std::string sent;
        std::string unsent;
        std::string kept;
    };
    // What must survive depends on where the sent bytes stopped. After 02 FF the peer waits for
    // the second half of a doubled byte, so the FF that comes next is kept; dropped, it would let
    // the peer read the following byte as a command. When the rest itself starts with FF FF,
    // nothing has begun and both go. After FF FA 2C the rest is kept through FF F0, and the 02
    // behind it is dropped as data.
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
        // This decoder follows the bytes already on the wire, and its state tells withoutData
        // whether the rest starts in plain data, after a lone FF or inside a command. The data and
        // events it yields here are not looked at.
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
        // One message from the server and the exact bytes sent back. An empty answer means that
        // silence is required, which is what keeps two ends from answering each other without end.
        Event event;
        std::string answer;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool agreed;  // COM-PORT ours, BINARY both ways
        bool comPortDeclined;
    };
    // WILL 0, DO 0, WILL 3, DO 3, WILL 44. Binary and suppress-go-ahead are wanted in both
    // directions, the com port only on our side, so no DO 44 is sent.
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
        // A new negotiation for each case, with start() called before any answer. The order
        // matters: once WILL 0 has been sent, the server's DO 0 is a confirmation and gets no
        // reply, while without start() the same DO 0 is a request and is answered with WILL 0.
        telnet::Negotiation n;
        EXPECT_EQ(hex(n.start()), hex(kStart));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(static_cast<int>(step.event.option));
            EXPECT_EQ(hex(n.answer(step.event)), hex(step.answer));
        }
        // Each direction of an option has its own state. In the case where binary is switched off,
        // our binary and the com port are still on, but the server's WONT 0 ends its direction,
        // and that alone makes the agreement false.
        EXPECT_EQ(n.ours(telnet::kComPort) && n.ours(telnet::kBinary) && n.theirs(telnet::kBinary),
                  c.agreed);
        // Declined means that the server said no. An option it has not answered yet, as in the
        // case of unknown options, is neither agreed nor declined.
        EXPECT_EQ(n.declined(telnet::kComPort), c.comPortDeclined);
    }
}

// Without start() the server's messages are requests. The first DO 0 turns the option on and is
// answered with WILL 0, the repeat changes nothing and gets silence, and DONT 0 turns it off again
// and is confirmed with WONT 0.
TEST(TelnetNegotiation, AServerThatAsksFirstIsAnsweredOnce) {
    telnet::Negotiation n;  // nothing asked by us
    EXPECT_EQ(hex(n.answer({Kind::Do, 0, {}})), hex("\xff\xfb\x00"s));
    EXPECT_EQ(hex(n.answer({Kind::Do, 0, {}})), "");
    EXPECT_EQ(hex(n.answer({Kind::Will, 3, {}})), hex("\xff\xfd\x03"s));
    EXPECT_EQ(hex(n.answer({Kind::Dont, 0, {}})), hex("\xff\xfc\x00"s));
}

// A server asks for the com port on the client's side and refuses to do it
// itself; a client that asks first is answered once.
TEST(TelnetNegotiation, AsAServerTheComPortIsTheClientsToDo) {
    telnet::Negotiation server(telnet::Negotiation::Role::Server);
    // The same opening as a client's except for its end: FD 2C, DO 44, in place of FB 2C, WILL 44.
    EXPECT_EQ(hex(server.start()), "FF FB 00 FF FD 00 FF FB 03 FF FD 03 FF FD 2C");
    EXPECT_EQ(hex(server.answer({Kind::Will, 44, {}})), "");  // the answer to our DO
    EXPECT_TRUE(server.theirs(telnet::kComPort));
    // The client's side of option 44 is already on here, and the request for our side is still
    // refused with WONT 44, since the two directions are decided apart.
    EXPECT_EQ(hex(server.answer({Kind::Do, 44, {}})), "FF FC 2C");
    EXPECT_FALSE(server.ours(telnet::kComPort));

    // This one has not called start(), so WILL 44 is a request and needs DO 44 in reply. On the
    // server above the same message was only the answer to a DO already sent.
    telnet::Negotiation fresh(telnet::Negotiation::Role::Server);
    EXPECT_EQ(hex(fresh.answer({Kind::Will, 44, {}})), "FF FD 2C");
    EXPECT_EQ(hex(fresh.answer({Kind::Will, 44, {}})), "");
}

// An answer carries the client's command number plus 100, so SetBaudRate, 1, comes back as 65 hex.
// A value that cannot be taken is answered with the setting still in force: after 19200 is set,
// the rate 00 FF FF FF gets 00 00 4B 00 back. SetControl keeps separate states behind one command,
// which is why asking for DTR with 07 still gives 09 after flow control and RTS were dealt with.
// The line state mask FF appears doubled because values are escaped.
TEST(ComPortServer, EachSettingIsAnsweredWithTheValueTaken) {
    using rfc2217::Command;
    struct Case {
        Command command;
        std::string asked;
        std::string answer;  // the wire's, empty for none
    };
    // In order, on one server: each row sees the ones before it.
    const Case cases[] = {
        {Command::SetBaudRate, "\x00\x00\x00\x00"s, "FF FA 2C 65 00 00 25 80 FF F0"},  // asks
        {Command::SetBaudRate, "\x00\x00\x4b\x00"s, "FF FA 2C 65 00 00 4B 00 FF F0"},
        {Command::SetBaudRate, "\x00\xff\xff\xff"s, "FF FA 2C 65 00 00 4B 00 FF F0"},  // too fast
        {Command::SetDataSize, "\x07", "FF FA 2C 66 07 FF F0"},
        {Command::SetDataSize, "\x04", "FF FA 2C 66 07 FF F0"},
        {Command::SetParity, "\x02", "FF FA 2C 67 02 FF F0"},
        {Command::SetParity, "\x06", "FF FA 2C 67 02 FF F0"},
        {Command::SetStopSize, "\x01", "FF FA 2C 68 01 FF F0"},
        {Command::SetControl, "\x00"s, "FF FA 2C 69 01 FF F0"},  // asks the flow control
        {Command::SetControl, "\x02", "FF FA 2C 69 02 FF F0"},
        {Command::SetControl, "\x09", "FF FA 2C 69 09 FF F0"},  // DTR off
        {Command::SetControl, "\x07", "FF FA 2C 69 09 FF F0"},  // asks DTR
        {Command::SetControl, "\x0a", "FF FA 2C 69 0B FF F0"},  // asks RTS
        {Command::SetControl, "\x05", "FF FA 2C 69 05 FF F0"},  // BREAK on
        {Command::SetControl, "\x0d", "FF FA 2C 69 0E FF F0"},  // asks inbound flow
        {Command::SetLineStateMask, "\xff"s, "FF FA 2C 6E FF FF FF F0"},
        {Command::PurgeData, "\x02", "FF FA 2C 70 02 FF F0"},
        {Command::Signature, "", "FF FA 2C 64 63 6F 6D 64 69 72 65 74 61 2D 73 69 6D FF F0"},
        {Command::Signature, "client", ""},
        {Command::NotifyModemState, "\x30", ""},
    };
    rfc2217::ComPortServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        SCOPED_TRACE(hex(c.asked));
        EXPECT_EQ(hex(server.take({c.command, c.asked}).wire), c.answer);
    }
    // The getters show what was stored, not merely what was answered: the refused data size 4 and
    // parity 6 must have left 7 and 2 in place.
    EXPECT_EQ(server.baudRate(), 19200u);
    EXPECT_EQ(server.dataSize(), 7);
    EXPECT_EQ(server.parity(), 2);
    EXPECT_EQ(server.stopSize(), 1);
    // Besides the wire answer, take() reports which buffer to empty. A value that names no known
    // purge, such as 4, yields no purge at all.
    EXPECT_EQ(server.take({Command::PurgeData, "\x01"}).purge, rfc2217::Purge::ReceiveBuffer);
    EXPECT_EQ(server.take({Command::PurgeData, "\x04"}).purge, std::nullopt);
}

// A byte costs one start bit, its data bits, a parity bit unless parity is 1, and the stop bits,
// where the value 3 stands for one and a half. For 9600, 8, 1, 2 that is 1 + 8 + 0 + 2 = 11 bits,
// and 11 / 9600 s is 1145.8, rounded to 1146 microseconds. With 5 data bits and stop size 3 it is
// 7.5 bits, 781.25, rounded to 781.
TEST(ComPortServer, AByteTakesItsBitsAtTheSpeedSet) {
    using rfc2217::Command;
    struct Case {
        unsigned long baud;
        char dataSize, parity, stopSize;
        long us;
    };
    const Case cases[] = {
        {9600, 8, 1, 2, 1146},   // 11 bits: the printer's own line
        {9600, 8, 1, 1, 1042},   // 10
        {19200, 7, 3, 1, 521},   // 10 with a parity bit
        {1200, 8, 1, 2, 9167},   // 11
        {9600, 5, 1, 3, 781},    // 7.5: one and a half stop bits
        {115200, 8, 5, 2, 104},  // 12
    };
    for (const Case& c : cases) {
        rfc2217::ComPortServer server;
        server.take({Command::SetBaudRate, rfc2217::baudRateValue(c.baud)});
        // The settings travel as one raw byte each, so the number 8 is sent as the byte 08 and not
        // as the digit character.
        server.take({Command::SetDataSize, std::string(1, c.dataSize)});
        server.take({Command::SetParity, std::string(1, c.parity)});
        server.take({Command::SetStopSize, std::string(1, c.stopSize)});
        EXPECT_EQ(server.byteTime().count(), c.us) << c.baud;
    }
    // A server that has been told nothing already runs at 9600 with 8 data bits, no parity and 2
    // stop bits, hence the same 1146 as the first row.
    EXPECT_EQ(rfc2217::ComPortServer().byteTime().count(), 1146);
}

// The first payload byte is the command and the rest its value. Nothing is returned for 65 hex,
// which is 101 and so a server's command, for an option other than 44, or for an empty payload,
// which has no command byte to read.
TEST(ComPortOption, ClientMessagesAreTheCommandsBelow100) {
    const auto message =
        rfc2217::clientMessage({Kind::Subnegotiation, 44, "\x01\x00\x00\x25\x80"s});
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, rfc2217::Command::SetBaudRate);
    EXPECT_EQ(hex(message->value), "00 00 25 80");
    EXPECT_FALSE(rfc2217::clientMessage({Kind::Subnegotiation, 44, "\x65\x00"s}));
    EXPECT_FALSE(rfc2217::clientMessage({Kind::Subnegotiation, 24, "\x01"s}));
    EXPECT_FALSE(rfc2217::clientMessage({Kind::Subnegotiation, 44, ""}));
}

TEST(ComPortOption, RequestsAreSubNegotiationsWithTheirValuesEscaped) {
    using rfc2217::Command;
    // The rate is sent as four bytes, highest first: 9600 is 2580 hex and goes out as 00 00 25 80.
    EXPECT_EQ(hex(rfc2217::request(Command::SetBaudRate, rfc2217::baudRateValue(9600))),
              "FF FA 2C 01 00 00 25 80 FF F0");
    // The rate 1FF hex is chosen for its last byte. That FF must be doubled inside the message, or
    // the peer would join it to the closing FF F0 and misread where the value ends.
    EXPECT_EQ(hex(rfc2217::request(Command::SetBaudRate, rfc2217::baudRateValue(0x1ff))),
              "FF FA 2C 01 00 00 01 FF FF FF F0");
    EXPECT_EQ(hex(rfc2217::purgeRequest(rfc2217::Purge::ReceiveBuffer)), "FF FA 2C 0C 01 FF F0");
    // The requests are joined into one string so that their order is checked along with their
    // contents.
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

// The mirror of the client's check: 6B and 6A hex are 107 and 106 and are accepted, while command
// 1 is refused. An event that is no sub-negotiation is refused as well, whatever its option.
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
    // The control command 69 covers several settings, so its answers are told apart by value: 0E
    // belongs to inbound flow control and 01 to outbound. Nothing here answers the requests 08 and
    // 0B for DTR and RTS.
    const std::vector<std::string> ser2net = {
        "\x65\x00\x00\x25\x80"s, "\x66\x08"s, "\x67\x01"s, "\x68\x02"s, "\x69\x0e"s, "\x69\x01"s};
    // A check that is not complete may have been refused or may still be waiting. The refused
    // field tells these apart, and answered holds the value the server gave in place of the one
    // asked for.
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        bool complete;
        std::optional<What> refused;
        std::string answered;
        std::vector<What> unconfirmed;
    };
    // Only baud rate, data size, parity, stop size and outbound flow have to be confirmed. Missing
    // answers for DTR, RTS or inbound flow never show up as unconfirmed, but an answer that
    // contradicts one still refuses it: 69 09 says that DTR is off where 08 asked for on. A
    // refused baud rate also stays unconfirmed. Notifications such as 6B 00 in between change
    // nothing.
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
        // Asserted because both optionals are dereferenced below once the expected one holds a
        // value.
        ASSERT_EQ(check.refusal().has_value(), c.refused.has_value());
        if (c.refused) {
            EXPECT_EQ(check.refusal()->setting->what, *c.refused);
            EXPECT_EQ(hex(check.refusal()->answered), hex(c.answered));
        }
        std::vector<What> unconfirmed;
        // The settings come back as pointers, so their kinds are copied out to compare. The
        // comparison includes the order, which the expected lists must follow.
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
        // Both sides must agree on whether there is an address before the fields are read, as the
        // block below dereferences both.
        ASSERT_EQ(got.has_value(), c.address.has_value());
        if (got) {
            EXPECT_EQ(got->protocol, c.address->protocol);
            EXPECT_EQ(got->host, c.address->host);
            EXPECT_EQ(got->port, c.address->port);
        }
    }
}

// Where a server listens: a host may be left out (the loopback address, not
// every address) and port 0 asks for a free one.
TEST(NetworkAddress, AnAddressToListenOnMayLeaveOutItsHostAndAskForAnyPort) {
    using P = NetworkAddress::Protocol;
    struct Case {
        const char* address;
        std::optional<NetworkAddress> parsed;
    };
    const Case cases[] = {
        {"socket://:2001", NetworkAddress{P::Raw, "127.0.0.1", "2001"}},
        {"rfc2217://:0", NetworkAddress{P::Rfc2217, "127.0.0.1", "0"}},
        {"socket://0.0.0.0:2001", NetworkAddress{P::Raw, "0.0.0.0", "2001"}},
        {"rfc2217://[::1]:0", NetworkAddress{P::Rfc2217, "::1", "0"}},
        {"socket://shop:65535", NetworkAddress{P::Raw, "shop", "65535"}},
        {"socket://:", std::nullopt},
        {"socket://", std::nullopt},
        {"socket://:65536", std::nullopt},
        {"socket://127.0.0.1", std::nullopt},
        {"tcp://:2001", std::nullopt},
        {":2001", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto got = parseListenAddress(c.address);
        ASSERT_EQ(got.has_value(), c.parsed.has_value());
        // The two functions must agree on every input: a problem is reported exactly when parsing
        // gives no address, so a caller can rely on either one.
        EXPECT_EQ(listenAddressProblem(c.address).has_value(), !c.parsed.has_value());
        if (got) {
            EXPECT_EQ(got->protocol, c.parsed->protocol);
            EXPECT_EQ(got->host, c.parsed->host);
            EXPECT_EQ(got->port, c.parsed->port);
        }
    }
}

}  // namespace
}  // namespace comdireta
