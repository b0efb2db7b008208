// comdireta-send-bench: what comdireta-send costs as a program.
//
// 1. Start: from the moment the program is spawned to the moment the first
//    byte of its frame can be read at the printer's end of a pty (a pty of
//    this benchmark's own, which then answers ACK and a reply so the program
//    ends normally). Spawn, loader, option parsing, opening the port and
//    queueing the frame are all inside.
// 2. Per command: `comdireta-send --json --repeat N '*15'` against
//    comdireta-sim paced at 9600 8N2 both ways (--pace-input) with a fixed
//    working time; each command's own time (from its JSON line) over the time
//    the line and the printer must take. Beside it, in the same run, the bare
//    client (bare_client.h) against a sim of its own: the floor.
//
// Prints a table with targets and verdicts and exits 0 whenever it could
// measure (a missed target is a figure, not an error).
//
// usage: comdireta-send-bench [--runs N] [--work-ms N]

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bare_client.h"
#include "figures.h"
#include "frame.h"
#include "line_timing.h"
#include "run_options.h"
#include "statistics.h"
#include "support/child_process.h"

extern char** environ;

namespace comdireta::bench {

namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using Ms = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

// The printer's end of a pty, raw, with a descriptor of the device end kept
// open so the master never sees a hang-up when the program closes the port.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pty");
        }
        path_ = ptsname(master_);
        keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (keeper_ < 0 || tcgetattr(keeper_, &t) != 0) {
            throw std::runtime_error("cannot open " + path_);
        }
        cfmakeraw(&t);
        tcsetattr(keeper_, TCSANOW, &t);
    }
    ~Pty() {
        ::close(keeper_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }

    bool waitReadable(std::chrono::milliseconds timeout) {
        pollfd p{master_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    }

    std::string readAtLeast(std::size_t n) {
        std::string got;
        while (got.size() < n && waitReadable(5s)) {
            char chunk[256];
            const ssize_t r = ::read(master_, chunk, sizeof chunk);
            if (r <= 0) {
                break;
            }
            got.append(chunk, static_cast<std::size_t>(r));
        }
        return got;
    }

    void write(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string path_;
};

struct Start {
    double toFirstByte = 0;  // ms
    double cpu = 0;          // ms of user + system time the whole run took
};

double cpuMs(const rusage& r) {
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(r.ru_utime) + ms(r.ru_stime);
}

// One start of comdireta-send: spawn to the frame's first byte at the pty.
Start startToFirstByte() {
    Pty pty;
    std::vector<std::string> args = {COMDIRETA_SEND_PATH, "--device", pty.path(), "*15"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const auto start = SteadyClock::now();
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error(std::string("cannot start comdireta-send: ") +
                                 std::strerror(failed));
    }
    const bool came = pty.waitReadable(5s);
    const auto firstByte = SteadyClock::now();
    if (came && pty.readAtLeast(buildFrame("*15").size()) == buildFrame("*15")) {
        pty.write(std::string(1, ACK) + buildFrame("*15+0000"));
        pty.readAtLeast(1);  // its ACK of the reply
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!came || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("comdireta-send did not run its command through");
    }
    return {Ms(firstByte - start).count(), cpuMs(usage)};
}

// The floor of a start on this machine now: spawn /bin/true and reap it.
Start trivialProcess() {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    pid_t pid = -1;
    const auto start = SteadyClock::now();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start /bin/true");
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {Ms(SteadyClock::now() - start).count(), cpuMs(usage)};
}

// comdireta-sim on a pty of its own, paced both ways.
class Sim {
public:
    explicit Sim(int workMs)
        : process_({COMDIRETA_SIM_PATH, "--pace-input", "--work-ms", std::to_string(workMs),
                    "--log", "/dev/null"}) {
        const auto announced = process_.waitForLine("printer on", 5s);
        if (!announced) {
            throw std::runtime_error("comdireta-sim did not start");
        }
        device_ = announced->substr(announced->rfind(' ') + 1);
        // Else the sim's timers may be up to 50 us late a wake (the kernel's
        // default slack), counted against the program measured. Needs root.
        std::ofstream("/proc/" + std::to_string(process_.pid()) + "/timerslack_ns") << 1;
    }
    const std::string& device() const { return device_; }

private:
    ChildProcess process_;
    std::string device_;
};

// What the line and the printer take for `*15`: the frame, the printer's ACK,
// its reply, and (from the second command on) our ACK of the previous reply,
// which holds the line just before the frame.
Ms mustTake(bool first, int workMs) {
    const std::size_t bytes =
        buildFrame("*15").size() + 1 + buildFrame("*15+0000").size() + (first ? 0 : 1);
    return Ms(kByteTime) * static_cast<double>(bytes) + Ms(workMs);
}

std::vector<double> sendRatios(const RunOptions& o) {
    Sim sim(o.workMs);
    ChildProcess send({COMDIRETA_SEND_PATH, "--device", sim.device(), "--json", "--repeat",
                       std::to_string(o.runs), "*15"});
    std::vector<double> ratios;
    while (auto line = send.waitForLine("\"type\":\"command\"", 10s)) {
        const auto record = nlohmann::json::parse(*line);
        if (record["verdict"] != "ok") {
            throw std::runtime_error("comdireta-send: " + *line);
        }
        ratios.push_back(record["ms"].get<double>() / mustTake(ratios.empty(), o.workMs).count());
        if (static_cast<int>(ratios.size()) == o.runs) {
            break;
        }
    }
    if (static_cast<int>(ratios.size()) != o.runs || send.waitForExit(10s) != 0) {
        throw std::runtime_error("comdireta-send did not run all its commands");
    }
    return ratios;
}

std::vector<double> bareRatios(const RunOptions& o) {
    Sim sim(o.workMs);
    BareClient bare(sim.device());
    std::vector<double> ratios;
    for (int i = 0; i < o.runs; ++i) {
        const auto start = SteadyClock::now();
        bare.send("*15");
        ratios.push_back(Ms(SteadyClock::now() - start) / mustTake(i == 0, o.workMs));
    }
    return ratios;
}

std::string cell(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

int run(int argc, char** argv) {
    const RunOptions o = parseRunOptions(argc, argv, "comdireta-send-bench");
    const std::string loadBefore = loadAverage();

    startToFirstByte();  // the first start reads the program from disk
    std::vector<double> starts, startCpu, trivial, trivialCpu;
    for (int i = 0; i < o.runs; ++i) {
        const Start s = startToFirstByte();
        starts.push_back(s.toFirstByte);
        startCpu.push_back(s.cpu);
        const Start t = trivialProcess();
        trivial.push_back(t.toFirstByte);
        trivialCpu.push_back(t.cpu);
    }
    const std::vector<double> bare = bareRatios(o);
    const std::vector<double> send = sendRatios(o);
    const std::string loadAfter = loadAverage();

    std::printf(
        "comdireta-send-bench: %d runs; 9600 8N2 (1.146 ms a byte), printer working time %d ms\n"
        "load average (1, 5, 15 min): %s before, %s after\n\n",
        o.runs, o.workMs, loadBefore.c_str(), loadAfter.c_str());
    std::puts("| measure | median | worst | bare client median | target | verdict |");
    std::puts("|---|---:|---:|---:|---|---|");
    const double startMedian = median(starts);
    std::printf(
        "| process start -> the frame's first byte written | %s | %s |  | <= 5 ms median | %s |\n",
        cell("%.2f ms", startMedian).c_str(), cell("%.2f ms", worst(starts)).c_str(),
        startMedian <= 5 ? "met" : "MISSED");
    std::printf("| for scale: /bin/true started and reaped | %s | %s |  |  |  |\n",
                cell("%.2f ms", median(trivial)).c_str(), cell("%.2f ms", worst(trivial)).c_str());
    std::printf(
        "| CPU (user + system) of a whole `comdireta-send '*15'` run | %s | %s |  |  |  |\n",
        cell("%.2f ms", median(startCpu)).c_str(), cell("%.2f ms", worst(startCpu)).c_str());
    std::printf("| CPU (user + system) of /bin/true | %s | %s |  |  |  |\n",
                cell("%.2f ms", median(trivialCpu)).c_str(),
                cell("%.2f ms", worst(trivialCpu)).c_str());
    const double ratio = median(send);
    std::printf(
        "| `--repeat %d '*15'`: time per command / (line + work) | %s | %s | %s | <= 1.02 median "
        "| %s |\n",
        o.runs, cell("%.4f", ratio).c_str(), cell("%.4f", worst(send)).c_str(),
        cell("%.4f", median(bare)).c_str(), ratio <= 1.02 ? "met" : "MISSED");
    std::printf(
        "\nline + work for `*15`: (frame 6 + printer's ACK 1 + reply 11 bytes, and from the second "
        "command on our ACK of the previous reply, 1 byte) x 1.146 ms + %d ms = %.2f / %.2f ms.\n"
        "Time per command: the \"ms\" of comdireta-send's JSON line (SendCommand's call to its "
        "return); the bare client's: steady clock around its send().\n",
        o.workMs, mustTake(true, o.workMs).count(), mustTake(false, o.workMs).count());
    return 0;
}

}  // namespace comdireta::bench

int main(int argc, char** argv) {
    try {
        return comdireta::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-send-bench: %s\n", e.what());
        return 1;
    }
}
