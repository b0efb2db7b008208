// comdireta-sim on each kind of line it answers on: a pseudo-terminal it
// makes, a device it is given (one end of a socat pair, a pty the test
// makes), and as a network device server, raw and RFC 2217; reached by the
// tool's own port, the real comdireta-send, pyserial and a raw TCP client.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "af_com_port.h"
#include "com_port_option.h"
#include "frame.h"
#include "line_timing.h"
#include "network_address.h"
#include "socket_io.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/poll_until.h"
#include "support/port_calls.h"
#include "support/printer_frame.h"
#include "support/proc_stats.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"
#include "support/sim_line_cases.h"
#include "telnet_codec.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::ChildProcess;
using test::hex;
using test::pollUntil;

using test::announced;
using test::CablePair;
using test::kReply15;
using test::kReply34;
using test::SimLine;
const std::string& kAck = test::kSimAck;
const std::vector<std::string>& kFast = test::kFastSim;

// A scratch folder, removed at the end.
struct Scratch {
    Scratch() {
        std::string name =
            (std::filesystem::temp_directory_path() / "comdireta-sim-line-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// The command line of the sim as a child, its standard error among its
// lines.
std::vector<std::string> simCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", COMDIRETA_SIM_PATH});
    return args;
}

// A raw TCP client, for what crosses the wire as it is.
class RawClient {
public:
    explicit RawClient(const std::string& address) {
        const auto parsed = parseNetworkAddress(address);
        EXPECT_TRUE(parsed) << address;
        if (parsed) {
            socket_ = net::connectTo(parsed->host, parsed->port, 2s, 2s).socket;
        }
        EXPECT_NE(socket_, net::kNoSocket) << address;
    }
    ~RawClient() { close(); }
    void close() {
        if (socket_ != net::kNoSocket) {
            net::closeSocket(socket_);
            socket_ = net::kNoSocket;
        }
    }
    void send(std::string_view bytes) {
        EXPECT_EQ(net::sendSome(socket_, bytes).count, bytes.size());
    }
    // Reads until `n` bytes have come, the connection ended or the timeout.
    std::string read(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got_.size() < n && !ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || net::waitReadable(socket_, left) != net::Wait::Ready) {
                break;
            }
            char chunk[512];
            const net::Transfer t = net::receiveSome(socket_, chunk, sizeof chunk);
            if (t.status == net::Transfer::Status::Moved) {
                got_.append(chunk, t.count);
            } else if (t.status != net::Transfer::Status::WouldBlock) {
                ended_ = true;
            }
        }
        std::string out = got_.substr(0, n);
        got_.erase(0, out.size());
        return out;
    }
    // True once the server closed the connection, within the timeout.
    bool endedWithin(std::chrono::milliseconds timeout) {
        read(SIZE_MAX, timeout);
        return ended_;
    }

private:
    net::Socket socket_ = net::kNoSocket;
    std::string got_;
    bool ended_ = false;
};

// A Telnet client speaking RFC 2217 over a RawClient, which reads the data
// and the server's COM-PORT-OPTION answers apart.
class TelnetClient {
public:
    explicit TelnetClient(const std::string& address) : raw_(address) {
        raw_.send(negotiation_.start());
    }
    void send(std::string_view wire) { raw_.send(wire); }
    // Data until `n` bytes have come (or the timeout).
    std::string data(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        pollUntil([&] { return take(), data_.size() >= n; }, timeout, 0ms);
        std::string out = data_.substr(0, n);
        data_.erase(0, out.size());
        return out;
    }
    // The next answer to `command`, waited for.
    std::optional<std::string> answer(rfc2217::Command command,
                                      std::chrono::milliseconds timeout = 5s) {
        std::optional<std::string> found;
        pollUntil(
            [&] {
                take();
                for (auto it = answers_.begin(); it != answers_.end(); ++it) {
                    if (it->command == command) {
                        found = it->value;
                        answers_.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeout, 0ms);
        return found;
    }
    const std::string& wire() const { return wire_; }

private:
    void take() {
        const std::string got = raw_.read(1, 20ms);
        wire_ += got;
        std::vector<telnet::Event> events;
        decoder_.feed(got, data_, events);
        for (const telnet::Event& e : events) {
            raw_.send(negotiation_.answer(e));
            if (const auto message = rfc2217::serverMessage(e)) {
                answers_.push_back(*message);
            }
        }
    }

    RawClient raw_;
    telnet::Negotiation negotiation_;
    telnet::Decoder decoder_;
    std::string data_;
    std::string wire_;
    std::vector<rfc2217::ServerMessage> answers_;
};

// ---------------------------------------------------------------------------
// Every fault, the replay and the requests, each way the sim can answer

enum class Way { MadePty, GivenDevice, RawServer, Rfc2217Server };

const char* wayName(Way way) {
    switch (way) {
        case Way::MadePty:
            return "MadePty";
        case Way::GivenDevice:
            return "GivenDevice";
        case Way::RawServer:
            return "RawServer";
        case Way::Rfc2217Server:
            return "Rfc2217Server";
    }
    return "?";
}

// The sim one way, and the tool's port (COM1) on its other end.
struct SimOneWay {
    SimOneWay(Way way, std::vector<std::string> args, const Scratch& scratch) {
        std::string toolDevice;
        switch (way) {
            case Way::MadePty:
                break;
            case Way::GivenDevice:
                cable.emplace(scratch.file("printer"), scratch.file("tool"));
                args.insert(args.end(), {"--device", cable->printerEnd});
                toolDevice = cable->toolEnd;
                break;
            case Way::RawServer:
                args.insert(args.end(), {"--listen", "socket://:0"});
                break;
            case Way::Rfc2217Server:
                args.insert(args.end(), {"--listen", "rfc2217://:0"});
                break;
        }
        line.emplace(simCommand(args), toolDevice);
    }

    std::optional<CablePair> cable;
    std::optional<SimLine> line;
};

class SimEveryWay : public ::testing::TestWithParam<std::tuple<Way, test::LineCase>> {};

TEST_P(SimEveryWay, WhatCrossesTheLine) {
    const auto& [way, c] = GetParam();
    Scratch scratch;
    const std::string recording = scratch.file("shop.log");
    test::writeRecording(recording);
    SimOneWay sim(way, test::lineCaseArgs(c, recording), scratch);
    test::playLineCase(*sim.line, c);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimEveryWay,
                         ::testing::Combine(::testing::Values(Way::MadePty, Way::GivenDevice,
                                                              Way::RawServer, Way::Rfc2217Server),
                                            ::testing::ValuesIn(test::lineCases())),
                         [](const ::testing::TestParamInfo<std::tuple<Way, test::LineCase>>& info) {
                             return std::string(wayName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The hang-up, by fault and by request, every way.
TEST(SimHangUp, EndsTheLineEveryWayAndTheSimWithIt) {
    for (const Way way : {Way::MadePty, Way::GivenDevice, Way::RawServer, Way::Rfc2217Server}) {
        for (const bool byRequest : {false, true}) {
            SCOPED_TRACE(std::string(wayName(way)) + (byRequest ? " request" : " fault"));
            Scratch scratch;
            std::vector<std::string> args = kFast;
            if (!byRequest) {
                args.insert(args.end(), {"--fault-for", "*15=hangup"});
            }
            SimOneWay sim(way, args, scratch);
            test::playHangUp(*sim.line, byRequest, way != Way::GivenDevice);
        }
    }
}

// ---------------------------------------------------------------------------
// The real sender, each way

// The sender at the tool's end of each line: a given device (socat's pair),
// the same device reached by the sim through a real ser2net (the sim as a
// client of a device server, raw and RFC 2217), and the sim's own servers.
TEST(SimWithSender, TheSenderIsAnsweredOnGivenDevicesAndOverBothServers) {
    enum class Reach { Cable, PortMap, Ser2NetRaw, Ser2NetRfc2217, RawServer, Rfc2217Server };
    const std::pair<Reach, const char*> reaches[] = {
        {Reach::Cable, "cable"},
        {Reach::PortMap, "com3 through the port map"},
        {Reach::Ser2NetRaw, "ser2net socket://"},
        {Reach::Ser2NetRfc2217, "ser2net rfc2217://"},
        {Reach::RawServer, "--listen socket://"},
        {Reach::Rfc2217Server, "--listen rfc2217://"},
    };
    for (const auto& [reach, name] : reaches) {
        SCOPED_TRACE(name);
        Scratch scratch;
        std::optional<CablePair> cable;
        std::optional<test::Ser2Net> server;
        std::vector<std::string> args = kFast;
        switch (reach) {
            case Reach::Cable:
                cable.emplace(scratch.file("printer"), scratch.file("tool"));
                args.insert(args.end(), {"--device", cable->printerEnd});
                break;
            case Reach::PortMap:
                cable.emplace(scratch.file("printer"), scratch.file("tool"));
                // The child takes the environment as it is when it starts.
                ::setenv("COMDIRETA_COM3", cable->printerEnd.c_str(), 1);
                args.insert(args.end(), {"--device", "com3"});
                break;
            case Reach::Ser2NetRaw:
            case Reach::Ser2NetRfc2217:
                cable.emplace(scratch.file("printer"), scratch.file("tool"));
                server.emplace(cable->printerEnd, "9600n82");
                args.insert(args.end(),
                            {"--device", server->url(reach == Reach::Ser2NetRaw
                                                         ? test::Ser2Net::Mode::Raw
                                                         : test::Ser2Net::Mode::Rfc2217)});
                break;
            case Reach::RawServer:
                args.insert(args.end(), {"--listen", "socket://:0"});
                break;
            case Reach::Rfc2217Server:
                args.insert(args.end(), {"--listen", "rfc2217://:0"});
                break;
        }
        ChildProcess sim(simCommand(args));
        ::unsetenv("COMDIRETA_COM3");
        const std::string where = announced(sim);
        if (reach == Reach::PortMap) {
            EXPECT_EQ(where, "com3") << "a script takes the last word for the device";
        }
        ChildProcess send(
            {COMDIRETA_SEND_PATH, "--device", cable ? cable->toolEnd : where, "*15", "*34"});
        EXPECT_EQ(send.waitForExit(10s), 0);
        EXPECT_TRUE(send.waitForLine("ok\t\"*15\"\t0000"));
        EXPECT_TRUE(send.waitForLine("ok\t\"*34\"\t0000"));
    }
}

// ---------------------------------------------------------------------------
// A given device

// The device goes (its other end closed): said in the log and on standard
// error, and the sim ends with 2.
TEST(SimDevice, ADeviceThatGoesAwayEndsTheSimWithTwo) {
    test::PtyPeer peer;
    ChildProcess sim(simCommand({"--device", peer.path()}));
    EXPECT_EQ(announced(sim), peer.path());
    peer.hangUp();
    EXPECT_TRUE(sim.waitForLine("sim note the device went away: Device " + peer.path() +
                                " was disconnected"));
    EXPECT_TRUE(sim.waitForLine("comdireta-sim: " + peer.path() + " went away"));
    EXPECT_EQ(sim.waitForExit(), 2);
}

// A device nobody reads fills, and the port's buffer behind it: the sim
// waits for room on a timer, as the port gives no sign of it, and does not
// spin, until it drops what nobody read.
TEST(SimDevice, ADeviceNobodyReadsIsWaitedOnWithoutSpinning) {
    test::PtyPeer peer;  // its master never read
    ChildProcess sim(simCommand({"--no-pace", "--device", peer.path()}));
    EXPECT_EQ(announced(sim), peer.path());
    std::string raw = "raw";
    for (int i = 0; i < 4096; ++i) {
        raw += " 41";
    }
    for (int i = 0; i < 16; ++i) {
        sim.writeLine(raw);
        // Its log echoes the request: read, lest both pipes fill.
        ASSERT_TRUE(sim.waitForLine("request \"raw"));
    }
    ASSERT_TRUE(sim.waitForLine("nobody reads the line", 10s));
    const double before = test::cpuSecondsOf(sim.pid());
    const auto start = std::chrono::steady_clock::now();
    // The next transmission waits its whole second for room.
    ASSERT_TRUE(sim.waitForLine("nobody reads the line", 10s));
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(test::cpuSecondsOf(sim.pid()) - before, 0.25 * waited.count());
}

// With --reopen the device is tried again until it is back, and served.
TEST(SimDevice, WithReopenADeviceThatGoesIsWaitedForAndServedAgain) {
    Scratch scratch;
    CablePair cable(scratch.file("printer"), scratch.file("tool"));
    ChildProcess sim(
        simCommand({"--no-pace", "--work-ms", "0", "--reopen", "--device", cable.printerEnd}));
    EXPECT_EQ(announced(sim), cable.printerEnd);
    cable.unplug();
    EXPECT_TRUE(sim.waitForLine("went away"));
    EXPECT_TRUE(sim.waitForLine("trying again every 1000 ms (--reopen)"));
    cable.plug();
    EXPECT_TRUE(sim.waitForLine(cable.printerEnd + " is open again", 5s));
    ChildProcess send({COMDIRETA_SEND_PATH, "--device", cable.toolEnd, "*15"});
    EXPECT_EQ(send.waitForExit(10s), 0);
    EXPECT_EQ(sim.terminate(), 0);
}

// ---------------------------------------------------------------------------
// The device server

// One client at a time: a second is accepted and closed at once, the first
// served on; a client that goes mid-reply leaves nothing to the next, whose
// printer starts afresh.
TEST(SimServer, ASecondClientIsRefusedAndOneThatGoesMidReplyLeavesNothingBehind) {
    for (const char* scheme : {"socket://:0", "rfc2217://:0"}) {
        SCOPED_TRACE(scheme);
        ChildProcess sim(simCommand({"--no-pace", "--work-ms", "0", "--fault-for", "*15=split:2,2",
                                     "--piece-gap-ms", "300", "--listen", scheme}));
        const std::string where = announced(sim);
        TAfComPort first;
        first.useDevice(where);
        first.OpenPort();
        ASSERT_TRUE(sim.waitForLine("connected"));

        RawClient second(where);
        EXPECT_TRUE(second.endedWithin(5s)) << "the second client was not closed";
        EXPECT_TRUE(sim.waitForLine("refused: client"));

        first.WriteText(buildFrame("*15"));
        EXPECT_EQ(hex(test::readFromPort(first, 3)), hex(kAck + kReply15.substr(0, 2)));
        first.ClosePort();  // mid-reply
        EXPECT_TRUE(sim.waitForLine("went away; waiting for the next"));

        TAfComPort next;
        next.useDevice(where);
        next.OpenPort();
        next.WriteText(buildFrame("*34"));
        // The old reply's pieces would come ahead of the ACK.
        EXPECT_EQ(hex(test::readFromPort(next, kReply34.size() + 1)), hex(kAck + kReply34));
        EXPECT_EQ(sim.terminate(), 0);
    }
}

// Every setting asked over RFC 2217 is answered with the value taken; an
// impossible one with the value in force; the pace follows the speed.
TEST(SimServer, Rfc2217SettingsAreAnsweredWithTheValueTaken) {
    ChildProcess sim(simCommand({"--work-ms", "0", "--listen", "rfc2217://:0"}));
    TelnetClient client(announced(sim));
    using rfc2217::Command;
    struct Case {
        Command command;
        std::string asked;
        std::string answered;
    };
    const Case cases[] = {
        {Command::SetBaudRate, rfc2217::baudRateValue(1200), rfc2217::baudRateValue(1200)},
        {Command::SetBaudRate, rfc2217::baudRateValue(0), rfc2217::baudRateValue(1200)},  // asks
        {Command::SetDataSize, "\x07", "\x07"},
        {Command::SetDataSize, "\x09", "\x07"},  // none such: the one in force
        {Command::SetDataSize, "\x08", "\x08"},
        {Command::SetParity, "\x03", "\x03"},
        {Command::SetParity, "\x01", "\x01"},
        {Command::SetStopSize, "\x02", "\x02"},
        {Command::SetControl, "\x01", "\x01"},
        {Command::SetControl, "\x09", "\x09"},  // DTR off
        {Command::SetControl, "\x07", "\x09"},  // asks DTR
        {Command::SetControl, "\x0b", "\x0b"},  // RTS on
        {Command::PurgeData, "\x03", "\x03"},
    };
    for (const Case& c : cases) {
        client.send(rfc2217::request(c.command, c.asked));
        const auto answered = client.answer(c.command);
        ASSERT_TRUE(answered) << "no answer to command " << int(c.command) << " " << hex(c.asked);
        EXPECT_EQ(hex(*answered), hex(c.answered))
            << "command " << int(c.command) << " " << hex(c.asked);
    }
    EXPECT_TRUE(sim.waitForLine("line paced at 9167 us a byte from now on"));
    EXPECT_TRUE(sim.waitForLine("asked to purge both buffers"));
    // At 1200 8N2 a byte takes 9.167 ms: the 12 bytes of ACK and reply
    // cannot come in less than 11 byte times after the first.
    client.send(buildFrame("*15"));
    EXPECT_EQ(hex(client.data(1)), hex(kAck));
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(client.data(kReply15.size(), 10s)), hex(kReply15));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 10 * 9167us);
}

// With --json a program reads the clients and the settings from fields.
TEST(SimServer, ClientsAndSettingsAreFieldsOfTheJsonLog) {
    ChildProcess sim(simCommand({"--json", "--listen", "rfc2217://:0"}));
    const std::string where = announced(sim);
    std::optional<TelnetClient> client(where);
    client->send(rfc2217::request(rfc2217::Command::SetDataSize, "\x09"));
    ASSERT_TRUE(client->answer(rfc2217::Command::SetDataSize));
    const auto came = sim.waitForLine(R"("fields":{"client":"127.0.0.1:)");
    ASSERT_TRUE(came);
    EXPECT_NE(came->find("connected"), std::string::npos) << *came;
    const auto setting = sim.waitForLine(R"("setting":"data_size","asked":9,"taken":8})");
    EXPECT_TRUE(setting);
    client.reset();
    const auto left = sim.waitForLine(R"("reason":null})");
    ASSERT_TRUE(left);
    EXPECT_NE(left->find("went away"), std::string::npos) << *left;
}

// A frame whose checksum is 0xFF crosses intact both ways: doubled on the
// wire over Telnet, single over raw TCP.
TEST(SimServer, AChecksumOfFFIsDoubledOnTheWireOverTelnetOnly) {
    const std::string text = "*15j";  // 02 2A 31 35 6A 03: checksum FF
    const std::string frame = buildFrame(text);
    ASSERT_EQ(static_cast<unsigned char>(frame.back()), 0xFF);
    const std::string wire = frame + "\xff"s;  // the checksum doubled
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "rfc2217" : "raw");
        // Only the ACK, so that the printer's next frame is the one sent below.
        ChildProcess sim(simCommand({"--no-pace", "--work-ms", "0", "--fault-for", "*15j=ack-only",
                                     "--listen", telnet ? "rfc2217://:0" : "socket://:0"}));
        const std::string where = announced(sim);
        std::optional<TelnetClient> t;
        std::optional<RawClient> raw;
        if (telnet) {
            t.emplace(where);
            t->send(wire);
        } else {
            raw.emplace(where);
            raw->send(frame);
        }
        EXPECT_TRUE(sim.waitForLine(R"(tool>sim frame "\x02*15j\x03\xff" checksum ok)"));
        // Telnet's own bytes, or the second 0xFF, taken as data would be noise.
        for (const std::string& line : sim.lines()) {
            EXPECT_EQ(line.find("tool>sim noise"), std::string::npos) << line;
        }
        EXPECT_EQ(hex(telnet ? t->data(1) : raw->read(1)), hex(kAck));
        sim.writeLine("send *15j");
        EXPECT_TRUE(sim.waitForLine(R"(sim>tool frame "\x02*15j\x03\xff" checksum ok)"));
        EXPECT_EQ(hex(telnet ? t->data(frame.size()) : raw->read(frame.size())), hex(frame));
        if (telnet) {
            EXPECT_NE(t->wire().find(wire), std::string::npos) << hex(t->wire());
        }
        EXPECT_EQ(sim.terminate(), 0);
    }
}

// pyserial's own RFC 2217 client, with no allowance for a server that does
// not answer DTR and RTS: every setting is answered.
TEST(SimServer, PyserialsRfc2217ClientIsServed) {
    ChildProcess sim(simCommand({"--no-pace", "--work-ms", "0", "--listen", "rfc2217://:0"}));
    const std::string where = announced(sim);
    const char* script = R"(
import sys, serial
port = serial.serial_for_url(sys.argv[1], baudrate=9600, stopbits=2, timeout=5)
port.write(b"\x02*15\x03\x95")
print(port.read(12).hex())
port.write(b"\x06")
port.close()
)";
    ChildProcess python({"/usr/bin/python3", "-c", script, where});
    EXPECT_TRUE(python.waitForLine(test::hex(kAck + kReply15).substr(0, 2)));
    EXPECT_EQ(python.waitForExit(10s), 0);
    EXPECT_TRUE(sim.waitForLine("tool>sim ack"));
}

// ---------------------------------------------------------------------------
// Bad input: a clear line, the status, and no log file left behind

TEST(SimBadInput, EachFailsWithItsStatusAndLeavesNoLog) {
    // A port taken by another listener.
    const auto taken = net::listenOn("127.0.0.1", "0");
    ASSERT_EQ(taken.failure, net::Listening::Failure::None);
    const std::string takenPort = taken.address.substr(taken.address.rfind(':') + 1);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {{"--listen", "socket://127.0.0.1:" + takenPort},
         2,
         "cannot listen on socket://127.0.0.1:" + takenPort +
             ": the port is in use (Address already in use)"},
        {{"--listen", "rfc2217://192.0.2.1:0"},
         2,
         "cannot listen on rfc2217://192.0.2.1:0: refused: not an address of this machine, or a "
         "port not allowed (Cannot assign requested address)"},
        {{"--listen", "socket://127.0.0.1"}, 64, "--listen: not an address to listen on"},
        {{"--listen", "socket://:70000"}, 64, "--listen: not an address to listen on"},
        {{"--listen", "tcp://:2000"}, 64, "--listen: not an address to listen on"},
        {{"--device", "/nonexistent/ttyUSB9"},
         2,
         "cannot open /nonexistent/ttyUSB9: no such device"},
        {{"--device", "socket://127.0.0.1"}, 64, "--device: not a network address"},
        {{"--device", "/dev/null", "--listen", "socket://:0"},
         64,
         "--device and --listen: give one place"},
        {{"--device", "/dev/null", "--link", "LINK"}, 64, "--link names the pseudo-terminal"},
        {{"--listen", "socket://:0", "--link", "LINK"}, 64, "--link names the pseudo-terminal"},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            a = a == "LINK" ? scratch.file("link") : a;
        }
        args.insert(args.end(), {"--log", scratch.file("sim.log")});
        SCOPED_TRACE(args.front() + " " + args[1]);
        ChildProcess sim(simCommand(args));
        EXPECT_EQ(sim.waitForExit(), c.status);
        EXPECT_TRUE(sim.waitForLine("comdireta-sim: " + c.said, 1s))
            << (sim.lines().empty() ? "" : sim.lines().front());
        EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << "left behind";
    }
    net::closeSocket(taken.socket);
}

}  // namespace
}  // namespace comdireta
