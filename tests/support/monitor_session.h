// comdireta-monitor run as a process between comdireta-sim and a scripted
// point-of-sale program, for the tests that run it on Linux and under Wine:
// the program's end (App), the sim with the monitor in front of it
// (MonitorRun), and the scenarios of printer faults that every way of placing
// the program's side must trace alike, record for record.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame.h"
#include "frame_reader.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/json_text.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"
#include "trace_format.h"

namespace comdireta::test {

using namespace std::chrono_literals;

inline const trace::Parties kMonitorParties{"app", "printer", "monitor"};
inline const trace::Parties kSimParties{"tool", "sim", "sim"};

// A monitor record's "fields", parsed; null when it has none.
inline nlohmann::json fieldsOf(const std::string& line) {
    const auto parsed = trace::parseLine(line, kMonitorParties);
    if (!parsed || parsed->record.fields.empty()) {
        return nlohmann::json();
    }
    return parseJson(parsed->record.fields);
}

// The point-of-sale program's end: it opens the monitor's pseudo-terminal as
// a serial port and answers replies the way the protocol asks.
class App {
public:
    // A device end that the test holds open already (a pty's master): the
    // program's line without an open of its own; not closed here.
    explicit App(int fd) : fd_(fd), owned_(false) {}

    explicit App(const std::string& path, bool exclusive = false) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("open " + path + ": " + std::strerror(errno));
        }
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CSTOPB | CLOCAL | CREAD;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(fd_, TCSANOW, &t);
        if (exclusive) {
            ioctl(fd_, TIOCEXCL);
        }
    }
    ~App() { close(); }
    void close() {
        if (fd_ >= 0 && owned_) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    int fd() const { return fd_; }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        sent += bytes;
    }

    // The next token from the printer, or nullopt by the deadline.
    std::optional<Token> next(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return std::nullopt;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            if (p.revents & POLLHUP) {
                hungUp = true;
                return std::nullopt;
            }
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                hungUp = true;
                return std::nullopt;
            }
            received.append(buffer, static_cast<std::size_t>(n));
            for (auto& token :
                 reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
                pending_.push_back(std::move(token));
            }
        }
        Token token = pending_.front();
        pending_.erase(pending_.begin());
        return token;
    }

    // What the printer was told to do with the next command: reply (or
    // refuse it), only answer it, or keep silent. The program stops there,
    // so nothing waits for a time-out.
    enum class Ends { Reply, Answer, Nothing };

    // One command as a careful program runs it: the printer's answer, then
    // every frame answered (status frames too), NAK for a bad checksum at
    // most three times, until the reply, a NAK or what `ends` says.
    void command(const std::string& text, Ends ends = Ends::Reply) {
        send(buildFrame(text));
        if (ends == Ends::Nothing) {
            return;
        }
        int naks = 0;
        while (const auto token = next(10s)) {
            if (token->type == Token::Type::Nak ||
                (token->type == Token::Type::Ack && ends == Ends::Answer)) {
                return;
            }
            if (token->type != Token::Type::Frame) {
                continue;
            }
            if (checksumMatches(token->bytes)) {
                send(std::string(1, ACK));
                if (statusSign(token->bytes) != '!') {
                    return;
                }
            } else if (naks++ < 3) {
                send(std::string(1, NAK));
            } else {
                return;
            }
        }
        ADD_FAILURE() << "the printer never ended " << text;
    }

    // Reads what has come, without waiting longer than `wait`, and forgets
    // it as a program forgets what is left of an exchange it gave up.
    void discard(std::chrono::milliseconds wait) {
        next(wait);
        pending_.clear();
    }

    std::string sent;
    std::string received;
    bool hungUp = false;

private:
    int fd_ = -1;
    bool owned_ = true;
    FrameReader reader_;
    std::vector<Token> pending_;
};

inline std::string lastWord(const std::string& line) {
    return line.substr(line.rfind(' ') + 1);
}

// The program's side that the monitor announced: the banner's last word, or
// with --json the "app_side" of the record that stands for it.
inline std::string appSide(ChildProcess& monitor) {
    const auto line = monitor.waitForLine("application side on ");
    if (!line) {
        return {};
    }
    if (line->starts_with('{')) {
        return fieldsOf(*line).value("app_side", "");
    }
    return lastWord(*line);
}

// Every line the program wrote to standard output, to its end.
inline const std::vector<std::string>& allLines(ChildProcess& process) {
    process.waitForLine("\n", 10s);  // no line holds one: reads to the end
    return process.lines();
}

// The bytes the sim's log says crossed the line one way.
inline std::string bytesInSimLog(const std::vector<std::string>& lines,
                                 trace::Direction direction) {
    std::string out;
    for (const std::string& line : lines) {
        const auto parsed = trace::parseLine(line, kSimParties);
        if (!parsed || parsed->record.direction != direction) {
            continue;
        }
        const auto& r = parsed->record;
        if (r.kind == "ack") {
            out += ACK;
        } else if (r.kind == "nak") {
            out += NAK;
        } else if (r.bytes) {
            out += *r.bytes;
        }
    }
    return out;
}

// comdireta-sim as the printer and the monitor in front of it, for one test
// or for each of several runs within one.
class MonitorRun {
public:
    MonitorRun(std::string sim, std::vector<std::string> monitor)
        : simProgram(std::move(sim)), monitorProgram(std::move(monitor)) {}

    void start(std::vector<std::string> simArgs, std::vector<std::string> monitorArgs) {
        simArgs.insert(simArgs.begin(), simProgram);
        sim = std::make_unique<ChildProcess>(simArgs);
        const auto printer = sim->waitForLine("comdireta-sim: printer on ");
        ASSERT_TRUE(printer);
        printerPath = lastWord(*printer);
        if (through) {
            server.emplace(printerPath);
            printerPath = server->url(*through);
        }
        monitorArgs.insert(monitorArgs.begin(), monitorProgram.begin(), monitorProgram.end());
        if (std::find(monitorArgs.begin(), monitorArgs.end(), "--device") == monitorArgs.end()) {
            monitorArgs.insert(monitorArgs.end(),
                               {"--device", printerName ? printerName(printerPath) : printerPath});
        }
        monitor = std::make_unique<ChildProcess>(monitorArgs);
        appPath = appSide(*monitor);
        ASSERT_FALSE(appPath.empty());
    }

    // Until the sim has read every byte the program sent and the program has
    // every byte the sim's log says it sent: the exchange is over on the line.
    void settle(App& app) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            sim->takeLines();
            monitor->takeLines();  // its standard output must not fill up meanwhile
            if (bytesInSimLog(sim->lines(), trace::Direction::ToPrinter) == app.sent &&
                bytesInSimLog(sim->lines(), trace::Direction::ToHost) == app.received) {
                app.discard(0ms);
                return;
            }
            app.discard(10ms);
        }
        ADD_FAILURE() << "the line never settled: the program sent " << hex(app.sent)
                      << ", received " << hex(app.received);
    }

    // Waits for the monitor's next line of this kind and gives its fields.
    nlohmann::json next(const std::string& kind, std::chrono::milliseconds timeout = 5s) {
        const auto line = monitor->waitForLine("\"kind\":\"" + kind + "\"", timeout);
        return line ? fieldsOf(*line) : nlohmann::json();
    }

    // The next exchange of a command, passing over printer frames that no
    // command asked for (they have summaries of their own).
    nlohmann::json nextExchange(std::chrono::milliseconds timeout = 5s) {
        for (;;) {
            nlohmann::json fields = next("exchange", timeout);
            if (!fields.is_object() || fields.contains("command")) {
                return fields;
            }
        }
    }

    std::string simProgram;
    // The monitor's command line before its arguments: its path, or Wine's
    // and the .exe's.
    std::vector<std::string> monitorProgram;
    // The name the monitor is given for the sim's device (its path unless
    // set: a Windows port that leads to it, say).
    std::function<std::string(const std::string&)> printerName;
    // When set, the monitor reaches the printer through ser2net in that mode.
    std::optional<Ser2Net::Mode> through;
    std::optional<Ser2Net> server;
    std::unique_ptr<ChildProcess> sim;
    std::unique_ptr<ChildProcess> monitor;
    std::string printerPath;
    std::string appPath;
};

// One step of a scenario: the sim's fault for the next command, the command
// as the program runs it, and the exchange's result that the trace says.
struct Step {
    const char* fault;
    App::Ends ends;
    const char* result;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// The sim's work time (--work-ms) for the scenarios below. Their traces are
// compared record for record, so the program must answer the "status frame"
// scenario's status frame before the reply after it has ended: with 20 ms
// the test process, held up on a loaded machine, sometimes did not.
inline constexpr const char* kScenarioWorkMs = "100";

// The scenarios every way of running the monitor must trace alike.
inline const std::vector<Scenario>& faultScenarios() {
    using enum App::Ends;
    static const std::vector<Scenario> scenarios = {
        {"plain exchange", {{"none", Reply, "+0000"}}},
        // The printer NAKs; the program sends the command again.
        {"nak and resend", {{"nak", Reply, "nak"}, {"none", Reply, "+0000"}}},
        {"bad checksum", {{"corrupt", Reply, "+0000"}}},
        // Ended by the next command.
        {"no reply", {{"ack-only", Answer, "no-reply"}}},
        {"status frame", {{"status-mid", Reply, "+0000"}}},
        {"noise", {{"noise", Reply, "+0000"}}},
        {"split reply", {{"split:1,4", Reply, "+0000"}}},
        {"two frames in one read", {{"one-write", Reply, "+0000"}}},
    };
    return scenarios;
}

// Each step's result, in order.
inline std::vector<std::string> expectedResults(const std::vector<Scenario>& scenarios) {
    std::vector<std::string> results;
    for (const Scenario& scenario : scenarios) {
        for (const Step& step : scenario.steps) {
            results.push_back(step.result);
        }
    }
    return results;
}
// A record as two runs of one scenario must both have it: its times (the
// record's, and the figures and notes of exchanges and summaries, which are
// made of times) left out. What only a pty can tell (the program's opens
// and settings) and the notes that name the devices are not the line's.
inline std::optional<std::string> comparableRecord(const std::string& line) {
    nlohmann::json j = parseJsonOrDiscarded(line);
    if (!j.is_object()) {
        return line;
    }
    const std::string kind = j.value("kind", "");
    if (kind == "note" || kind == "open" || kind == "close" || kind == "settings") {
        return std::nullopt;
    }
    j.erase("time");
    if (kind == "exchange" || kind == "summary") {
        j.erase("note");
    }
    if (j["fields"].is_object()) {
        nlohmann::json kept = nlohmann::json::object();
        for (const auto& [key, value] : j["fields"].items()) {
            if (!key.ends_with("_ms")) {
                kept[key] = value;
            }
        }
        j["fields"] = kept;
    }
    return j.dump();
}

// The failures the running test has had so far: a run among several in one
// test judges its own steps by those it adds.
inline int failuresSoFar() {
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result.total_part_count(); ++i) {
        failures += result.GetTestPartResult(i).failed() ? 1 : 0;
    }
    return failures;
}

// Runs every scenario, in order, with `app` on the program's side of the
// monitor that `run` started (with --json); then ends the monitor with
// `signal` (SIGTERM; under Wine SIGINT, its Ctrl-C), expecting status 0. The
// trace's comparable records, and each exchange's result in `results`.
inline std::vector<std::string> runScenarios(MonitorRun& run, App& app,
                                             const std::vector<Scenario>& scenarios,
                                             std::vector<std::string>& results, int signal = 15) {
    const int failedBefore = failuresSoFar();
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        for (const Step& step : scenario.steps) {
            run.sim->writeLine(std::string("fault ") + step.fault);
            EXPECT_TRUE(run.sim->waitForLine("request \"fault"));
            app.command("*15", step.ends);
            run.settle(app);
            // A line that lost its way fails every later step the same.
            if (failuresSoFar() > failedBefore) {
                return {};
            }
        }
    }
    EXPECT_EQ(run.monitor->terminate(std::chrono::seconds(10), signal), 0);
    std::vector<std::string> records;
    for (const std::string& l : allLines(*run.monitor)) {
        if (auto r = comparableRecord(l)) {
            records.push_back(*r);
        }
        const auto parsed = trace::parseLine(l, kMonitorParties);
        if (parsed && parsed->record.kind == "exchange" && parsed->record.bytes) {
            results.push_back(parseJson(parsed->record.fields).value("result", ""));
        }
    }
    return records;
}

// Where the program's line is: the monitor's own pseudo-terminal, or a
// device given to it: a pty the test holds the other end of, bare or behind
// ser2net.
enum class AppLine { MadePty, GivenPty, GivenRaw, GivenRfc2217 };

inline const char* appLineName(AppLine line) {
    switch (line) {
        case AppLine::MadePty:
            return "the monitor's pty";
        case AppLine::GivenPty:
            return "a given pty";
        case AppLine::GivenRaw:
            return "a given socket:// to ser2net";
        case AppLine::GivenRfc2217:
            return "a given rfc2217:// to ser2net";
    }
    return "";
}

// Runs every scenario, in order, through one monitor (the program at
// `monitor`, the printer `sim`) whose program side is `line`; the trace's
// comparable records and each exchange's result.
inline std::vector<std::string> traceThrough(AppLine line, const std::string& sim,
                                             const std::string& monitor,
                                             const std::vector<Scenario>& scenarios,
                                             std::vector<std::string>& results) {
    PtyPeer appEnd;
    std::optional<Ser2Net> server;
    std::vector<std::string> monitorArgs{"--json", "--answer-timeout-ms", "3600000",
                                         "--work-timeout-ms", "3600000"};
    if (line == AppLine::GivenPty) {
        monitorArgs.insert(monitorArgs.end(), {"--app-device", appEnd.path()});
    } else if (line != AppLine::MadePty) {
        server.emplace(appEnd.path(), "9600n82");
        monitorArgs.insert(
            monitorArgs.end(),
            {"--app-device",
             server->url(line == AppLine::GivenRaw ? Ser2Net::Mode::Raw : Ser2Net::Mode::Rfc2217)});
    }
    MonitorRun run(sim, {monitor});
    run.start({"--work-ms", kScenarioWorkMs}, monitorArgs);
    if (run.appPath.empty()) {
        return {};
    }
    std::unique_ptr<App> app;
    if (line == AppLine::MadePty) {
        app = std::make_unique<App>(run.appPath);
        EXPECT_TRUE(run.monitor->waitForLine("\"kind\":\"open\""));
    } else {
        app = std::make_unique<App>(appEnd.masterFd());
    }
    return runScenarios(run, *app, scenarios, results);
}

// The two devices of a relay given as devices: the links the test points
// at its ptys (the printer's, the program's), the names the monitor is given
// for them (the links themselves, or Windows ports that lead to them), the
// monitor's command line before its arguments, and the signal that ends it.
struct DeviceLinks {
    std::array<std::filesystem::path, 2> links;
    std::array<std::string, 2> names;
    std::vector<std::string> program;
    int stopSignal = 15;
};

// Either device lost, the program's given one or the printer's: its hangup
// record with the direction it carries; then without --reconnect the end
// (status 2) with the exit summary, with it the other side is kept, what it
// sends meanwhile is dropped and traced, and the lost device is tried again
// behind its name and relayed once it is back.
inline void expectEitherDeviceLostHandled(const DeviceLinks& lines) {
    enum Side { Printer, Program };
    struct Case {
        Side lost;
        bool reconnect;
    };
    const Case cases[] = {{Program, false}, {Printer, false}, {Program, true}, {Printer, true}};
    const trace::Direction carries[2] = {trace::Direction::ToHost, trace::Direction::ToPrinter};
    const std::string k15 = buildFrame("*15");
    const std::string k01 = buildFrame("*01");
    const std::string kReply = buildFrame("*15+0000");
    const std::string kAck(1, ACK);
    const std::string kNak(1, NAK);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lost == Printer ? "printer" : "program") +
                     (c.reconnect ? " --reconnect" : ""));
        std::unique_ptr<PtyPeer> peers[2] = {std::make_unique<PtyPeer>(),
                                             std::make_unique<PtyPeer>()};
        for (int i = 0; i < 2; ++i) {
            std::filesystem::remove(lines.links[i]);
            std::filesystem::create_symlink(peers[i]->path(), lines.links[i]);
        }
        std::vector<std::string> args = lines.program;
        args.insert(args.end(),
                    {"--device", lines.names[0], "--app-device", lines.names[1], "--json"});
        if (c.reconnect) {
            args.push_back("--reconnect");
        }
        ChildProcess monitor(args);
        ASSERT_EQ(appSide(monitor), lines.names[1]);
        // Said once, at the start: what this side cannot tell.
        ASSERT_TRUE(
            monitor.waitForLine("the program's opens and closes and the speed it sets are "
                                "not seen there"));
        peers[Program]->write(k15);
        EXPECT_EQ(peers[Printer]->read(k15.size()), k15);
        peers[Printer]->write(kAck);
        EXPECT_EQ(peers[Program]->read(1), kAck);

        peers[c.lost]->hangUp();
        const auto hangup = monitor.waitForLine("\"kind\":\"hangup\"", 10s);
        ASSERT_TRUE(hangup);
        EXPECT_EQ(trace::parseLine(*hangup, kMonitorParties)->record.direction, carries[c.lost]);
        const Side kept = c.lost == Printer ? Program : Printer;
        if (!c.reconnect) {
            EXPECT_EQ(monitor.waitForExit(10s), 2);
            const std::vector<std::string>& out = allLines(monitor);
            EXPECT_EQ(std::count_if(out.begin(), out.end(),
                                    [](const std::string& l) {
                                        return l.find("\"kind\":\"summary\"") != std::string::npos;
                                    }),
                      4);
            continue;
        }
        // The kept side goes on being read; its bytes have nowhere to go.
        const std::string meanwhile = kept == Printer ? kReply : k15;
        peers[kept]->write(meanwhile);
        const auto dropped = monitor.waitForLine("\"kind\":\"dropped\"");
        ASSERT_TRUE(dropped);
        EXPECT_EQ(trace::parseLine(*dropped, kMonitorParties)->record.bytes, meanwhile);
        EXPECT_NE(dropped->find("device is away"), std::string::npos) << *dropped;

        peers[c.lost] = std::make_unique<PtyPeer>();
        std::filesystem::remove(lines.links[c.lost]);
        std::filesystem::create_symlink(peers[c.lost]->path(), lines.links[c.lost]);
        ASSERT_TRUE(monitor.waitForLine(" is back", 10s));
        peers[Program]->write(k01);
        EXPECT_EQ(peers[Printer]->read(k01.size()), k01);
        peers[Printer]->write(kNak);
        EXPECT_EQ(peers[Program]->read(1), kNak);
        EXPECT_EQ(monitor.terminate(10s, lines.stopSignal), 0);
    }
}

// `total` bytes that are no frame (two megabytes: escaped four times their
// size in the trace, which so outgrows standard output's queue), written by
// the printer and read by the program (its line's end `app`) through the
// monitor.
inline void floodThrough(PtyPeer& printer, int app, std::size_t total = 2u << 20) {
    const std::string chunk(4096, '\x80');
    std::size_t written = 0;
    std::size_t passed = 0;
    while (passed < total) {
        pollfd p[2] = {{printer.masterFd(), static_cast<short>(written < total ? POLLOUT : 0), 0},
                       {app, POLLIN, 0}};
        ASSERT_GT(::poll(p, 2, 10000), 0) << "the flood stopped after " << passed << " bytes";
        if (p[0].revents & POLLOUT) {
            const ssize_t n = ::write(printer.masterFd(), chunk.data(), chunk.size());
            written += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        }
        if (p[1].revents & POLLIN) {
            char buffer[65536];
            const ssize_t n = ::read(app, buffer, sizeof buffer);
            passed += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        }
    }
}

}  // namespace comdireta::test
