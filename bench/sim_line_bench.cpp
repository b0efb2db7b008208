// comdireta-sim-line-bench: the sim on the lines it answers on besides its
// own pty, as figures (never a timed test).
//
// 1. "Cupom Fiscal" (the window's four commands, *01 to *07|..., sent by
//    `comdireta-send --json --repeat N`) against `comdireta-sim --listen
//    socket://` versus against comdireta-sim on its pty behind a real ser2net
//    (raw TCP, 9600n82), both paced at 9600 8N2 both ways (--pace-input) with
//    the same working time: the sim as a device server must cost no more
//    than the sim behind ser2net. Goal: ratio of medians <= 1.0.
// 2. The sim on a given device (the device end of a pty the bench makes)
//    keeps the line's pace: a frame of N bytes sent by the `send` request
//    arrives a byte time apart, N - 1 byte times from its first byte to its
//    last, within 2 % of 9600 8N2's 1.146 ms a byte.
// The first receipt of each series is left out (it carries the open).
//
// Prints a table with the targets and verdicts and exits 0 whenever it could
// measure (a missed target is a figure, not an error).
//
// usage: comdireta-sim-line-bench [--runs N] [--work-ms N]

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"
#include "line_timing.h"
#include "run_options.h"
#include "statistics.h"
#include "support/child_process.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"
#include "tool_commands.h"

namespace comdireta::bench {

namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Ser2Net;
using Ms = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

std::vector<std::string> simArgs(int workMs, std::vector<std::string> more) {
    std::vector<std::string> args = {COMDIRETA_SIM_PATH,     "--pace-input", "--work-ms",
                                     std::to_string(workMs), "--log",        "/dev/null"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string announced(ChildProcess& sim) {
    const auto line = sim.waitForLine("printer on", 5s);
    if (!line) {
        throw std::runtime_error("comdireta-sim did not start");
    }
    return line->substr(line->rfind(' ') + 1);
}

// The milliseconds of each "Cupom Fiscal", the four commands' sum, the first
// left out.
std::vector<double> receipts(const std::string& device, const RunOptions& o) {
    std::vector<std::string> args = {
        COMDIRETA_SEND_PATH, "--device", device, "--json", "--repeat", std::to_string(o.runs + 1)};
    for (const std::string_view command : kCupomFiscalCommands) {
        args.emplace_back(command);
    }
    ChildProcess send(args);
    const std::size_t perReceipt = kCupomFiscalCommands.size();
    std::vector<double> commands;
    while (auto line = send.waitForLine("\"type\":\"command\"", 10s)) {
        const auto record = nlohmann::json::parse(*line);
        if (record["verdict"] != "ok") {
            throw std::runtime_error("comdireta-send: " + *line);
        }
        commands.push_back(record["ms"].get<double>());
        if (commands.size() == perReceipt * static_cast<std::size_t>(o.runs + 1)) {
            break;
        }
    }
    if (commands.size() != perReceipt * static_cast<std::size_t>(o.runs + 1) ||
        send.waitForExit(10s) != 0) {
        throw std::runtime_error("comdireta-send did not run all its commands on " + device);
    }
    std::vector<double> ms;
    for (std::size_t i = perReceipt; i < commands.size(); i += perReceipt) {
        double sum = 0;
        for (std::size_t k = 0; k < perReceipt; ++k) {
            sum += commands[i + k];
        }
        ms.push_back(sum);
    }
    return ms;
}

std::vector<double> againstServer(const RunOptions& o) {
    ChildProcess sim(simArgs(o.workMs, {"--listen", "socket://:0"}));
    return receipts(announced(sim), o);
}

std::vector<double> behindSer2Net(const RunOptions& o) {
    ChildProcess sim(simArgs(o.workMs, {}));
    Ser2Net server(announced(sim), "9600n82");
    return receipts(server.url(Ser2Net::Mode::Raw), o);
}

// The time from the first byte of a frame of `n` bytes to its last, divided
// by the n - 1 byte times between them: one byte time each.
std::vector<double> byteTimes(int frames, std::size_t text) {
    test::PtyPeer peer;
    ChildProcess sim(simArgs(0, {"--device", peer.path()}));
    announced(sim);
    std::vector<double> us;
    for (int i = 0; i < frames; ++i) {
        sim.writeLine("send " + std::string(text, 'A'));
        const std::size_t n = text + 3;  // STX, ETX, checksum
        std::size_t got = 0;
        SteadyClock::time_point first{};
        SteadyClock::time_point last{};
        while (got < n) {
            pollfd p{peer.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                throw std::runtime_error("the frame did not come");
            }
            char chunk[4096];
            const ssize_t r = ::read(peer.masterFd(), chunk, sizeof chunk);
            if (r <= 0) {
                continue;
            }
            last = SteadyClock::now();
            if (got == 0) {
                first = last;
            }
            got += static_cast<std::size_t>(r);
        }
        peer.write("\x06");  // the frame's ACK
        us.push_back(std::chrono::duration<double, std::micro>(last - first).count() /
                     static_cast<double>(n - 1));
    }
    return us;
}

}  // namespace

int run(int argc, char** argv) {
    const RunOptions o = parseRunOptions(argc, argv, "comdireta-sim-line-bench");
    const std::string loadBefore = loadAverage();
    const std::vector<double> server = againstServer(o);
    const std::vector<double> ser2net = behindSer2Net(o);
    constexpr std::size_t kText = 1000;
    const std::vector<double> pace = byteTimes(5, kText);
    const std::string loadAfter = loadAverage();

    const double ratio = median(server) / median(ser2net);
    const double expected = static_cast<double>(kByteTime.count());
    const double paceRatio = median(pace) / expected;
    std::printf(
        "comdireta-sim-line-bench: %d receipts a series (one more, the first, left out); "
        "\"Cupom Fiscal\" (4 commands) at 9600 8N2 both ways, printer working time %d ms\n"
        "load average (1, 5, 15 min): %s before, %s after\n\n",
        o.runs, o.workMs, loadBefore.c_str(), loadAfter.c_str());
    std::puts("| figure | median | worst | ratio | target | verdict |");
    std::puts("|---|---:|---:|---:|---|---|");
    std::printf(
        "| \"Cupom Fiscal\", sim --listen socket:// | %.2f ms | %.2f ms | %.4f | <= 1.0 "
        "of the sim behind ser2net | %s |\n",
        median(server), worst(server), ratio, ratio <= 1.0 ? "met" : "MISSED");
    std::printf(
        "| \"Cupom Fiscal\", sim on its pty behind ser2net (socket://, 9600n82) | %.2f ms "
        "| %.2f ms | 1 | | |\n",
        median(ser2net), worst(ser2net));
    std::printf(
        "| sim --device: a byte of a %zu-byte frame, first byte to last / (N - 1) | "
        "%.1f us | %.1f us | %.4f | within 2 %% of %.0f us | %s |\n",
        kText + 3, median(pace), worst(pace), paceRatio, expected,
        std::abs(paceRatio - 1) <= 0.02 ? "met" : "MISSED");
    std::printf(
        "\nA receipt's time: the sum of comdireta-send's \"ms\" of its four commands. So a "
        "%zu-byte "
        "frame takes %.1f ms at the pace measured, %.1f ms at 9600 8N2.\n",
        kText + 3, median(pace) * static_cast<double>(kText + 3) / 1000,
        expected * static_cast<double>(kText + 3) / 1000);
    return 0;
}

}  // namespace comdireta::bench

int main(int argc, char** argv) {
    try {
        return comdireta::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-sim-line-bench: %s\n", e.what());
        return 1;
    }
}
