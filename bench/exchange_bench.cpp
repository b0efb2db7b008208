// comdireta-bench: what the tool adds on top of the time a command must take
// on a 9600 8N2 line, what it burns while it waits and while it sits open,
// and how much memory the window needs. Prints one table, each line with its
// target and verdict, and exits 0 whenever it could measure (a missed target
// is a figure, not an error).
//
// The exchange runs in this process, through the real serial layer
// (TAfComPort) and PrinterLink with a view that draws nothing, against
// comdireta-sim on a pty with a fixed working time, paced at 1.146 ms a byte
// in both directions: a pty moves bytes at once, so the sim also holds the
// tool's bytes for their line time (--pace-input). The window part runs
// build/app/comdireta as its own process on a private Xvfb (window_probe.h).
//
// usage: comdireta-bench [--runs N] [--work-ms N] [--idle-s N]
//                        [--latency-runs N] [--no-window]

#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "af_com_port.h"
#include "bare_client.h"
#include "exchange.h"
#include "figures.h"
#include "frame.h"
#include "line_timing.h"
#include "statistics.h"
#include "support/child_process.h"
#include "tool_commands.h"
#include "trace_format.h"
#include "window_probe.h"

namespace comdireta::bench {

namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ticksPerSecond;
using Ms = std::chrono::duration<double, std::milli>;

const std::vector<std::string> kReceipt(kCupomFiscalCommands.begin(), kCupomFiscalCommands.end());

struct Options {
    int runs = 30;
    int workMs = 50;
    int idleSeconds = 10;
    int latencyRuns = 50;
    bool window = true;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&]() {
            if (i + 1 >= argc) {
                throw std::invalid_argument(arg + " needs a number");
            }
            const int n = std::atoi(argv[++i]);
            if (n < 0 || (n == 0 && arg != "--work-ms")) {
                throw std::invalid_argument(arg + ": not a usable number");
            }
            return n;
        };
        if (arg == "--runs") {
            o.runs = number();
        } else if (arg == "--work-ms") {
            o.workMs = number();
        } else if (arg == "--idle-s") {
            o.idleSeconds = number();
        } else if (arg == "--latency-runs") {
            o.latencyRuns = number();
        } else if (arg == "--no-window") {
            o.window = false;
        } else {
            throw std::invalid_argument(
                "usage: comdireta-bench [--runs N] [--work-ms N] [--idle-s N] "
                "[--latency-runs N] [--no-window]");
        }
    }
    return o;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string verdict(bool met) {
    return met ? "met" : "MISSED";
}

std::chrono::nanoseconds cpuOfThisProcess() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    auto ns = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return ns(r.ru_utime) + ns(r.ru_stime);
}

// comdireta-sim as a child, on a pty of its own.
class SimProcess {
public:
    SimProcess(const std::string& simPath, std::vector<std::string> args)
        : process_([&] {
              args.insert(args.begin(), simPath);
              return args;
          }()) {
        const auto announced = process_.waitForLine("printer on", 5s);
        if (!announced) {
            throw std::runtime_error("comdireta-sim did not start");
        }
        device_ = announced->substr(announced->rfind(' ') + 1);
        // The sim's timers are otherwise let late by up to 50 us a wake (the
        // kernel's default slack), which would count as the tool's overhead.
        // Best effort: it takes root.
        std::ofstream(std::string("/proc/") + std::to_string(process_.pid()) + "/timerslack_ns")
            << 1;
    }

    const std::string& device() const { return device_; }

    struct Times {
        std::chrono::microseconds frameIn;   // the command's last byte taken in
        std::chrono::microseconds replyOut;  // the reply's first byte written
    };

    // The log lines of one exchange, up to the sim taking in our ACK.
    Times exchangeLogged(const std::string& command) {
        const auto frameIn = process_.waitForLine("tool>sim frame", 5s);
        const auto replyOut = frameIn ? process_.waitForLine("sim>tool frame", 5s) : std::nullopt;
        const auto ackIn = replyOut ? process_.waitForLine("tool>sim ack", 5s) : std::nullopt;
        if (!ackIn) {
            std::string tail;
            const auto& lines = process_.lines();
            for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) {
                tail += "\n  " + lines[i];
            }
            throw std::runtime_error("the sim's log does not show " + command +
                                     " and its ACK; it ends:" + tail);
        }
        return {*trace::parseTimeOfDay(*frameIn), *trace::parseTimeOfDay(*replyOut)};
    }

    std::size_t linesSoFar() const { return process_.lines().size(); }

    // A request on its standard input, e.g. "send *15+0000".
    void request(const std::string& line) { process_.writeLine(line); }

    // From the log: an unsolicited frame written whole (--no-pace) to our
    // ACK of it taken in.
    Ms answerLatency() {
        const auto sent = process_.waitForLine("sim>tool frame", 2s);
        const auto acked = sent ? process_.waitForLine("tool>sim ack", 2s) : std::nullopt;
        if (!acked) {
            throw std::runtime_error("the bare client did not answer an unsolicited frame");
        }
        return Ms(
            trace::dayDifference(*trace::parseTimeOfDay(*acked), *trace::parseTimeOfDay(*sent)));
    }

    // Waits until the sim has logged `replies` reply frames and then our ACK
    // of the last one; counts the ACKs it took in from line `first` on.
    int acksTakenInSince(std::size_t first, int replies) {
        std::optional<std::string> line;
        for (int i = 0; i < replies; ++i) {
            line = process_.waitForLine("sim>tool frame", 5s);
            if (!line) {
                throw std::runtime_error("the sim's log does not show all the replies");
            }
        }
        if (!process_.waitForLine("tool>sim ack", 5s)) {
            throw std::runtime_error("the sim's log does not show our ACK of the last reply");
        }
        const auto& lines = process_.lines();
        return static_cast<int>(
            std::count_if(lines.begin() + static_cast<long>(first), lines.end(),
                          [](const std::string& l) { return l.find("tool>sim ack") != l.npos; }));
    }

private:
    test::ChildProcess process_;
    std::string device_;
};

struct Exchange {
    Ms took{0};
    std::size_t lineBytes = 0;  // frame + printer's ACK + reply
    Ms toSim{0};                // call → frame taken in by the sim, less its line time
    Ms fromSim{0};              // reply's last byte in the device → result
};

struct Side {
    std::chrono::nanoseconds cpu{0};
    std::chrono::nanoseconds waited{0};
};

std::vector<std::string> pacedBothWays(int workMs) {
    return {"--pace-input", "--work-ms", std::to_string(workMs)};
}

// The tool (TAfComPort + PrinterLink) and the bare client, each with its sim.
class ExchangeBench {
public:
    ExchangeBench(const std::string& simPath, int workMs)
        : workTime_(workMs),
          toolSim_(simPath, pacedBothWays(workMs)),
          bareSim_(simPath, pacedBothWays(workMs)),
          link_(port_),
          bare_(bareSim_.device()) {
        port_.setResolver(fixedPorts({{2, toolSim_.device()}}));
        port_.OpenPort();
    }

    // One command, timed from the call to its result, then read back in the
    // sim's log until the sim has taken in our ACK of the reply.
    Exchange byTool(const std::string& command) {
        return single(tool_, toolSim_, command, [&] { return toolSend(command); });
    }

    Exchange byBareClient(const std::string& command) {
        return single(bareSide_, bareSim_, command, [&] { return bare_.send(command); });
    }

    struct Sequence {
        Ms took{0};
        std::size_t lineBytes = 0;  // what crossed, our ACKs between replies included
        int acksLost = 0;           // our ACKs of replies that never reached the sim
    };

    // The commands one after another, as a button sends them, timed from the
    // first call to the last result.
    Sequence sequence(bool tool, const std::vector<std::string>& commands) {
        Side& side = tool ? tool_ : bareSide_;
        SimProcess& sim = tool ? toolSim_ : bareSim_;
        const std::size_t firstLine = sim.linesSoFar();
        std::vector<std::string> replies;
        const auto cpuStart = cpuOfThisProcess();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& command : commands) {
            replies.push_back(tool ? toolSend(command) : bare_.send(command));
        }
        const auto end = std::chrono::steady_clock::now();
        side.cpu += cpuOfThisProcess() - cpuStart;
        side.waited += end - start;

        Sequence s;
        s.took = end - start;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            s.lineBytes += buildFrame(commands[i]).size() + 1 + replies[i].size();
        }
        // Our last ACK is not awaited, as for a single command.
        const int acks = sim.acksTakenInSince(firstLine, static_cast<int>(commands.size()));
        s.lineBytes += static_cast<std::size_t>(acks - 1);
        s.acksLost = static_cast<int>(commands.size()) - acks;
        return s;
    }

    Ms mustTake(std::size_t lineBytes, int commands) const {
        return Ms(kByteTime) * static_cast<double>(lineBytes) + Ms(workTime_) * commands;
    }

    void warmUp() {
        byTool("*15");
        byBareClient("*15");
        tool_ = bareSide_ = Side{};
    }

    const Side& tool() const { return tool_; }
    const Side& bare() const { return bareSide_; }

private:
    std::string toolSend(const std::string& command) {
        // Anything but the printer's success is an error here.
        const ExchangeResult r = link_.SendCommand(command);
        r.rethrowFailure();
        if (r.end != ExchangeEnd::Replied || r.code != kSuccess) {
            throw std::runtime_error(command + " gave \"" + r.reply + "\"");
        }
        return r.reply;
    }

    template <typename Send>
    Exchange single(Side& side, SimProcess& sim, const std::string& command, Send send) {
        const auto wallStart = std::chrono::system_clock::now();
        const auto cpuStart = cpuOfThisProcess();
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = send();
        const auto end = std::chrono::steady_clock::now();
        side.cpu += cpuOfThisProcess() - cpuStart;
        const auto wallEnd = std::chrono::system_clock::now();
        side.waited += end - start;

        const SimProcess::Times logged = sim.exchangeLogged(command);
        const std::size_t frameBytes = buildFrame(command).size();
        Exchange e;
        e.took = end - start;
        e.lineBytes = frameBytes + 1 + reply.size();
        e.toSim = Ms(trace::dayDifference(logged.frameIn, trace::timeOfDay(wallStart))) -
                  Ms(kByteTime) * static_cast<double>(frameBytes);
        // The reply's line is written once its first byte is in; the rest
        // follows a byte time apart.
        e.fromSim = Ms(trace::dayDifference(trace::timeOfDay(wallEnd), logged.replyOut)) -
                    Ms(kByteTime) * static_cast<double>(reply.size() - 1);
        return e;
    }

    std::chrono::milliseconds workTime_;
    SimProcess toolSim_;
    SimProcess bareSim_;
    TAfComPort port_;
    PrinterLink link_;
    BareClient bare_;
    Side tool_;
    Side bareSide_;
};

std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown CPU";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname u{};
    uname(&u);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, Linux " +
           u.release;
}

struct Row {
    std::string measure, median, worst, mustTake, overhead, bare, target, verdict;
};

void printTable(const std::vector<Row>& rows) {
    std::puts(
        "| measure | median | worst | line + work | overhead median / worst | bare client "
        "| target | verdict |");
    std::puts("|---|---:|---:|---:|---:|---:|---|---|");
    for (const Row& r : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", r.measure.c_str(),
                    r.median.c_str(), r.worst.c_str(), r.mustTake.c_str(), r.overhead.c_str(),
                    r.bare.c_str(), r.target.c_str(), r.verdict.c_str());
    }
}

// A command as a table cell: its fields' '|' escaped, or they would split it.
std::string quoted(const std::string& command) {
    const std::string shown = command.size() > 14 ? command.substr(0, 11) + "..." : command;
    std::string cell = "`";
    for (const char c : shown) {
        cell += c == '|' ? std::string("\\|") : std::string(1, c);
    }
    return cell + "`";
}

// The runs of one command (or of the whole receipt), by the tool and by the
// bare client.
struct Series {
    std::string name;
    Ms mustTake{0};
    std::size_t lineBytes = 0;
    std::vector<double> tool;
    std::vector<double> bare;
    std::vector<double> toSim;
    std::vector<double> fromSim;
    std::vector<double> bareToSim;
    std::vector<double> bareFromSim;
};

double share(const Side& side) {
    return std::chrono::duration<double>(side.cpu).count() /
           std::chrono::duration<double>(side.waited).count() * 100;
}

void printNotes(const Options& o) {
    std::printf(
        "\nline + work: (command frame + the printer's ACK + reply) x 1.146 ms + %d ms working "
        "time. Our ACK of the reply is not counted (SendCommand returns once it is queued), "
        "except in \"Cupom Fiscal\", where our ACKs of the first three replies hold the line "
        "before the next frame.\n"
        "A pty has no baud rate: the tool's write lands at once. The sim runs with --pace-input, "
        "which holds the tool's bytes for their line time, and paces its own output, so both "
        "directions take their 9600 8N2 time; its timer slack is set to 1 ns.\n"
        "bare client: write/poll/read on the device, no thread and no bounds, against a sim of "
        "its own, interleaved with the tool: the floor that the sim, the pty and the kernel "
        "set.\n"
        "CPU in SendCommand: getrusage(RUSAGE_SELF) user + system of this process (the "
        "window's thread and the port's sender thread; the sim is another process), summed "
        "over the calls, over the wall time inside them. Each paced byte wakes the reader, and "
        "what a wake-up costs on a virtual machine varies several-fold from run to run: the "
        "bare client, interleaved, pays the same and is the reference.\n",
        o.workMs);
    if (o.window) {
        std::printf(
            "Window: build/app/comdireta on its own Xvfb, start-up notice closed, Com2 clicked; "
            "its port open on a sim with --no-pace. CPU over %d s: the scheduler's time of "
            "every thread (/proc/PID/task/*/schedstat), and as ps counts it (utime + stime "
            "ticks of /proc/PID/stat, 10 ms each); wake-ups: context switches of every "
            "thread. Poll latency: the sim's log time of \"tool>sim ack\" less that of the "
            "\"sim>tool frame\" it answers (written whole before its line is logged), for %d "
            "\"send *15+0000\" requests 20 ms apart. Memory: VmHWM at the end.\n",
            o.idleSeconds, o.latencyRuns);
    }
}

// The poll's floor: the bare client, asleep in poll() on a thread of its own
// as the window's thread sleeps in its event loop, answering unsolicited
// frames at once; measured as the window's poll is (window_probe.cpp).
std::vector<double> bareAnswerLatencies(int runs) {
    SimProcess sim(COMDIRETA_SIM_PATH, {"--no-pace", "--work-ms", "0"});
    BareClient client(sim.device());
    std::exception_ptr failure;
    std::thread answering([&] {
        try {
            for (int i = 0; i < runs; ++i) {
                client.answerFrame();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    });
    std::vector<double> latencies;
    try {
        for (int i = 0; i < runs; ++i) {
            sim.request("send *15+0000");
            latencies.push_back(sim.answerLatency().count());
            std::this_thread::sleep_for(20ms);
        }
    } catch (...) {
        answering.join();
        throw;
    }
    answering.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return latencies;
}

int run(const Options& o) {
    const std::string loadBefore = loadAverage();
    std::fprintf(stderr, "comdireta-bench: exchanges (%d runs a command)...\n", o.runs);
    ExchangeBench bench(COMDIRETA_SIM_PATH, o.workMs);

    // The first exchange of each side pays for first touches; not counted.
    bench.warmUp();

    std::vector<std::string> commands = {std::string(kLeituraXCommand)};
    commands.insert(commands.end(), kReceipt.begin(), kReceipt.end());
    commands.emplace_back(kStatusCommand);
    std::vector<Series> series;
    for (const std::string& command : commands) {
        Series s;
        s.name = quoted(command);
        for (int i = 0; i < o.runs; ++i) {
            const Exchange e = bench.byTool(command);
            s.lineBytes = e.lineBytes;
            s.tool.push_back(e.took.count());
            s.toSim.push_back(e.toSim.count());
            s.fromSim.push_back(e.fromSim.count());
            const Exchange b = bench.byBareClient(command);
            s.bare.push_back(b.took.count());
            s.bareToSim.push_back(b.toSim.count());
            s.bareFromSim.push_back(b.fromSim.count());
        }
        s.mustTake = bench.mustTake(s.lineBytes, 1);
        series.push_back(std::move(s));
    }

    // The whole receipt as the button sends it, one command after another.
    Series receipt;
    receipt.name = "\"Cupom Fiscal\", 4 commands: measured / (line + work)";
    std::vector<double> receiptMustTake;
    std::vector<double> bareMustTake;
    int acksLost = 0;
    int bareAcksLost = 0;
    for (int i = 0; i < o.runs; ++i) {
        const auto tool = bench.sequence(true, kReceipt);
        const auto bare = bench.sequence(false, kReceipt);
        const int n = static_cast<int>(kReceipt.size());
        receipt.tool.push_back(tool.took.count() / bench.mustTake(tool.lineBytes, n).count());
        receipt.bare.push_back(bare.took.count() / bench.mustTake(bare.lineBytes, n).count());
        receiptMustTake.push_back(bench.mustTake(tool.lineBytes, n).count());
        acksLost += tool.acksLost;
        bareAcksLost += bare.acksLost;
    }

    std::optional<WindowFigures> window;
    std::vector<double> bareLatencies;
    if (o.window) {
        bareLatencies = bareAnswerLatencies(o.latencyRuns);
        std::fprintf(stderr, "comdireta-bench: the window, %d s idle, %d unsolicited frames...\n",
                     o.idleSeconds, o.latencyRuns);
        window = measureWindow({COMDIRETA_SIM_PATH, COMDIRETA_APP_PATH, COMDIRETA_FLOOR_PATH,
                                std::chrono::seconds(o.idleSeconds), o.latencyRuns});
    }

    std::printf(
        "comdireta-bench: 9600 8N2 (1.146 ms a byte), printer working time %d ms, "
        "%d runs a command\n",
        o.workMs, o.runs);
    std::printf("machine: %s; load average %s before, %s after\n\n", machine().c_str(),
                loadBefore.c_str(), loadAverage().c_str());

    std::vector<Row> rows;
    for (const Series& s : series) {
        const double must = s.mustTake.count();
        const double overhead = median(s.tool) - must;
        rows.push_back({s.name + " call to result", format("%.2f ms", median(s.tool)),
                        format("%.2f ms", worst(s.tool)),
                        format("%.2f ms (%.0f B)", must, static_cast<double>(s.lineBytes)),
                        format("%.2f / %.2f ms", overhead, worst(s.tool) - must),
                        format("%.2f ms", median(s.bare) - must), "overhead <= 1 ms median",
                        verdict(overhead <= 1.0)});
    }
    const double ratio = median(receipt.tool);
    rows.push_back({receipt.name, format("%.4f", ratio), format("%.4f", worst(receipt.tool)),
                    format("%.2f ms", median(receiptMustTake)),
                    format("%.2f / %.2f ms", (ratio - 1) * median(receiptMustTake),
                           (worst(receipt.tool) - 1) * median(receiptMustTake)),
                    format("%.4f", median(receipt.bare)), "<= 1.05 median",
                    verdict(ratio <= 1.05)});
    rows.push_back({"Our ACKs of replies lost before the next command (\"Cupom Fiscal\")",
                    format("%.0f of %.0f", acksLost, o.runs * 3.0), "", "", "",
                    format("%.0f", bareAcksLost), "none", verdict(acksLost == 0)});
    const double waitShare = share(bench.tool());
    rows.push_back(
        {"CPU of the tool's process in SendCommand, per second waited",
         format("%.2f %%", waitShare), "",
         format("%.1f s waited", std::chrono::duration<double>(bench.tool().waited).count()),
         format("%.1f ms CPU; %+.2f points over the bare client", Ms(bench.tool().cpu).count(),
                waitShare - share(bench.bare())),
         format("%.2f %%", share(bench.bare())), "<= 0.5 % of a core", verdict(waitShare <= 0.5)});
    if (window) {
        const double idleSeconds = std::chrono::duration<double>(window->idleWall).count();
        const double idleCpu = Ms(window->idleCpu.onCpu).count();
        const double idleShare = idleCpu / 1000 / idleSeconds * 100;
        const double tickShare = static_cast<double>(window->idleCpu.ticks) /
                                 static_cast<double>(ticksPerSecond()) / idleSeconds * 100;
        rows.push_back({"CPU of the window, idle with the port open", format("%.3f %%", idleShare),
                        format("ps: %.1f %%", tickShare), format("%.1f s idle", idleSeconds),
                        format("%.2f ms CPU, %.1f wake-ups/s", idleCpu,
                               static_cast<double>(window->idleCpu.switches) / idleSeconds),
                        "", "<= 0.5 % of a core", verdict(idleShare <= 0.5 && tickShare <= 0.5)});
        const double latency = worst(window->latencyMs);
        rows.push_back(
            {"Poll latency: sim's frame written -> tool's ACK read",
             format("%.3f ms", median(window->latencyMs)), format("%.3f ms", latency),
             format("%.0f frames, the first %.3f ms", static_cast<double>(window->latencyMs.size()),
                    window->latencyMs.front()),
             "", format("%.3f / %.3f ms", median(bareLatencies), worst(bareLatencies)),
             "<= 2 ms worst", verdict(latency <= 2.0)});
        const double peakMib = static_cast<double>(window->peakKib) / 1024;
        rows.push_back({"Peak resident memory of the window (VmHWM)",
                        format("%.1f MiB = %.1f MB", peakMib, window->peakKib * 1.024 / 1000), "",
                        "", format("%.1f MiB of it anonymous", window->anonKib / 1024.0),
                        format("Qt floor %.1f MiB", window->floorPeakKib / 1024.0), "<= 30 MB",
                        verdict(window->peakKib * 1024 <= 30'000'000)});
    }
    printTable(rows);

    auto all = [&series](std::vector<double> Series::*part) {
        std::vector<double> out;
        for (const Series& s : series) {
            out.insert(out.end(), (s.*part).begin(), (s.*part).end());
        }
        return out;
    };
    // Medians only: these parts set this process's wall clock against the
    // sim's log, and a step of the clock would pass for a worst case.
    std::printf(
        "\nWhere the overhead goes, single commands, medians (each part includes a wake of the "
        "sim):\n"
        "- SendCommand called -> the sim takes in the frame's last byte, less the frame's line "
        "time: tool %.3f ms, bare client %.3f ms\n"
        "- the reply's last byte in the device (from the sim's log) -> SendCommand returns: "
        "tool %.3f ms, bare client %.3f ms\n",
        median(all(&Series::toSim)), median(all(&Series::bareToSim)), median(all(&Series::fromSim)),
        median(all(&Series::bareFromSim)));
    printNotes(o);
    return 0;
}

}  // namespace

}  // namespace comdireta::bench

int main(int argc, char** argv) {
    try {
        return comdireta::bench::run(comdireta::bench::parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-bench: %s\n", e.what());
        return 1;
    }
}
