// comdireta-network-bench: a command's time through ser2net in RFC 2217 mode.
//
// `comdireta-send --json --repeat N '*15'` against comdireta-sim paced at 9600
// 8N2 both ways (--pace-input) with a fixed working time, through ser2net's
// RFC 2217 port; beside it, in the same run, each against a printer and a
// ser2net of its own set up the same way:
//   - comdireta-send on the sim's pty directly;
//   - the bare client (bare_client.h) on the pty directly, and through
//     ser2net speaking the least of Telnet and RFC 2217 that it must: the
//     floor through the server, which holds the bytes it passes on a couple
//     of character times, and no client can undo that;
//   - pyserial's RFC 2217 client (Debian's python3-serial,
//     pyserial_rfc2217.py) doing the same exchange.
// The first command of each series is left out (it carries the open).
//
// Prints a table with the targets and verdicts and exits 0 whenever it could
// measure (a missed target is a figure, not an error).
//
// usage: comdireta-network-bench [--runs N] [--work-ms N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bare_client.h"
#include "com_port_option.h"
#include "figures.h"
#include "run_options.h"
#include "statistics.h"
#include "support/child_process.h"
#include "support/ser2net.h"
#include "telnet_codec.h"

namespace comdireta::bench {

namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Ser2Net;
using Ms = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

// comdireta-sim on a pty of its own, paced both ways, and ser2net in front of
// it at the printer's own 9600 8N2, so that its hold-back is the same whoever
// sets the line.
class Printer {
public:
    explicit Printer(int workMs)
        : sim_({COMDIRETA_SIM_PATH, "--pace-input", "--work-ms", std::to_string(workMs), "--log",
                "/dev/null"}) {
        const auto announced = sim_.waitForLine("printer on", 5s);
        if (!announced) {
            throw std::runtime_error("comdireta-sim did not start");
        }
        device_ = announced->substr(announced->rfind(' ') + 1);
        // Else the sim's timers may be up to 50 us late a wake (the kernel's
        // default slack), counted against the client measured. Needs root.
        std::ofstream("/proc/" + std::to_string(sim_.pid()) + "/timerslack_ns") << 1;
        server_ = std::make_unique<Ser2Net>(device_, "9600n82");
    }
    const std::string& device() const { return device_; }
    const Ser2Net& server() const { return *server_; }

private:
    ChildProcess sim_;
    std::string device_;
    std::unique_ptr<Ser2Net> server_;
};

// comdireta-send --repeat: each command's milliseconds from its JSON line.
std::vector<double> bySend(const std::string& device, const RunOptions& o) {
    ChildProcess send({COMDIRETA_SEND_PATH, "--device", device, "--json", "--repeat",
                       std::to_string(o.runs + 1), "*15"});
    std::vector<double> ms;
    while (auto line = send.waitForLine("\"type\":\"command\"", 10s)) {
        const auto record = nlohmann::json::parse(*line);
        if (record["verdict"] != "ok") {
            throw std::runtime_error("comdireta-send: " + *line);
        }
        ms.push_back(record["ms"].get<double>());
        if (static_cast<int>(ms.size()) == o.runs + 1) {
            break;
        }
    }
    if (static_cast<int>(ms.size()) != o.runs + 1 || send.waitForExit(10s) != 0) {
        throw std::runtime_error("comdireta-send did not run all its commands on " + device);
    }
    ms.erase(ms.begin());
    return ms;
}

std::vector<double> byBareClient(BareClient& bare, const RunOptions& o) {
    std::vector<double> ms;
    for (int i = 0; i <= o.runs; ++i) {
        const auto start = SteadyClock::now();
        bare.send("*15");
        if (i > 0) {
            ms.push_back(Ms(SteadyClock::now() - start).count());
        }
    }
    return ms;
}

// A TCP connection to ser2net's RFC 2217 port that has asked for the options
// and the line's settings, without waiting for any answer: those the bare
// client's decoder drops as they come.
int rfc2217Connection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("the bare client cannot reach ser2net");
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    telnet::Negotiation negotiation;
    std::string hello = negotiation.start();
    for (const rfc2217::Setting& s : rfc2217::lineSettings()) {
        hello += rfc2217::request(s.command, s.value);
    }
    (void)!::write(fd, hello.data(), hello.size());
    return fd;
}

std::vector<double> byBareClientThroughSer2Net(const Printer& printer, const RunOptions& o) {
    auto decoder = std::make_shared<telnet::Decoder>();
    BareClient bare(
        rfc2217Connection(printer.server().port(Ser2Net::Mode::Rfc2217)),
        [decoder](std::string_view wire) {
            std::string data;
            std::vector<telnet::Event> events;
            decoder->feed(wire, data, events);
            return data;
        },
        [](std::string_view data) { return telnet::escape(data); });
    return byBareClient(bare, o);
}

std::vector<double> byPyserial(const Printer& printer, const RunOptions& o) {
    ChildProcess client({"/usr/bin/python3", COMDIRETA_PYSERIAL_CLIENT,
                         printer.server().url(Ser2Net::Mode::Rfc2217), std::to_string(o.runs + 1)});
    std::vector<double> ms;
    while (auto line = client.waitForLine("", 10s)) {
        ms.push_back(std::stod(*line));
        if (static_cast<int>(ms.size()) == o.runs + 1) {
            break;
        }
    }
    if (static_cast<int>(ms.size()) != o.runs + 1 || client.waitForExit(10s) != 0) {
        throw std::runtime_error("pyserial's client did not run all its commands");
    }
    ms.erase(ms.begin());
    return ms;
}

std::string cell(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void row(const char* what, const std::vector<double>& ms, double floor, const std::string& target,
         const char* verdict) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", what, cell("%.2f ms", median(ms)).c_str(),
                cell("%.2f ms", worst(ms)).c_str(), cell("%.4f", median(ms) / floor).c_str(),
                target.c_str(), verdict);
}

}  // namespace

int run(int argc, char** argv) {
    const RunOptions o = parseRunOptions(argc, argv, "comdireta-network-bench");
    const std::string loadBefore = loadAverage();
    std::vector<double> sendNet, sendDirect, bareNet, bareDirect, pyserial;
    {
        Printer printer(o.workMs);
        sendNet = bySend(printer.server().url(Ser2Net::Mode::Rfc2217), o);
    }
    {
        Printer printer(o.workMs);
        sendDirect = bySend(printer.device(), o);
    }
    {
        Printer printer(o.workMs);
        bareNet = byBareClientThroughSer2Net(printer, o);
    }
    {
        Printer printer(o.workMs);
        BareClient bare(printer.device());
        bareDirect = byBareClient(bare, o);
    }
    {
        Printer printer(o.workMs);
        pyserial = byPyserial(printer, o);
    }
    const std::string loadAfter = loadAverage();

    const double floor = median(bareNet);
    const double ours = median(sendNet);
    std::printf(
        "comdireta-network-bench: %d commands a series (one more, the first, left out); `*15` at "
        "9600 8N2, printer working time %d ms; ser2net %s\n"
        "load average (1, 5, 15 min): %s before, %s after\n\n",
        o.runs, o.workMs, "9600n82, RFC 2217 port", loadBefore.c_str(), loadAfter.c_str());
    std::puts("| series | median | worst | / bare client through ser2net | target | verdict |");
    std::puts("|---|---:|---:|---:|---|---|");
    row("comdireta-send through ser2net (rfc2217://)", sendNet, floor, "<= 1.02 median",
        ours <= 1.02 * floor ? "met" : "MISSED");
    row("bare client through ser2net (the floor)", bareNet, floor, "", "");
    row("pyserial's RFC 2217 client through ser2net", pyserial, floor, "comdireta-send ahead",
        ours < median(pyserial) ? "met" : "MISSED");
    row("comdireta-send on the pty directly", sendDirect, floor, "", "");
    row("bare client on the pty directly", bareDirect, floor, "", "");
    std::printf(
        "\nser2net's own cost, bare client through it less bare client direct: %.2f ms a command "
        "(median); comdireta-send's: %.2f ms.\n"
        "Time per command: comdireta-send's \"ms\" (SendCommand's call to its return); the bare "
        "client's: steady clock around its send(); pyserial's: perf_counter from the frame's "
        "write to our ACK written.\n",
        floor - median(bareDirect), ours - median(sendDirect));
    return 0;
}

}  // namespace comdireta::bench

int main(int argc, char** argv) {
    try {
        return comdireta::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-network-bench: %s\n", e.what());
        return 1;
    }
}
