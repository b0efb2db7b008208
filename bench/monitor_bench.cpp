// comdireta-monitor-bench: what comdireta-monitor costs the line.
//
//  1. Latency per chunk, pty to pty: a chunk written into the printer's pty
//     until the program's side has read all of it, and the other way; the
//     same chunk over a bare pty beside it, for the kernel's own share.
//  2. "Cupom Fiscal" (its four commands) through the tool's exchange against
//     the sim at line speed both ways, through the monitor over without it:
//     two sims, rounds taken in turn so that load falls on both alike.
//  3. The monitor idle with both sides open: its wake-ups (context switches
//     of every thread) over --idle-s seconds, and its peak resident memory.
//
// A benchmark, not a test: it prints figures and the load average beside them.
// Exit status 0, or 1 when something failed to run (never for a figure).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "af_com_port.h"
#include "exchange.h"
#include "figures.h"
#include "frame.h"
#include "pty_device.h"
#include "statistics.h"
#include "support/child_process.h"
#include "support/proc_stats.h"
#include "tool_commands.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using bench::loadAverage;

struct Options {
    int chunks = 2000;
    int rounds = 20;
    int idleSeconds = 10;
    int workMs = 50;
};

int openRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("open " + path);
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CSTOPB | CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Writes `chunk` into `from` and reads `to` until all of it is there.
double moveChunk(int from, int to, const std::string& chunk, const char* way) {
    const auto start = SteadyClock::now();
    if (::write(from, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        throw std::runtime_error("write failed");
    }
    std::size_t got = 0;
    char buffer[256];
    while (got < chunk.size()) {
        pollfd p{to, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            throw std::runtime_error(std::string(way) +
                                     ": a chunk did not come through within 2 s");
        }
        const ssize_t n = ::read(to, buffer, sizeof buffer);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        }
    }
    return Ms(SteadyClock::now() - start).count();
}

std::string lastWord(const std::string& line) {
    return line.substr(line.rfind(' ') + 1);
}

std::unique_ptr<test::ChildProcess> startMonitor(const std::string& device,
                                                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {
        COMDIRETA_MONITOR_PATH, "--device", device, "--quiet", "--log", "/dev/null"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto monitor = std::make_unique<test::ChildProcess>(argv);
    if (!monitor->waitForLine("application side on ", 10s)) {
        throw std::runtime_error("the monitor did not start");
    }
    return monitor;
}

double cupomFiscal(TAfComPort& port) {
    PrinterLink link(port);
    const auto start = SteadyClock::now();
    for (const std::string_view text : kCupomFiscalCommands) {
        const std::string command(text);
        const ExchangeResult r = link.SendCommand(command);
        r.rethrowFailure();
        if (r.end != ExchangeEnd::Replied || r.code != kSuccess) {
            throw std::runtime_error("\"" + command + "\" gave " + r.reply);
        }
    }
    return Ms(SteadyClock::now() - start).count();
}

int run(const Options& o) {
    std::printf("comdireta-monitor-bench, load average %s (1 and 5 min) at the start\n\n",
                loadAverage().c_str());

    // 1. Latency per chunk.
    pty::PtyDevice printer;
    auto monitor = startMonitor(printer.path());
    const std::string appPath = lastWord(monitor->lines().front());
    const int app = openRaw(appPath);
    pty::PtyDevice bare;
    const int bareSlave = openRaw(bare.path());
    // A second monitor writing pcapng as well, measured in the same rounds.
    pty::PtyDevice pcapPrinter;
    char pcapFile[] = "/tmp/comdireta-monitor-bench-XXXXXX";
    const int pcapFd = ::mkstemp(pcapFile);
    if (pcapFd >= 0) {
        ::close(pcapFd);
    }
    auto pcapMonitor = startMonitor(pcapPrinter.path(), {"--pcap", pcapFile});
    const int pcapApp = openRaw(lastWord(pcapMonitor->lines().front()));
    const std::string chunk = "\x02*15+0000\x03\x80";
    std::vector<double> toApp, toPrinter, direct, pcapToApp, pcapToPrinter;
    for (int i = 0; i < o.chunks; ++i) {
        if (i % 100 == 0) {
            monitor->takeLines();  // its trace must not fill the pipe
            pcapMonitor->takeLines();
        }
        toApp.push_back(moveChunk(printer.master(), app, chunk, "printer>app"));
        toPrinter.push_back(moveChunk(app, printer.master(), chunk, "app>printer"));
        direct.push_back(moveChunk(bare.master(), bareSlave, chunk, "bare pty"));
        pcapToApp.push_back(moveChunk(pcapPrinter.master(), pcapApp, chunk, "printer>app, --pcap"));
        pcapToPrinter.push_back(
            moveChunk(pcapApp, pcapPrinter.master(), chunk, "app>printer, --pcap"));
    }
    ::close(pcapApp);
    pcapMonitor.reset();
    ::unlink(pcapFile);
    std::printf("1. latency of a %zu-byte chunk, pty to pty, %d chunks each way\n", chunk.size(),
                o.chunks);
    std::printf("   %-28s %9s %9s %9s\n", "", "median", "p99", "worst");
    for (const auto& [name, v] : {std::pair{"printer>app via the monitor", &toApp},
                                  std::pair{"app>printer via the monitor", &toPrinter},
                                  std::pair{"printer>app, with --pcap", &pcapToApp},
                                  std::pair{"app>printer, with --pcap", &pcapToPrinter},
                                  std::pair{"one bare pty (the kernel)", &direct}}) {
        std::printf("   %-28s %6.3f ms %6.3f ms %6.3f ms\n", name, median(*v), percentile(*v, 0.99),
                    worst(*v));
    }
    std::printf("   goal: median <= 0.3 ms, worst <= 2 ms\n");
    std::printf(
        "   with --pcap / without: median %.3f printer>app, %.3f app>printer "
        "(goal <= 1.10)\n\n",
        median(pcapToApp) / median(toApp), median(pcapToPrinter) / median(toPrinter));

    // 3. Idle with both sides open (before the monitor goes on to other work),
    // once the exchanges it saw have timed out.
    std::this_thread::sleep_for(3s);
    monitor->takeLines();
    const auto before = test::sampleCpu(monitor->pid());
    std::this_thread::sleep_for(std::chrono::seconds(o.idleSeconds));
    const auto after = test::sampleCpu(monitor->pid());
    const auto hwm = test::statusKib(monitor->pid(), "VmHWM");
    ::close(app);
    ::close(bareSlave);
    monitor->terminate();

    // 2. "Cupom Fiscal" through the monitor and without.
    auto startSim = [&o]() {
        auto sim = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{COMDIRETA_SIM_PATH, "--pace-input", "--work-ms",
                                     std::to_string(o.workMs), "--log", "/dev/null"});
        const auto line = sim->waitForLine("comdireta-sim: printer on ", 10s);
        if (!line) {
            throw std::runtime_error("the sim did not start");
        }
        return std::make_pair(std::move(sim), lastWord(*line));
    };
    auto [simDirect, directPath] = startSim();
    auto [simBehind, behindPath] = startSim();
    auto middle = startMonitor(behindPath);
    TAfComPort directPort, viaPort;
    directPort.useDevice(directPath);
    viaPort.useDevice(lastWord(middle->lines().front()));
    std::vector<double> withMonitor, without, ratios;
    cupomFiscal(directPort);  // warm up both
    cupomFiscal(viaPort);
    for (int r = 0; r < o.rounds; ++r) {
        const double a = cupomFiscal(directPort);
        const double b = cupomFiscal(viaPort);
        without.push_back(a);
        withMonitor.push_back(b);
        ratios.push_back(b / a);
    }
    directPort.ClosePort();
    viaPort.ClosePort();
    middle->terminate();
    std::printf(
        "2. \"Cupom Fiscal\" (4 commands) against the sim at line speed both ways, "
        "work %d ms, %d rounds each\n",
        o.workMs, o.rounds);
    std::printf("   without the monitor: median %.2f ms; through it: median %.2f ms\n",
                median(without), median(withMonitor));
    std::printf("   through / without: median %.4f, worst round %.4f (goal <= 1.01)\n\n",
                median(withMonitor) / median(without), worst(ratios));

    if (!before || !after) {
        throw std::runtime_error("could not read /proc for the monitor");
    }
    std::printf(
        "3. idle with both sides open, %d s: %ld wake-ups (context switches, every "
        "thread), %.3f ms on the CPU; peak resident memory (VmHWM) %.2f MiB "
        "(goal: no wake-ups, <= 8 MiB)\n",
        o.idleSeconds, after->switches - before->switches,
        std::chrono::duration<double, std::milli>(after->onCpu - before->onCpu).count(),
        hwm ? static_cast<double>(*hwm) / 1024 : -1.0);
    std::printf("\nload average %s at the end\n", loadAverage().c_str());
    return 0;
}

}  // namespace
}  // namespace comdireta

int main(int argc, char** argv) {
    comdireta::Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        int value = 0;
        const std::string text = argv[i + 1];
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() ||
            value <= 0) {
            std::fprintf(stderr, "comdireta-monitor-bench: %s: not a positive number\n",
                         option.c_str());
            return 64;
        }
        if (option == "--chunks") {
            o.chunks = value;
        } else if (option == "--rounds") {
            o.rounds = value;
        } else if (option == "--idle-s") {
            o.idleSeconds = value;
        } else if (option == "--work-ms") {
            o.workMs = value;
        } else {
            std::fprintf(stderr,
                         "usage: comdireta-monitor-bench [--chunks N] [--rounds N] [--idle-s N] "
                         "[--work-ms N]\n");
            return 64;
        }
    }
    try {
        return comdireta::run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-monitor-bench: %s\n", e.what());
        return 1;
    }
}
