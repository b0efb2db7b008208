// comdireta-sim.exe under Wine, with Linux playing the tool: the table of
// line cases (support/sim_line_cases.h) through a COM port (Wine's COM1,
// which leads to one end of a socat pair whose other end the tool's port
// opens) and through its device server, raw and RFC 2217; a port on a device
// server (ser2net); the hang-up, a device that goes away, the requests from a
// pipe, Ctrl-C, and the idle sim's sleep.
//
// One Wine prefix and server for the whole program (a start costs seconds):
// COMDIRETA_WINDOWS_BUILD names the Windows tree; without it every test
// skips.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/proc_stats.h"
#include "support/ser2net.h"
#include "support/sim_line_cases.h"
#include "support/wine_session.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::CablePair;
using test::ChildProcess;
using test::SimLine;
using test::WineSession;

// A Wine program's first start in a session takes a while longer.
constexpr auto kStartBound = 30s;

class WineSim : public ::testing::Environment {
public:
    void SetUp() override {
        const char* windows = std::getenv("COMDIRETA_WINDOWS_BUILD");
        if (windows == nullptr || *windows == '\0') {
            return;
        }
        sim = std::string(windows) + "/sim/comdireta-sim.exe";
        session = std::make_unique<WineSession>(std::map<int, std::string>{{1, "printer"}});
    }
    void TearDown() override { session.reset(); }

    std::string sim;
    std::unique_ptr<WineSession> session;
};

WineSim* wine = static_cast<WineSim*>(::testing::AddGlobalTestEnvironment(new WineSim));

// The sim under Wine, its standard error among its lines.
std::vector<std::string> simCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    for (const std::string& a : wine->session->command(wine->sim, args)) {
        argv.push_back(a);
    }
    return argv;
}

std::string inSession(const std::string& name) {
    return (wine->session->folder() / name).string();
}

enum class Way { ComPort, RawServer, Rfc2217Server };

const char* wayName(Way way) {
    switch (way) {
        case Way::ComPort:
            return "ComPort";
        case Way::RawServer:
            return "RawServer";
        case Way::Rfc2217Server:
            return "Rfc2217Server";
    }
    return "?";
}

// The sim one way, and the tool's port on its other end: COM1 is the
// session's "printer", one end of a cable plugged for the test.
struct SimOneWay {
    SimOneWay(Way way, std::vector<std::string> args) {
        std::string toolDevice;
        switch (way) {
            case Way::ComPort:
                cable.emplace(inSession("printer"), inSession("tool"));
                args.insert(args.end(), {"--device", "COM1"});
                toolDevice = cable->toolEnd;
                break;
            case Way::RawServer:
                args.insert(args.end(), {"--listen", "socket://:0"});
                break;
            case Way::Rfc2217Server:
                args.insert(args.end(), {"--listen", "rfc2217://:0"});
                break;
        }
        line.emplace(simCommand(args), toolDevice, kStartBound);
    }

    std::optional<CablePair> cable;
    std::optional<SimLine> line;
};

class Skipping {
protected:
    static bool skipped() { return wine->session == nullptr; }
};

#define SKIP_WITHOUT_WINE()                                               \
    if (skipped()) {                                                      \
        GTEST_SKIP() << "COMDIRETA_WINDOWS_BUILD names no Windows build"; \
    }

class WineSimEveryWay : public ::testing::TestWithParam<std::tuple<Way, test::LineCase>>,
                        protected Skipping {};

TEST_P(WineSimEveryWay, WhatCrossesTheLine) {
    SKIP_WITHOUT_WINE();
    const auto& [way, c] = GetParam();
    // Written on Linux, read by the sim through Wine's Z: drive.
    const std::string recording = inSession("shop.log");
    test::writeRecording(recording);
    SimOneWay sim(way, test::lineCaseArgs(c, recording));
    test::playLineCase(*sim.line, c);
}

INSTANTIATE_TEST_SUITE_P(Cases, WineSimEveryWay,
                         ::testing::Combine(::testing::Values(Way::ComPort, Way::RawServer,
                                                              Way::Rfc2217Server),
                                            ::testing::ValuesIn(test::lineCases())),
                         [](const ::testing::TestParamInfo<std::tuple<Way, test::LineCase>>& info) {
                             return std::string(wayName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

class WineSimDevices : public ::testing::Test, protected Skipping {};

// A printer port on a serial device server (ser2net in front of one end of a
// cable, the tool on the other): the sim.exe reaches it over Winsock as the
// tool's port does, raw and over RFC 2217, and the faults go through.
TEST_F(WineSimDevices, APortOnADeviceServerIsServedRawAndOverRfc2217) {
    SKIP_WITHOUT_WINE();
    const test::LineCase& corrupt = test::lineCases()[3];
    ASSERT_STREQ(corrupt.name, "fault_for_corrupt");
    for (const auto mode : {test::Ser2Net::Mode::Raw, test::Ser2Net::Mode::Rfc2217}) {
        SCOPED_TRACE(test::modeName(mode));
        CablePair cable(inSession("served"), inSession("tool"));
        test::Ser2Net server(cable.printerEnd, "9600n82");
        std::vector<std::string> args = test::lineCaseArgs(corrupt, {});
        args.insert(args.end(), {"--device", server.url(mode)});
        SimLine line(simCommand(args), cable.toolEnd, kStartBound);
        EXPECT_EQ(line.where, server.url(mode));
        test::playLineCase(line, corrupt);
    }
}

// --json: the same records, their facts as fields, written by the Windows
// build's clock and C library.
TEST_F(WineSimDevices, TheJsonLogCarriesTheFaultAsAField) {
    SKIP_WITHOUT_WINE();
    std::vector<std::string> args = test::kFastSim;
    args.insert(args.end(), {"--json", "--fault-for", "*15=nak"});
    SimOneWay sim(Way::ComPort, args);
    sim.line->command("*15");
    sim.line->expectBytes(test::kSimNak);
    const auto nak = sim.line->sim.waitForLine(R"("kind":"nak")");
    ASSERT_TRUE(nak);
    EXPECT_NE(nak->find(R"("fields":{"fault":"nak")"), std::string::npos) << *nak;
    EXPECT_NE(nak->find(R"({"time":"20)"), std::string::npos) << *nak;
}

class WineSimEnds : public ::testing::Test, protected Skipping {};

// By the fault and by request: the server's client sees its connection
// close; the port's other end cannot see the close (as on Linux).
TEST_F(WineSimEnds, AHangUpEndsTheLineEveryWayAndTheSimWithIt) {
    SKIP_WITHOUT_WINE();
    for (const Way way : {Way::ComPort, Way::RawServer, Way::Rfc2217Server}) {
        for (const bool byRequest : {false, true}) {
            SCOPED_TRACE(std::string(wayName(way)) + (byRequest ? " request" : " fault"));
            std::vector<std::string> args = test::kFastSim;
            if (!byRequest) {
                args.insert(args.end(), {"--fault-for", "*15=hangup"});
            }
            SimOneWay sim(way, args);
            test::playHangUp(*sim.line, byRequest, way != Way::ComPort, 10s);
        }
    }
}

// Ctrl-C (Wine turns SIGINT into the console's event): the log says so and
// the sim ends with 0, as on SIGINT on Linux.
TEST_F(WineSimEnds, CtrlCEndsTheSimWithZero) {
    SKIP_WITHOUT_WINE();
    for (const Way way : {Way::ComPort, Way::RawServer}) {
        SCOPED_TRACE(wayName(way));
        SimOneWay sim(way, test::kFastSim);
        sim.line->expectCleanStatusExchange();
        ::kill(sim.line->sim.pid(), SIGINT);
        EXPECT_TRUE(sim.line->sim.waitForLine("sim note ending on Ctrl-C"));
        EXPECT_EQ(sim.line->sim.waitForExit(10s), 0);
    }
}

// Between two status frames of its own the printer has nothing to do: its
// wait sleeps on the port's input signal or the socket's event, and does not
// spin on an event left set.
TEST_F(WineSimEnds, AnIdlePrinterSleepsInItsWait) {
    SKIP_WITHOUT_WINE();
    const std::string status = buildFrame("*34!0000|00000000");
    for (const Way way : {Way::ComPort, Way::RawServer}) {
        SCOPED_TRACE(wayName(way));
        std::vector<std::string> args = test::kFastSim;
        args.insert(args.end(), {"--status-every", "500"});
        SimOneWay sim(way, args);
        SimLine& line = *sim.line;
        line.expectBytes(status);
        line.port.WriteByte(ACK);
        ASSERT_TRUE(line.sim.waitForLine("tool>sim ack"));
        const double before = test::cpuSecondsOf(line.sim.pid());
        const auto start = std::chrono::steady_clock::now();
        line.expectBytes(status);
        const std::chrono::duration<double> idle = std::chrono::steady_clock::now() - start;
        EXPECT_GT(idle.count(), 0.3);
        EXPECT_LT(test::cpuSecondsOf(line.sim.pid()) - before, 0.2 * idle.count());
    }
}

// The port's device goes away under it (the cable unplugged): said in the
// log and on standard error, and the sim ends with 2; with --reopen it waits
// for the port and serves it again.
TEST_F(WineSimEnds, APortThatGoesAwayEndsTheSimUnlessReopenWaitsForIt) {
    SKIP_WITHOUT_WINE();
    {
        SimOneWay sim(Way::ComPort, test::kFastSim);
        sim.cable->unplug();
        EXPECT_TRUE(sim.line->sim.waitForLine("sim note the device went away: "));
        EXPECT_TRUE(sim.line->sim.waitForLine("comdireta-sim: COM1 went away"));
        EXPECT_EQ(sim.line->sim.waitForExit(10s), 2);
    }
    std::vector<std::string> args = test::kFastSim;
    args.push_back("--reopen");
    SimOneWay sim(Way::ComPort, args);
    sim.line->port.ClosePort();
    sim.cable->unplug();
    EXPECT_TRUE(sim.line->sim.waitForLine("trying again every 1000 ms (--reopen)"));
    sim.cable->plug();
    EXPECT_TRUE(sim.line->sim.waitForLine("COM1 is open again", 10s));
    sim.line->port.OpenPort();
    sim.line->expectCleanStatusExchange();
}

class WineSimRequests : public ::testing::Test, protected Skipping {};

// Requests from a pipe, with --control as from a console: each is carried out
// in turn (a Windows program's CR LF is not part of a request), and quit ends
// the sim with 0.
TEST_F(WineSimRequests, RequestsFromAPipeAreCarriedOutInTurn) {
    SKIP_WITHOUT_WINE();
    std::vector<std::string> args = test::kFastSim;
    args.push_back("--control");
    SimOneWay sim(Way::ComPort, args);
    SimLine& line = *sim.line;
    line.sim.write("status 0042\r\n");
    line.expectBytes(buildFrame("*34!0042|00000000"));
    line.port.WriteByte(ACK);
    EXPECT_TRUE(line.sim.waitForLine("request \"status 0042\""));
    line.sim.writeLine("send *99+0000");
    line.expectBytes(buildFrame("*99+0000"));
    line.port.WriteByte(ACK);
    line.sim.writeLine("bogus");
    EXPECT_TRUE(line.sim.waitForLine("request \"bogus\" ignored"));
    line.expectCleanStatusExchange();
    line.sim.writeLine("quit");
    EXPECT_EQ(line.sim.waitForExit(10s), 0);
}

// The end of the pipe ends the requests, not the printer.
TEST_F(WineSimRequests, TheEndOfThePipeLeavesThePrinterAnswering) {
    SKIP_WITHOUT_WINE();
    SimOneWay sim(Way::RawServer, test::kFastSim);
    sim.line->sim.closeInput();
    EXPECT_TRUE(sim.line->sim.waitForLine("standard input closed: no more requests"));
    sim.line->expectCleanStatusExchange();
}

}  // namespace
}  // namespace comdireta
