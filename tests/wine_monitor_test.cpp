// comdireta-monitor.exe under Wine, between Windows ports that lead to this
// machine's pseudo-terminals, the Linux comdireta-sim as the printer and the
// test as the point-of-sale program: the trace of the fault scenarios is the
// Linux monitor's, record for record; the tap; Ctrl-C ending with the
// summary. One Wine prefix for the whole program (a start of Wine's server
// costs seconds), so one test for ctest. Its COM ports, through the registry:
//   COM1  the link "printer" in the session's folder: each test's printer
//   COM2  the link "app": the program's line
//   COM3  the link "third": the tap's second line
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "support/monitor_session.h"
#include "support/wine_session.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::App;
using test::ChildProcess;
using test::MonitorRun;
using test::PtyPeer;
using test::Ser2Net;
using test::WineSession;

class WineMonitor : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* windows = std::getenv("COMDIRETA_WINDOWS_BUILD");
        if (windows == nullptr || *windows == '\0') {
            return;
        }
        exe_ = std::string(windows) + "/monitor/comdireta-monitor.exe";
        session_ = new WineSession({{1, "printer"}, {2, "app"}, {3, "third"}}, false);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        if (session_ == nullptr) {
            GTEST_SKIP() << "COMDIRETA_WINDOWS_BUILD names no Windows build";
        }
    }

    // The port behind `link` leads to `device` from its next open on.
    static void pointAt(const char* link, const std::string& device) {
        const auto path = session_->folder() / link;
        std::filesystem::remove(path);
        std::filesystem::create_symlink(device, path);
    }
    static std::vector<std::string> monitor(const std::vector<std::string>& args = {}) {
        return session_->command(exe_, args);
    }

    static std::string exe_;
    static WineSession* session_;
};

std::string WineMonitor::exe_;
WineSession* WineMonitor::session_ = nullptr;

// The program's side a Windows port (COM2), the printer's another (COM1):
// the same records, exchange results and summary as the Linux monitor's own
// pseudo-terminal gives, ended by Ctrl-C (Wine's for SIGINT) with status 0.
// The printer on a device server's line (ser2net in front of the sim, over
// Winsock, raw and RFC 2217): the same exchange results; its records may
// differ where ser2net gathers two frames into one read (frames-together),
// as it does on Linux.
TEST_F(WineMonitor, TheTraceThroughWindowsPortsIsTheLinuxOne) {
    const std::vector<test::Scenario>& scenarios = test::faultScenarios();
    std::vector<std::string> linuxResults;
    const std::vector<std::string> reference =
        test::traceThrough(test::AppLine::MadePty, COMDIRETA_SIM_PATH, COMDIRETA_MONITOR_PATH,
                           scenarios, linuxResults);
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(linuxResults, test::expectedResults(scenarios));

    const std::optional<Ser2Net::Mode> printerLines[] = {std::nullopt, Ser2Net::Mode::Raw,
                                                         Ser2Net::Mode::Rfc2217};
    for (const auto& through : printerLines) {
        SCOPED_TRACE(!through                         ? "the printer on COM1"
                     : *through == Ser2Net::Mode::Raw ? "the printer on socket://"
                                                      : "the printer on rfc2217://");
        PtyPeer appEnd;
        pointAt("app", appEnd.path());
        MonitorRun run(COMDIRETA_SIM_PATH, monitor());
        run.through = through;
        if (!through) {
            run.printerName = [](const std::string& device) {
                pointAt("printer", device);
                return std::string("COM1");
            };
        }
        run.start({"--work-ms", test::kScenarioWorkMs},
                  {"--json", "--answer-timeout-ms", "3600000", "--work-timeout-ms", "3600000",
                   "--app-device", "COM2"});
        ASSERT_EQ(run.appPath, "COM2");
        App app(appEnd.masterFd());
        std::vector<std::string> results;
        const std::vector<std::string> records =
            test::runScenarios(run, app, scenarios, results, SIGINT);
        EXPECT_EQ(results, test::expectedResults(scenarios));
        if (!through) {
            EXPECT_EQ(records, reference);
        }
    }
}

// A pcapng file whose blocks are framed by their lengths from its first
// byte to its last (a 0x0D added before a 0x0A breaks the chain): the
// number of packet blocks, or nullopt where the chain breaks.
std::optional<int> packetBlocks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&bytes](std::size_t at) {
        std::uint32_t w;
        std::memcpy(&w, bytes.data() + at, 4);
        return w;
    };
    if (bytes.size() < 12 || word(0) != 0x0A0D0D0A) {
        return std::nullopt;
    }
    int packets = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < 12) {
            return std::nullopt;
        }
        const std::uint32_t length = word(at + 4);
        if (length < 12 || length % 4 != 0 || length > bytes.size() - at ||
            word(at + length - 4) != length) {
            return std::nullopt;
        }
        packets += word(at) == 6;
        at += length;
    }
    return packets;
}

// --tap on two Windows ports: what each line hears is traced in order,
// nothing is sent, and Ctrl-C ends it with its note and the exit summary.
// With --pcap - the capture has standard output to itself, in binary, and
// the trace comes on standard error.
TEST_F(WineMonitor, TapsTwoPortsAndEndsOnCtrlCWithTheSummary) {
    PtyPeer fromApp;
    PtyPeer fromPrinter;
    pointAt("printer", fromApp.path());
    pointAt("third", fromPrinter.path());
    const std::string capture = (session_->folder() / "tap.pcapng").string();
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "out=$1; shift; exec \"$@\" 2>&1 >\"$out\"", "sh", capture};
    for (const std::string& a : monitor({"--tap", "COM1", "COM3", "--json", "--pcap", "-"})) {
        command.push_back(a);
    }
    ChildProcess tap(command);
    ASSERT_TRUE(tap.waitForLine("sending nothing", 20s));
    const std::string frame = buildFrame("*15");
    const std::string reply = buildFrame("*15+0000");
    fromApp.write(frame);
    fromPrinter.write(std::string(1, ACK));
    fromPrinter.write(reply);
    fromApp.write(std::string(1, ACK));
    const auto exchange = tap.waitForLine("\"kind\":\"exchange\"", 10s);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(test::fieldsOf(*exchange).value("result", ""), "+0000") << *exchange;
    EXPECT_EQ(test::fieldsOf(*exchange).value("command", ""), "*15") << *exchange;
    EXPECT_EQ(fromApp.readUntilQuiet(100ms), "");
    EXPECT_EQ(fromPrinter.readUntilQuiet(100ms), "");

    EXPECT_EQ(tap.terminate(10s, SIGINT), 0);
    const std::vector<std::string>& lines = test::allLines(tap);
    int summaries = 0;
    bool endNote = false;
    for (const std::string& line : lines) {
        summaries += line.find("\"kind\":\"summary\"") != std::string::npos;
        endNote = endNote || line.find("ending on Ctrl-C") != std::string::npos;
    }
    EXPECT_TRUE(endNote);
    EXPECT_EQ(summaries, 4);
    // The command, the ACK, the reply and the ACK, then the records of its
    // own (notes, the exchange, the summaries).
    const std::optional<int> packets = packetBlocks(capture);
    ASSERT_TRUE(packets) << "the capture's blocks do not chain";
    EXPECT_GE(*packets, 4 + 1 + 4);
}

// Either Windows port lost (its pty's other end closed, which Wine takes as
// the device gone): the hangup record, then the end with status 2 and the
// summary, or with --reconnect the relay again once the port leads to a
// device again; as on Linux.
TEST_F(WineMonitor, EitherPortLostEndsTheRelayOrIsRelayedAgainOnceBack) {
    test::DeviceLinks lines;
    lines.links = {session_->folder() / "printer", session_->folder() / "app"};
    lines.names = {"COM1", "COM2"};
    lines.program = monitor();
    lines.stopSignal = SIGINT;
    test::expectEitherDeviceLostHandled(lines);
}

// A reader of standard output that stalls at the end is waited for, with
// the summary (the monitor does not end); then either it reads (the summary
// comes, status 0), or a second Ctrl-C ends the wait (status 0 at once,
// though Windows cannot call off the write that waits).
TEST_F(WineMonitor, TheSummaryWaitsForAReaderThatStallsUntilASecondCtrlC) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "a second Ctrl-C" : "the reader comes back");
        PtyPeer printer;
        PtyPeer appEnd;
        pointAt("printer", printer.path());
        pointAt("app", appEnd.path());
        ChildProcess relay(monitor({"--device", "COM1", "--app-device", "COM2"}));
        ASSERT_EQ(test::appSide(relay), "COM2");
        // Enough noise to fill standard output's pipe while nothing reads it.
        ASSERT_NO_FATAL_FAILURE(test::floodThrough(printer, appEnd.masterFd(), 256u << 10));
        ASSERT_EQ(::kill(relay.pid(), SIGINT), 0);
        EXPECT_FALSE(relay.waitForExit(2500ms)) << "ended without its summary being read";
        if (again) {
            ASSERT_EQ(::kill(relay.pid(), SIGINT), 0);
            EXPECT_EQ(relay.waitForExit(5s), 0);
            continue;
        }
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = ::read(relay.outputFd(), buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(relay.waitForExit(5s), 0);
        const auto ending = out.find("monitor note ending on Ctrl-C");
        ASSERT_NE(ending, std::string::npos);
        EXPECT_NE(out.find("monitor summary (working time:", ending), std::string::npos);
    }
}

// A flood from the program to a printer that stops reading: the line backs
// up to the program (the monitor holds no more than its buffers), while the
// monitor's writes to COM1 wait for room; then either the printer reads and
// every byte comes, once and in order, or Ctrl-C ends the monitor at once
// with its summary though nothing reads.
TEST_F(WineMonitor, AFloodToAPrinterThatStopsReadingBacksUpAndComesWholeAndInOrder) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "Ctrl-C while the printer reads nothing" : "the printer reads");
        PtyPeer printer;
        PtyPeer appEnd;
        pointAt("printer", printer.path());
        pointAt("app", appEnd.path());
        ChildProcess relay(monitor({"--device", "COM1", "--app-device", "COM2", "--quiet"}));
        ASSERT_EQ(test::appSide(relay), "COM2");
        // Bytes outside any frame, counting through a prime period: a piece
        // that overtook another, went twice or went missing breaks the count.
        const std::size_t total = 512u << 10;
        auto byteAt = [](std::size_t i) { return static_cast<char>(0x80 + i % 127); };
        std::size_t written = 0;
        auto writeSome = [&] {
            char chunk[4096];
            const std::size_t n = std::min(sizeof chunk, total - written);
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i] = byteAt(written + i);
            }
            const ssize_t put = ::write(appEnd.masterFd(), chunk, n);
            written += static_cast<std::size_t>(std::max<ssize_t>(put, 0));
        };
        // The printer reads nothing until the program's write finds no room
        // for a second.
        for (;;) {
            pollfd out{appEnd.masterFd(), POLLOUT, 0};
            ASSERT_GE(::poll(&out, 1, 1000), 0);
            if (out.revents == 0 || written == total) {
                break;
            }
            writeSome();
        }
        ASSERT_LT(written, total) << "the line never backed up";
        if (stopped) {
            ASSERT_EQ(::kill(relay.pid(), SIGINT), 0);
            EXPECT_EQ(relay.waitForExit(10s), 0) << "held by a write the printer does not take";
            continue;
        }
        std::size_t passed = 0;
        while (passed < total) {
            pollfd p[2] = {
                {printer.masterFd(), POLLIN, 0},
                {appEnd.masterFd(), static_cast<short>(written < total ? POLLOUT : 0), 0}};
            ASSERT_GT(::poll(p, 2, 10000), 0) << "the flood stopped after " << passed << " bytes";
            if (p[0].revents & POLLIN) {
                char buffer[65536];
                const ssize_t n = ::read(printer.masterFd(), buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i, ++passed) {
                    ASSERT_EQ(buffer[i], byteAt(passed)) << "byte " << passed << " of " << total;
                }
            }
            if (p[1].revents & POLLOUT) {
                writeSome();
            }
        }
        EXPECT_EQ(relay.terminate(10s, SIGINT), 0);
    }
}

}  // namespace
}  // namespace comdireta
