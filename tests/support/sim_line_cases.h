// The virtual printer's table of line cases (every fault, the replay, a
// request), played by the tool's own port on the other end of whichever line
// the sim answers on: the Linux sim on each of its lines (sim_line_test.cpp),
// comdireta-sim.exe under Wine on a COM port and as a server
// (sim_wine_test.cpp). Header-only: each test program makes its own sims.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "af_com_port.h"
#include "frame.h"
#include "port_resolver.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/poll_until.h"
#include "support/port_calls.h"
#include "support/printer_frame.h"
#include "trace_format.h"

namespace comdireta::test {

using namespace std::string_literals;

inline const std::string kSimAck(1, ACK);
inline const std::string kSimNak(1, NAK);
inline const std::string kReply15 = buildFrame("*15+0000");
inline const std::string kReply34 = buildFrame("*34+0000|00000000");
// The sim with neither pace nor working time: a case takes milliseconds.
inline const std::vector<std::string> kFastSim = {"--no-pace", "--work-ms", "0"};

// The place the sim announces: the last word of its first line (a Windows
// program ends its lines with CR LF).
inline std::string announced(ChildProcess& sim,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto line = sim.waitForLine("comdireta-sim: printer on ", timeout);
    if (!line) {
        return {};
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return line->substr(line->rfind(' ') + 1);
}

// Two pseudo-terminals joined by socat, as a null-modem cable joins two
// serial ports: `printerEnd` for the sim, `toolEnd` for the tool.
struct CablePair {
    CablePair(std::string printer, std::string tool)
        : printerEnd(std::move(printer)), toolEnd(std::move(tool)) {
        plug();
    }
    void plug() {
        socat.emplace(std::vector<std::string>{"/usr/bin/socat",
                                               "pty,raw,echo=0,link=" + printerEnd,
                                               "pty,raw,echo=0,link=" + toolEnd});
        EXPECT_TRUE(pollUntil([&] {
            return std::filesystem::exists(printerEnd) && std::filesystem::exists(toolEnd);
        }));
    }
    // socat ends: both ends go away, their links too.
    void unplug() { socat.reset(); }

    std::string printerEnd;
    std::string toolEnd;
    std::optional<ChildProcess> socat;
};

// The sim started by `command` (its standard error among its lines), and the
// tool's port (COM1) opened on `toolDevice`, or on the place the sim
// announces when that is empty.
class SimLine {
public:
    SimLine(const std::vector<std::string>& command, std::string toolDevice,
            std::chrono::milliseconds startBound = std::chrono::seconds(5))
        : sim(command) {
        where = announced(sim, startBound);
        EXPECT_FALSE(where.empty()) << "the sim did not announce where it answers";
        port.setResolver(fixedPorts({{1, toolDevice.empty() ? where : toolDevice}}));
        port.SelectPort(1);
        port.OpenPort();
    }

    std::string read(std::size_t n) {
        if (pending.size() < n) {
            pending += readFromPort(port, n - pending.size());
        }
        std::string out = pending.substr(0, n);
        pending.erase(0, out.size());
        return out;
    }
    void expectBytes(const std::string& expected) {
        EXPECT_EQ(hex(read(expected.size())), hex(expected));
    }
    void command(std::string_view text) { port.WriteText(buildFrame(text)); }
    // A "*34" exchange that must go cleanly: anything left over from before
    // it would come ahead of its ACK.
    void expectCleanStatusExchange() {
        command("*34");
        expectBytes(kSimAck + kReply34);
        port.WriteByte(ACK);
        EXPECT_TRUE(sim.waitForLine("tool>sim ack"));
        EXPECT_EQ(hex(pending), "");
    }

    ChildProcess sim;
    std::string where;
    TAfComPort port;
    std::string pending;
};

struct LineCase {
    const char* name;
    std::vector<std::string> args;  // besides the fast ones; "REPLAY" is the recording's path
    const char* request;            // written to the sim's standard input first, or null
    // What comes after the "*15" command, and what the tool answers to it
    // (nothing when empty), in turn.
    std::vector<std::pair<std::string, std::string>> steps;
    const char* logged;  // a line of the log shows it
    // A clean exchange follows (not when every command meets a fault).
    bool thenClean = true;
};

// A session comdireta-monitor recorded: "*15" answered with another code
// than the sim's own, so that the replay shows.
inline void writeRecording(const std::string& path) {
    const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    using trace::Direction;
    std::ofstream out(path);
    out << "comdireta-monitor: application side on /dev/pts/9\n";
    const trace::TraceRecord records[] = {
        trace::frameRecord(Direction::ToPrinter, buildFrame("*15")),
        trace::byteRecord(Direction::ToHost, "ack", {}),
        trace::frameRecord(Direction::ToHost, buildFrame("*15+1234")),
        trace::byteRecord(Direction::ToPrinter, "ack", {}),
    };
    int ms = 0;
    for (const trace::TraceRecord& r : records) {
        out << trace::formatLine(trace::TraceFormat::Text, at(ms += 10), r, trace::kMonitorParties)
            << '\n';
    }
}

// The sim's arguments for a case: the fast ones, the case's, `recording` for
// "REPLAY".
inline std::vector<std::string> lineCaseArgs(const LineCase& c, const std::string& recording) {
    std::vector<std::string> args = kFastSim;
    for (const std::string& a : c.args) {
        args.push_back(a == "REPLAY" ? recording : a);
    }
    return args;
}

// Plays a case on a line whose sim was started with lineCaseArgs.
inline void playLineCase(SimLine& line, const LineCase& c) {
    if (c.request != nullptr) {
        line.sim.writeLine(c.request);
        ASSERT_TRUE(line.sim.waitForLine(std::string("request \"") + c.request));
    }
    line.command("*15");
    for (const auto& [expected, answer] : c.steps) {
        line.expectBytes(expected);
        if (!answer.empty()) {
            line.port.WriteText(answer);
        }
    }
    EXPECT_TRUE(line.sim.waitForLine(c.logged)) << "no log line with: " << c.logged;
    if (c.thenClean) {
        ASSERT_NO_FATAL_FAILURE(line.expectCleanStatusExchange());
    }
}

inline const std::vector<LineCase>& lineCases() {
    static const std::string bad15 = withBadChecksum(kReply15);
    static const std::string noise = "\xff\x00\xfe\x7f\x80"s;
    static const std::vector<LineCase> cases = {
        {"plain", {}, nullptr, {{kSimAck + kReply15, kSimAck}}, "tool>sim ack"},
        {"fault_split",
         {"--fault", "split:1,4"},
         nullptr,
         {{kSimAck + kReply15, kSimAck}},
         "fault split:1,4"},
        {"fault_for_nak",
         {"--fault-for", "*15=nak"},
         nullptr,
         {{kSimNak, ""}},
         "sim>tool nak (fault nak)"},
        {"fault_for_corrupt",
         {"--fault-for", "*15=corrupt"},
         nullptr,
         {{kSimAck + bad15, kSimNak}, {kReply15, kSimAck}},
         "checksum bad (fault corrupt)"},
        {"fault_for_split",
         {"--fault-for", "*15=split:2,2,2"},
         nullptr,
         {{kSimAck + kReply15, kSimAck}},
         "pieces 2+2+2+5"},
        {"fault_for_status_mid",
         {"--fault-for", "*15=status-mid"},
         nullptr,
         {{kSimAck + buildFrame("*15!0000|00000000"), kSimAck}, {kReply15, kSimAck}},
         "checksum ok (fault status-mid)"},
        // Noise holds 0xFF, which Telnet doubles.
        {"random_faults_noise",
         {"--random-faults", "1", "--seed", "3"},
         nullptr,
         {{kSimAck + noise + kReply15, kSimAck}},
         R"(fault noise for "*15" (random))",
         false},
        {"request_fault",
         {},
         "fault error:0123",
         {{kSimAck + buildFrame("*15-0123"), kSimAck}},
         "(fault error:0123)"},
        {"replay",
         {"--replay", "REPLAY"},
         nullptr,
         {{kSimAck + buildFrame("*15+1234"), kSimAck}},
         "replaying"},
    };
    return cases;
}

// The hang-up, by the fault (the sim started with --fault-for *15=hangup) or
// by request: the tool's port sees its device go when `toolSeesIt` (a pty
// closed, a connection closed; a given device is closed by the sim, which its
// other end cannot see), and without --reopen the sim ends with 0.
inline void playHangUp(SimLine& line, bool byRequest, bool toolSeesIt,
                       std::chrono::milliseconds exitBound = std::chrono::seconds(5)) {
    using namespace std::chrono_literals;
    if (byRequest) {
        line.sim.writeLine("hangup");
    } else {
        line.command("*15");
    }
    EXPECT_TRUE(line.sim.waitForLine("hangup"));
    if (toolSeesIt) {
        EXPECT_TRUE(pollUntil([&] {
            return errorOf([&] {
                       if (line.port.waitForInput(50ms)) {
                           (void)line.port.ReadAvailable();
                       }
                   }) != "(no error)";
        }));
    }
    EXPECT_EQ(line.sim.waitForExit(exitBound), 0);
}

}  // namespace comdireta::test
