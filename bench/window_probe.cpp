#include "window_probe.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "form_layout.h"
#include "support/child_process.h"
#include "support/poll_until.h"
#include "support/x_display.h"
#include "trace_format.h"

namespace comdireta::bench {

namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::CpuSample;
using test::holdsFile;
using test::pollUntil;
using test::sampleCpu;
using test::statusKib;

// Where the window puts itself with no window manager: its client area at
// the layout's corner.
constexpr form::Point kWindow{form::kWindowPlace.left, form::kWindowPlace.top};

// A frame the poll takes without a box: a success reply shows in Memo1 only.
constexpr const char* kUnsolicited = "send *15+0000";

std::string lastWord(const std::string& line) {
    return line.substr(line.find_last_of(' ') + 1);
}

// Runs xdotool to the end; its first line of output, if any.
std::string xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    if (!test::xdotool(args, timeout, &lines)) {
        throw std::runtime_error("xdotool " + args[0] + " " + args.back() + " failed");
    }
    return lines.empty() ? "" : lines.front();
}

CpuSample minus(const CpuSample& later, const CpuSample& earlier) {
    return {later.ticks - earlier.ticks, later.onCpu - earlier.onCpu,
            later.switches - earlier.switches};
}

}  // namespace

WindowFigures measureWindow(const WindowSetup& setup) {
    const test::XDisplay display;

    // The latency is read between two log lines of the sim; without pacing
    // the frame is whole in the device when its line is written.
    ChildProcess sim({setup.simPath, "--no-pace", "--work-ms", "0"});
    const auto announced = sim.waitForLine("printer on", 5s);
    if (!announced) {
        throw std::runtime_error("comdireta-sim did not start");
    }
    const std::string device = lastWord(*announced);
    ::setenv("COMDIRETA_COM2", device.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    // exec keeps the window's own pid; its stderr (Qt's remarks) is not ours.
    ChildProcess app({"/bin/sh", "-c", "exec \"$0\" 2>/dev/null", setup.appPath});
    const pid_t pid = app.pid();

    // The start-up notice comes first and holds the window back until closed.
    const std::string notice =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Comdireta$"}, 20s);
    xdotool({"windowfocus", "--sync", notice}, 5s);
    xdotool({"key", "Return"}, 5s);
    xdotool({"search", "--sync", "--onlyvisible", "--name", "Direta"}, 10s);
    if (!test::click(test::onScreen(form::Control::Port2, kWindow))) {
        throw std::runtime_error("xdotool could not click Com2");
    }
    if (!pollUntil([&] { return holdsFile(pid, device); }, 5s)) {
        throw std::runtime_error("the window did not open " + device + " on a click of Com2");
    }
    // Let the click's repaint and the cursor's restoring pass before counting.
    std::this_thread::sleep_for(1s);

    WindowFigures figures;
    const auto before = sampleCpu(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(setup.idle);
    const auto after = sampleCpu(pid);
    figures.idleWall = std::chrono::steady_clock::now() - start;
    if (!before || !after) {
        throw std::runtime_error("the window went away while idle");
    }
    figures.idleCpu = minus(*after, *before);

    for (int i = 0; i < setup.latencyRuns; ++i) {
        sim.writeLine(kUnsolicited);
        const auto sent = sim.waitForLine("sim>tool frame", 2s);
        const auto acked = sent ? sim.waitForLine("tool>sim ack", 2s) : std::nullopt;
        if (!acked) {
            throw std::runtime_error("the window did not answer an unsolicited frame");
        }
        const auto latency =
            trace::dayDifference(*trace::parseTimeOfDay(*acked), *trace::parseTimeOfDay(*sent));
        figures.latencyMs.push_back(latency.count() / 1000.0);
        // Frames on their own come seldom: let the memo's repaint finish first.
        std::this_thread::sleep_for(20ms);
    }
    const auto peak = statusKib(pid, "VmHWM");
    const auto anon = statusKib(pid, "RssAnon");
    if (!peak || !anon) {
        throw std::runtime_error("the window went away");
    }
    figures.peakKib = *peak;
    figures.anonKib = *anon;

    ChildProcess floor({"/bin/sh", "-c", "exec \"$0\" 2>/dev/null", setup.floorPath});
    xdotool({"search", "--sync", "--onlyvisible", "--name", "^comdireta-bench floor$"}, 20s);
    std::this_thread::sleep_for(1s);
    figures.floorPeakKib = statusKib(floor.pid(), "VmHWM").value_or(0);
    return figures;
}

}  // namespace comdireta::bench
