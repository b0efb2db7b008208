// comdireta-wine-bench: what comdireta.exe, the window on Windows, costs
// under Wine.
//
// 1. "Cupom Fiscal": the button clicked (xdotool) in comdireta.exe, and the
//    same four commands sent by comdireta-send.exe, round after round in one
//    run, each against a comdireta-sim of its own paced at 9600 8N2 both ways
//    (--pace-input) with a fixed working time. Each side's time, from the
//    printer's log (the first frame taken to our ACK of the last reply), over
//    the time the line and the printer must take; then the window's ratio
//    over the sender's, whose exchange is the same code: what the window's
//    own work (drawing, the poll's signal, the input gate) adds.
//    And a second comdireta.exe whose port leads through comdireta-monitor
//    .exe: the window's COM2 one end of a virtual port pair (socat's two
//    pseudo-terminals, as com0com's pair on Windows), the monitor's
//    --app-device the other end, its --device a third paced printer. The
//    same click, round after round beside the first window's: the ratio of
//    the two windows' times is what the monitor in the middle adds. A third
//    comdireta.exe on a second pair whose other end the printer holds
//    itself (comdireta-sim --device) tells the pair's share from the
//    monitor's.
// 2. Idle: comdireta.exe with its port open and nothing coming, the mouse
//    away from it, for --idle-s seconds: the CPU of its process (every
//    thread) and how often its threads woke; beside it comdireta-wine-floor
//    .exe, a window with one button and a message loop, the floor that Wine
//    itself sets.
//
// Prints a table with targets and verdicts and exits 0 whenever it could
// measure (a missed target is a figure, not an error).
//
// usage: comdireta-wine-bench --windows-build DIR [--rounds N] [--work-ms N] [--idle-s N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "form_layout.h"
#include "frame.h"
#include "line_timing.h"
#include "statistics.h"
#include "support/child_process.h"
#include "support/proc_stats.h"
#include "support/wine_session.h"
#include "support/x_display.h"
#include "tool_commands.h"
#include "trace_format.h"

namespace comdireta::bench {

namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::runToEnd;
using test::sampleCpu;
using test::WineSession;
using Ms = std::chrono::duration<double, std::milli>;

// "Cupom Fiscal" in the window's client area.
const form::Point kCupomFiscal = form::centre(form::Control::CupomFiscal);

const std::vector<std::string> kReceipt(kCupomFiscalCommands.begin(), kCupomFiscalCommands.end());

struct Options {
    std::string windows;
    int rounds = 10;
    int workMs = 50;
    int idleS = 10;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--windows-build") {
            o.windows = value;
        } else if (option == "--rounds") {
            o.rounds = std::stoi(value);
        } else if (option == "--work-ms") {
            o.workMs = std::stoi(value);
        } else if (option == "--idle-s") {
            o.idleS = std::stoi(value);
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (o.windows.empty()) {
        throw std::runtime_error(
            "usage: comdireta-wine-bench --windows-build DIR [--rounds N] [--work-ms N] "
            "[--idle-s N]");
    }
    return o;
}

std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    if (!test::xdotool(args, 30s, &lines)) {
        throw std::runtime_error("xdotool " + args.front() + " failed");
    }
    return lines.empty() ? "" : lines.front();
}

// The time the line and the printer must take for the receipt, from the
// first frame taken to our ACK of the last reply: the printer's ACK, its
// 11-byte reply and our ACK for each command, the frames after the first,
// and the working time of each.
Ms mustTake(int workMs) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kReceipt.size(); ++i) {
        bytes += (i == 0 ? 0 : buildFrame(kReceipt[i]).size()) + 1 + 11 + 1;
    }
    return Ms(kByteTime) * static_cast<double>(bytes) + Ms(workMs) * kReceipt.size();
}

// A paced printer on the session's link `name`, or with `device` on that
// device (one end of a virtual port pair).
class Printer {
public:
    Printer(const WineSession& session, const std::string& name, int workMs, bool device = false)
        : name_(name),
          process_({COMDIRETA_SIM_PATH, device ? "--device" : "--link",
                    (session.folder() / name).string(), "--pace-input", "--work-ms",
                    std::to_string(workMs)}) {
        if (!process_.waitForLine("printer on ", 10s)) {
            throw std::runtime_error("the printer did not start");
        }
    }

    // The receipt's time on this printer's log, once it has all passed;
    // nothing when the printer never had our answer to a reply (it says
    // so, and gives up on it, after 2 s).
    std::optional<Ms> receipt() {
        const auto first = process_.waitForLine("tool>sim frame \"\\x02*01", 30s);
        if (!first) {
            throw std::runtime_error("the receipt did not start at " + name_);
        }
        std::string last;
        for (std::size_t acks = 0; acks < kReceipt.size();) {
            const auto line = process_.waitForLine("", 30s);
            if (!line) {
                throw std::runtime_error("the receipt did not end");
            }
            if (line->find("giving up") != std::string::npos) {
                return std::nullopt;
            }
            if (line->find("tool>sim ack") != std::string::npos) {
                ++acks;
                last = *line;
            }
        }
        return Ms(
            trace::dayDifference(*trace::parseTimeOfDay(last), *trace::parseTimeOfDay(*first)));
    }

private:
    std::string name_;
    ChildProcess process_;
};

struct Idle {
    double cpuPercent = 0;
    double wakeUpsPerSecond = 0;
};

// A process left alone for `seconds`.
Idle idleOf(pid_t pid, int seconds) {
    const auto before = sampleCpu(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the measurement itself
    const auto after = sampleCpu(pid);
    if (!before || !after) {
        throw std::runtime_error("the process went away while idle");
    }
    return {100.0 * std::chrono::duration<double>(after->onCpu - before->onCpu).count() / seconds,
            static_cast<double>(after->switches - before->switches) / seconds};
}

// Starts a Windows program and waits until its window, titled `title`, shows.
std::unique_ptr<ChildProcess> startWindow(const WineSession& session, const std::string& program,
                                          const std::string& title, std::string& window) {
    auto process = std::make_unique<ChildProcess>(session.command(program));
    window = xdotool({"search", "--sync", "--onlyvisible", "--name", title});
    return process;
}

// The start-up notice of a comdireta.exe just started, closed; its main
// window, other than `other`.
std::string mainWindow(const std::vector<std::string>& others) {
    const std::string notice =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^comdireta$"});
    xdotool({"windowfocus", "--sync", notice});
    xdotool({"key", "Return"});
    for (int tries = 0; tries < 300; ++tries) {
        std::vector<std::string> windows;
        test::xdotool({"search", "--onlyvisible", "--name", "Direta - STX"}, 30s, &windows);
        for (const std::string& w : windows) {
            if (std::find(others.begin(), others.end(), w) == others.end()) {
                return w;
            }
        }
        std::this_thread::sleep_for(100ms);  // xdotool has no wait for a second window
    }
    throw std::runtime_error("the window did not show");
}

// Waits for a path to exist (a link socat makes).
void waitForPath(const std::filesystem::path& path) {
    for (int tries = 0; tries < 100 && !std::filesystem::exists(path); ++tries) {
        std::this_thread::sleep_for(50ms);  // socat says nothing when it is ready
    }
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error(path.string() + " did not appear");
    }
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

int run(const Options& o) {
    const std::string loadBefore = loadAverage();
    WineSession session({{2, "window-printer"},
                         {4, "send-printer"},
                         {5, "monitored-printer"},
                         {6, "pos-end"},
                         {7, "monitor-end"},
                         {8, "paired-pos-end"}});
    Printer windowPrinter(session, "window-printer", o.workMs);
    Printer sendPrinter(session, "send-printer", o.workMs);
    Printer monitoredPrinter(session, "monitored-printer", o.workMs);
    ChildProcess pair({"/usr/bin/socat",
                       "pty,raw,echo=0,link=" + (session.folder() / "pos-end").string(),
                       "pty,raw,echo=0,link=" + (session.folder() / "monitor-end").string()});
    waitForPath(session.folder() / "pos-end");
    waitForPath(session.folder() / "monitor-end");
    ChildProcess bare({"/usr/bin/socat",
                       "pty,raw,echo=0,link=" + (session.folder() / "paired-pos-end").string(),
                       "pty,raw,echo=0,link=" + (session.folder() / "paired-printer").string()});
    waitForPath(session.folder() / "paired-pos-end");
    waitForPath(session.folder() / "paired-printer");
    Printer pairedPrinter(session, "paired-printer", o.workMs, true);
    ChildProcess monitor(session.command(o.windows + "/monitor/comdireta-monitor.exe",
                                         {"--device", "COM5", "--app-device", "COM7", "--quiet"}));
    if (!monitor.waitForLine("application side on COM7", 30s)) {
        throw std::runtime_error("comdireta-monitor.exe did not start");
    }

    auto tool =
        std::make_unique<ChildProcess>(session.command(o.windows + "/win32_window/comdireta.exe"));
    const std::string window = mainWindow({});
    // The second window's COM2 is the pair's end (the port map's variable).
    setenv("COMDIRETA_COM2", "COM6", 1);
    auto monitoredTool =
        std::make_unique<ChildProcess>(session.command(o.windows + "/win32_window/comdireta.exe"));
    const std::string monitoredWindow = mainWindow({window});
    setenv("COMDIRETA_COM2", "COM8", 1);
    auto pairedTool =
        std::make_unique<ChildProcess>(session.command(o.windows + "/win32_window/comdireta.exe"));
    unsetenv("COMDIRETA_COM2");
    const std::string pairedWindow = mainWindow({window, monitoredWindow});

    const Ms must = mustTake(o.workMs);
    std::vector<double> windowRatios;
    std::vector<double> sendRatios;
    std::vector<double> monitoredRatios;
    std::vector<double> pairedRatios;
    int lostByWindow = 0;
    int lostThroughMonitor = 0;
    int lostBySend = 0;
    std::vector<std::string> sendArgs = {"--port", "4"};
    sendArgs.insert(sendArgs.end(), kReceipt.begin(), kReceipt.end());
    // The first round of each warms Wine's caches and the port's open.
    for (int round = 0; round <= o.rounds; ++round) {
        // Both windows stand at the layout's place: the one clicked on top.
        xdotool({"windowraise", window});
        xdotool({"mousemove", "--window", window, std::to_string(kCupomFiscal.x),
                 std::to_string(kCupomFiscal.y), "click", "1"});
        const auto byWindow = windowPrinter.receipt();
        xdotool({"windowraise", monitoredWindow});
        xdotool({"mousemove", "--window", monitoredWindow, std::to_string(kCupomFiscal.x),
                 std::to_string(kCupomFiscal.y), "click", "1"});
        const auto throughMonitor = monitoredPrinter.receipt();
        xdotool({"windowraise", pairedWindow});
        xdotool({"mousemove", "--window", pairedWindow, std::to_string(kCupomFiscal.x),
                 std::to_string(kCupomFiscal.y), "click", "1"});
        const auto throughPair = pairedPrinter.receipt();
        const auto sent =
            runToEnd(session.command(o.windows + "/send/comdireta-send.exe", sendArgs));
        if (sent.status != 0) {
            throw std::runtime_error("comdireta-send.exe failed");
        }
        const auto bySend = sendPrinter.receipt();
        lostByWindow += byWindow ? 0 : 1;
        lostBySend += bySend ? 0 : 1;
        lostThroughMonitor += throughMonitor ? 0 : 1;
        lostThroughMonitor += throughPair ? 0 : 1;
        if (round > 0 && byWindow && bySend && throughMonitor && throughPair) {
            pairedRatios.push_back(*throughPair / must);
            windowRatios.push_back(*byWindow / must);
            sendRatios.push_back(*bySend / must);
            monitoredRatios.push_back(*throughMonitor / must);
        }
    }

    // Idle with the port open, the pointer away from every window.
    xdotool({"mousemove", "1000", "750"});
    std::this_thread::sleep_for(1s);  // the last paint and the hover's end settle
    const Idle toolIdle = idleOf(tool->pid(), o.idleS);
    const Idle monitorIdle = idleOf(monitor.pid(), o.idleS);
    std::string floorWindow;
    auto floor = startWindow(session, o.windows + "/bench/windows/comdireta-wine-floor.exe",
                             "comdireta floor", floorWindow);
    xdotool({"mousemove", "1000", "750"});
    std::this_thread::sleep_for(1s);
    const Idle floorIdle = idleOf(floor->pid(), o.idleS);

    const double windowRatio = median(windowRatios);
    const double sendRatio = median(sendRatios);
    std::printf(
        "comdireta-wine-bench: %d rounds; 9600 8N2 (1.146 ms a byte), printer working time %d ms; "
        "Wine 8 on Xvfb; load average before %s, after %s\n\n",
        o.rounds, o.workMs, loadBefore.c_str(), loadAverage().c_str());
    std::printf("| measure | median | worst | target | verdict |\n|---|---:|---:|---|---|\n");
    std::printf("| \"Cupom Fiscal\" by comdireta.exe: measured / (line + work) | %s | %s | | |\n",
                format("%.4f", windowRatio).c_str(), format("%.4f", worst(windowRatios)).c_str());
    std::printf("| the same four by comdireta-send.exe | %s | %s | | |\n",
                format("%.4f", sendRatio).c_str(), format("%.4f", worst(sendRatios)).c_str());
    const double quotient = windowRatio / sendRatio;
    std::printf("| window / sender | %s | | <= 1.02 | %s |\n", format("%.4f", quotient).c_str(),
                quotient <= 1.02 ? "met" : "MISSED");
    const double monitoredRatio = median(monitoredRatios);
    std::printf(
        "| \"Cupom Fiscal\" by comdireta.exe through comdireta-monitor.exe --app-device | %s | "
        "%s | | |\n",
        format("%.4f", monitoredRatio).c_str(), format("%.4f", worst(monitoredRatios)).c_str());
    const double monitorQuotient = monitoredRatio / windowRatio;
    std::printf("| through the monitor / without it | %s | | <= 1.02 | %s |\n",
                format("%.4f", monitorQuotient).c_str(),
                monitorQuotient <= 1.02 ? "met" : "MISSED");
    const double pairedRatio = median(pairedRatios);
    std::printf("| \"Cupom Fiscal\" by comdireta.exe through the port pair alone | %s | %s | | |\n",
                format("%.4f", pairedRatio).c_str(), format("%.4f", worst(pairedRatios)).c_str());
    std::printf(
        "| through the monitor / through the pair alone: the monitor's own share | %s | | "
        "| |\n",
        format("%.4f", monitoredRatio / pairedRatio).c_str());
    std::printf(
        "| answers to a reply the printer never had: comdireta.exe, comdireta-send.exe, "
        "through the monitor or the pair | %d, %d, %d of %d receipts | | none | %s |\n",
        lostByWindow, lostBySend, lostThroughMonitor, o.rounds + 1,
        lostByWindow + lostBySend + lostThroughMonitor == 0 ? "met" : "MISSED");
    std::printf("| comdireta.exe idle, port open: CPU | %s | | floor | |\n",
                format("%.3f %%", toolIdle.cpuPercent).c_str());
    std::printf("| comdireta.exe idle, port open: wake-ups (every thread) | %s | | floor | |\n",
                format("%.1f /s", toolIdle.wakeUpsPerSecond).c_str());
    std::printf("| comdireta-monitor.exe idle, both ports open: CPU | %s | | floor | |\n",
                format("%.3f %%", monitorIdle.cpuPercent).c_str());
    std::printf("| comdireta-monitor.exe idle: wake-ups (every thread) | %s | | floor | |\n",
                format("%.1f /s", monitorIdle.wakeUpsPerSecond).c_str());
    std::printf("| floor (a window, a button, a message loop): CPU | %s | | | |\n",
                format("%.3f %%", floorIdle.cpuPercent).c_str());
    std::printf("| floor: wake-ups (every thread) | %s | | | |\n",
                format("%.1f /s", floorIdle.wakeUpsPerSecond).c_str());
    std::printf(
        "\nline + work: %.2f ms (ACK, 11-byte reply and our ACK of each command, the "
        "frames after the first, x 1.146 ms, + 4 x %d ms).\n",
        must.count(), o.workMs);
    return 0;
}

}  // namespace

}  // namespace comdireta::bench

int main(int argc, char** argv) {
    try {
        return comdireta::bench::run(comdireta::bench::parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-wine-bench: %s\n", e.what());
        return 1;
    }
}
