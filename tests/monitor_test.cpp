// comdireta-monitor: the exchange tracker fed directly, then the program run
// as a process between comdireta-sim and a scripted point-of-sale program on
// the monitor's pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "af_com_port.h"
#include "exchange.h"
#include "exchange_tracker.h"
#include "form_logic.h"
#include "exit_summary.h"
#include "frame.h"
#include "frame_reader.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"
#include "trace_format.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using monitor::Clock;
using test::ChildProcess;
using test::hex;
using test::Ser2Net;
using Json = nlohmann::json;

const trace::Parties kMonitor{"app", "printer", "monitor"};
const trace::Parties kSim{"tool", "sim", "sim"};
const std::string kAck(1, ACK);
const std::string kNak(1, NAK);

Json fieldsOf(const std::string& line) {
    const auto parsed = trace::parseLine(line, kMonitor);
    if (!parsed || parsed->record.fields.empty()) {
        return Json();
    }
    return Json::parse(parsed->record.fields);
}

// ---------------------------------------------------------------------------
// The tracker, fed directly

struct Read {
    trace::Direction direction;
    int atMs;
    std::string bytes;
};

struct TrackerCase {
    const char* name;
    std::vector<Read> reads;
    const char* result;
    std::vector<std::string> flags;
};

void PrintTo(const TrackerCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto A = trace::Direction::ToPrinter;  // app>printer
constexpr auto P = trace::Direction::ToHost;     // printer>app

class TrackerTable : public testing::TestWithParam<TrackerCase> {};

TEST_P(TrackerTable, SumsUpTheExchange) {
    const TrackerCase& c = GetParam();
    monitor::ExchangeTracker tracker({200ms, 1000ms, 500ms});
    const Clock::time_point t0{};
    for (const Read& r : c.reads) {
        tracker.feed(r.direction, t0 + std::chrono::milliseconds(r.atMs), r.bytes);
    }
    tracker.tick(t0 + 10s);
    std::vector<Json> exchanges;
    for (const auto& r : tracker.take()) {
        if (r.record.kind == "exchange" && r.record.bytes) {
            exchanges.push_back(Json::parse(r.record.fields));
        }
    }
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0]["result"], c.result);
    EXPECT_EQ(exchanges[0]["flags"].get<std::vector<std::string>>(), c.flags);
}

const std::string k15 = buildFrame("*15");
const std::string kReply = buildFrame("*15+0000");
const std::string kBadReply = kReply.substr(0, kReply.size() - 1) + '\x7f';

INSTANTIATE_TEST_SUITE_P(
    Exchanges, TrackerTable,
    testing::Values(
        TrackerCase{
            "plain", {{A, 0, k15}, {P, 2, kAck}, {P, 52, kReply}, {A, 53, kAck}}, "+0000", {}},
        TrackerCase{"reply_in_pieces",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 52, kReply.substr(0, 3)},
                     {P, 80, kReply.substr(3)},
                     {A, 81, kAck}},
                    "+0000",
                    {}},
        TrackerCase{"printer_nak", {{A, 0, k15}, {P, 2, kNak}}, "nak", {}},
        TrackerCase{"naked_then_good",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 52, kBadReply},
                     {A, 53, kNak},
                     {P, 60, kReply},
                     {A, 61, kAck}},
                    "+0000",
                    {"reply-naked"}},
        TrackerCase{"ack_and_reply_together",
                    {{A, 0, k15}, {P, 2, kAck + kReply}, {A, 3, kAck}},
                    "+0000",
                    {"frames-together"}},
        TrackerCase{"silent", {{A, 0, k15}}, "no-answer", {"no-answer"}},
        TrackerCase{"ack_only", {{A, 0, k15}, {P, 2, kAck}}, "no-reply", {"no-reply"}},
        TrackerCase{"app_never_answers",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, kReply}},
                    "+0000",
                    {"no-answer"}},
        TrackerCase{"error_code",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, buildFrame("*15-0010")}, {A, 53, kAck}},
                    "-0010",
                    {}},
        TrackerCase{"status_frame_before_the_reply",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 10, buildFrame("*15!0000|00000000")},
                     {A, 11, kAck},
                     {P, 52, kReply},
                     {A, 53, kAck}},
                    "+0000",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tracker, ResendAfterNakAndReplyWithoutCommandAreFlagged) {
    monitor::ExchangeTracker tracker({200ms, 1000ms, 500ms});
    const Clock::time_point t0{};
    tracker.feed(A, t0, k15);
    tracker.feed(P, t0 + 1ms, kNak);
    tracker.feed(A, t0 + 5ms, k15);
    tracker.feed(P, t0 + 6ms, kAck);
    tracker.feed(P, t0 + 56ms, kReply);
    tracker.feed(A, t0 + 57ms, kAck);
    tracker.feed(P, t0 + 100ms, kReply);  // nobody asked
    tracker.feed(A, t0 + 101ms, kAck);
    std::vector<Json> exchanges;
    for (const auto& r : tracker.take()) {
        if (r.record.kind == "exchange") {
            exchanges.push_back(Json::parse(r.record.fields));
        }
    }
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0]["result"], "nak");
    EXPECT_EQ(exchanges[1]["flags"], Json({"resent-after-nak"}));
    EXPECT_NEAR(exchanges[1]["work_ms"].get<double>(), 50.0, 0.01);
    EXPECT_EQ(exchanges[2]["flags"], Json({"reply-without-command"}));
    const auto& stats = tracker.stats();
    EXPECT_EQ(stats.exchanges, 2);
    EXPECT_EQ(stats.naksFromPrinter, 1);
    EXPECT_EQ(monitor::percentile(stats.workTimes, 0.95), 50ms);
}

// ---------------------------------------------------------------------------
// The program, between comdireta-sim and a scripted point-of-sale program

// The point-of-sale program's end: it opens the monitor's pseudo-terminal as
// a serial port and answers replies the way the protocol asks.
class App {
public:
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
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd() const { return fd_; }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        sent += bytes;
    }

    // The next token from the printer, or nullopt by the deadline.
    std::optional<trace::Token> next(std::chrono::milliseconds timeout) {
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
        trace::Token token = pending_.front();
        pending_.erase(pending_.begin());
        return token;
    }

    // One command as a careful program runs it: the printer's answer, then
    // every frame answered (status frames too), NAK for a bad checksum at
    // most three times, until the reply or a quiet spell.
    void command(const std::string& text, std::chrono::milliseconds quiet = 400ms) {
        send(buildFrame(text));
        int naks = 0;
        while (const auto token = next(quiet)) {
            if (token->type != trace::Token::Type::Frame) {
                if (token->type == trace::Token::Type::Nak) {
                    return;
                }
                continue;
            }
            if (checksumMatches(token->bytes)) {
                send(kAck);
                if (statusSign(token->bytes) != '!') {
                    return;
                }
            } else if (naks++ < 3) {
                send(kNak);
            } else {
                return;
            }
        }
    }

    std::string sent;
    std::string received;
    bool hungUp = false;

private:
    int fd_ = -1;
    trace::FrameReader reader_;
    std::vector<trace::Token> pending_;
};

std::optional<long> statusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return std::nullopt;
}

std::string lastWord(const std::string& line) {
    return line.substr(line.rfind(' ') + 1);
}

// The bytes the sim's log says crossed the line one way.
std::string bytesInSimLog(const std::vector<std::string>& lines, trace::Direction direction) {
    std::string out;
    for (const std::string& line : lines) {
        const auto parsed = trace::parseLine(line, kSim);
        if (!parsed || parsed->record.direction != direction) {
            continue;
        }
        const auto& r = parsed->record;
        if (r.kind == "ack") {
            out += kAck;
        } else if (r.kind == "nak") {
            out += kNak;
        } else if (r.bytes) {
            out += *r.bytes;
        }
    }
    return out;
}

class Monitor : public testing::Test {
protected:
    void start(std::vector<std::string> simArgs, std::vector<std::string> monitorArgs) {
        simArgs.insert(simArgs.begin(), COMDIRETA_SIM_PATH);
        sim = std::make_unique<ChildProcess>(simArgs);
        const auto printer = sim->waitForLine("comdireta-sim: printer on ");
        ASSERT_TRUE(printer);
        printerPath = lastWord(*printer);
        if (through) {
            server.emplace(printerPath);
            printerPath = server->url(*through);
        }
        monitorArgs.insert(monitorArgs.begin(), COMDIRETA_MONITOR_PATH);
        if (std::find(monitorArgs.begin(), monitorArgs.end(), "--device") == monitorArgs.end()) {
            monitorArgs.insert(monitorArgs.end(), {"--device", printerPath});
        }
        monitor = std::make_unique<ChildProcess>(monitorArgs);
        const auto app = monitor->waitForLine("comdireta-monitor: application side on ");
        ASSERT_TRUE(app);
        appPath = lastWord(*app);
    }

    // Waits for the monitor's next line of this kind and gives its fields.
    Json next(const std::string& kind, std::chrono::milliseconds timeout = 5s) {
        const auto line = monitor->waitForLine("\"kind\":\"" + kind + "\"", timeout);
        return line ? fieldsOf(*line) : Json();
    }

    // The next exchange of a command, passing over printer frames that no
    // command asked for (they have summaries of their own).
    Json nextExchange(std::chrono::milliseconds timeout = 5s) {
        for (;;) {
            Json fields = next("exchange", timeout);
            if (!fields.is_object() || fields.contains("command")) {
                return fields;
            }
        }
    }

    // When set, the monitor reaches the printer through ser2net in that mode.
    std::optional<Ser2Net::Mode> through;
    std::optional<Ser2Net> server;
    std::unique_ptr<ChildProcess> sim;
    std::unique_ptr<ChildProcess> monitor;
    std::string printerPath;
    std::string appPath;
};

// The printer on its pty, and behind ser2net both ways.
class MonitorOnEachLine : public Monitor,
                          public testing::WithParamInterface<std::optional<Ser2Net::Mode>> {
protected:
    void SetUp() override { through = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Lines, MonitorOnEachLine,
                         testing::Values(std::nullopt, Ser2Net::Mode::Raw, Ser2Net::Mode::Rfc2217),
                         [](const auto& info) {
                             return !info.param                         ? std::string("Pty")
                                    : *info.param == Ser2Net::Mode::Raw ? std::string("Socket")
                                                                        : std::string("Rfc2217");
                         });

struct FaultCase {
    const char* fault;
    const char* result;
    std::vector<std::string> flags;
};

// One session: a command under each fault in turn, then the exit summary.
TEST_P(MonitorOnEachLine, PassesEveryByteUnchangedAndSumsUpEachExchange) {
    const std::vector<FaultCase> cases = {
        {"none", "+0000", {}},
        {"nak", "nak", {}},
        // The same command right after the printer's NAK counts as sent again.
        {"corrupt", "+0000", {"resent-after-nak", "reply-naked"}},
        {"split:1,4", "+0000", {}},
        {"noise", "+0000", {}},
        {"one-write", "+0000", {"frames-together"}},
        {"error:0042", "-0042", {}},
        {"status-mid", "+0000", {}},
        // The program gives up after three NAKs and leaves the fourth unanswered.
        {"etx-inside", "bad-reply", {"reply-naked", "no-answer"}},
        {"silent", "no-answer", {"no-answer"}},
        {"ack-only", "no-reply", {"no-reply"}},
    };
    start({"--work-ms", "20", "--answer-timeout-ms", "300"},
          {"--json", "--answer-timeout-ms", "300", "--work-timeout-ms", "300"});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        sim->writeLine(std::string("fault ") + c.fault);
        ASSERT_TRUE(sim->waitForLine("request \"fault"));
        app.command("*15");
        const Json fields = nextExchange();
        ASSERT_TRUE(fields.is_object());
        EXPECT_EQ(fields["command"], "*15");
        EXPECT_EQ(fields["result"], c.result);
        std::vector<std::string> flags = fields["flags"].get<std::vector<std::string>>();
        // ser2net holds bytes a couple of character times: the ACK, the
        // status frame and the reply right behind them may come in one read.
        const bool merged = through && std::string(c.fault) == "status-mid";
        if (merged) {
            std::erase(flags, "frames-together");
        }
        EXPECT_EQ(flags, c.flags);
        if (std::string(c.result) == "+0000") {
            EXPECT_EQ(fields["answer"], "ack");
            // ACK and reply in one write: no working time between them.
            // Otherwise the printer worked between them; how long the
            // monitor saw depends on when it was scheduled to read the
            // ACK, so only that it saw some is asserted.
            if (std::string(c.fault) == "one-write" || merged) {
                EXPECT_GE(fields["work_ms"].get<double>(), 0.0);
            } else {
                EXPECT_GT(fields["work_ms"].get<double>(), 0.0);
            }
            EXPECT_EQ(fields["app_answer"], "ack");
        }
    }
    // Every byte each end sent arrived at the other, as it was sent: the
    // sim's own log against the program's bytes. The sim logs what it reads,
    // so wait until it has read the program's last byte.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::string simGot;
    while (std::chrono::steady_clock::now() < deadline) {
        simGot = bytesInSimLog(sim->lines(), trace::Direction::ToPrinter);
        if (simGot.size() >= app.sent.size()) {
            break;
        }
        sim->waitForLine("tool>sim", 200ms);
    }
    EXPECT_EQ(hex(simGot), hex(app.sent));
    EXPECT_EQ(hex(bytesInSimLog(sim->lines(), trace::Direction::ToHost)), hex(app.received));

    ASSERT_EQ(monitor->terminate(), 0);
    const Json byResult = next("summary")["by_result"];
    EXPECT_EQ(byResult, Json({{"+0000", 6},
                              {"-0042", 1},
                              {"bad-reply", 1},
                              {"nak", 1},
                              {"no-answer", 1},
                              {"no-reply", 1}}));
    const Json naks = next("summary");
    EXPECT_EQ(naks["naks_to_app"], 1);
    EXPECT_EQ(naks["naks_to_printer"], 1 + 3);  // corrupt once, etx-inside three times
    const Json bad = next("summary");
    EXPECT_EQ(bad["bad_to_app"], 1 + 4);
    EXPECT_EQ(bad["bad_to_printer"], 0);
    const Json work = next("summary");
    EXPECT_EQ(work["replies"], 8);
    EXPECT_LE(work["work_min_ms"].get<double>(), work["work_median_ms"].get<double>());
    EXPECT_LE(work["work_p95_ms"].get<double>(), work["work_max_ms"].get<double>());
}

TEST_F(Monitor, TheProgramMayCloseAndReopenItsSide) {
    // Unpaced: the frame sent while nobody listens comes in one read.
    start({"--work-ms", "10", "--no-pace"}, {"--json"});
    {
        App app(appPath, true);  // leaves TIOCEXCL behind
        ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
        app.command("*15");
        EXPECT_EQ(nextExchange()["result"], "+0000");
    }
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"close\""));
    // What the printer sends while nobody listens is dropped, not kept for
    // the next program.
    sim->writeLine("send *34!0000|00000000");
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"dropped\""));
    // The exclusive flag was cleared: a program that is not root would get
    // EBUSY otherwise; root passes it anyway, so look at the flag.
    App again(appPath);
    int locked = -1;
    ASSERT_EQ(ioctl(again.fd(), TIOCGEXCL, &locked), 0);
    EXPECT_EQ(locked, 0);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    again.command("*01");
    EXPECT_EQ(nextExchange()["result"], "+0000");
    EXPECT_EQ(again.received.find("*34!"), std::string::npos) << hex(again.received);
}

TEST_F(Monitor, ABaudRateTheProgramSetsIsTraced) {
    start({}, {"--json"});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    termios t{};
    tcgetattr(app.fd(), &t);
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    tcsetattr(app.fd(), TCSANOW, &t);
    const auto line = monitor->waitForLine("the app set 4800 baud");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("stays at 9600 8N2"), std::string::npos);
}

TEST(MonitorSettings, FollowSettingsCopiesTheBaudRateToThePrinter) {
    test::PtyPeer printer;
    ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--follow-settings"});
    const auto line = monitor.waitForLine("application side on ");
    ASSERT_TRUE(line);
    App app(lastWord(*line));
    ASSERT_TRUE(monitor.waitForLine(" open "));
    termios t{};
    tcgetattr(app.fd(), &t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(app.fd(), TCSANOW, &t);
    ASSERT_TRUE(monitor.waitForLine("the app set 19200 baud; the printer's side follows"));
    termios p{};
    ASSERT_EQ(tcgetattr(printer.masterFd(), &p), 0);
    EXPECT_EQ(cfgetospeed(&p), static_cast<speed_t>(B19200));
}

TEST_F(Monitor, ThePrinterLostHangsUpTheProgramsSide) {
    start({}, {"--json"});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    sim->writeLine("hangup");
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"hangup\""));
    EXPECT_EQ(monitor->waitForExit(), 2);
    EXPECT_FALSE(app.next(2s));
    EXPECT_TRUE(app.hungUp);
}

TEST_F(Monitor, WithReconnectThePrinterComesBackBehindItsLink) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("monitor-test-" + std::to_string(getpid())))
            .string();
    start({"--reopen", "--link", link, "--work-ms", "10"},
          {"--json", "--reconnect", "--device", link});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    sim->writeLine("hangup");
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"hangup\""));
    ASSERT_TRUE(monitor->waitForLine("is back"));
    app.command("*15");
    EXPECT_EQ(nextExchange()["result"], "+0000");
    EXPECT_FALSE(app.hungUp);
}

// ---------------------------------------------------------------------------
// Replay: a session recorded through the monitor, played again by the sim

// What the window would show of one exchange, bytes in hex.
void collect(const ExchangeResult& r, std::vector<std::string>& lines) {
    for (const form::Effect& e : form::exchangeEffects(r)) {
        if (e.kind != form::Effect::Kind::AppendLine) {
            lines.push_back("M " + e.text + ' ' + hex(e.bytes));
        } else {
            lines.push_back((e.memo == form::Memo::Memo2 ? "C " : "R ") + hex(e.bytes));
        }
    }
}

const std::vector<std::string> kSession = {
    "*15",
    "*01",
    "*02|1|00000000000001|1,00|Un|T12,00%|teste",
    "*06|1|11,00",
    "*07|volte sempre!!!",
};

// Runs the session through the tool's exchange on a port at `path`: every
// result and every line the window would show.
std::vector<std::string> runSession(const std::string& path) {
    TAfComPort port;
    port.useDevice(path);
    PrinterLink link(port);
    std::vector<std::string> lines;
    for (const std::string& command : kSession) {
        const ExchangeResult r = link.SendCommand(command);
        collect(r, lines);
        lines.push_back(command + " -> " + r.code.value_or("(unset)"));
    }
    port.ClosePort();
    return lines;
}

TEST_F(Monitor, ASessionRecordedThroughItIsPlayedAgainByTheSim) {
    const auto log = std::filesystem::temp_directory_path() /
                     ("monitor-replay-" + std::to_string(getpid()) + ".log");
    start({"--work-ms", "30", "--fault-for", "*01=error:0042", "--fault-for", "*06=nak",
           "--fault-for", "*07=split"},
          {"--log", log.string()});
    const std::vector<std::string> recorded = runSession(appPath);
    ASSERT_EQ(monitor->terminate(), 0);
    sim.reset();

    // No faults now: whatever differs from the sim's usual answers comes
    // from the recording.
    ChildProcess replay({COMDIRETA_SIM_PATH, "--replay", log.string(), "--work-ms", "5"});
    const auto printer = replay.waitForLine("comdireta-sim: printer on ");
    ASSERT_TRUE(printer);
    EXPECT_EQ(runSession(lastWord(*printer)), recorded);
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "*01 -> 0042"), recorded.end());
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "*06|1|11,00 -> #21"), recorded.end());

    // A command the recording does not have: the usual answer, and a line.
    TAfComPort port;
    port.useDevice(lastWord(*printer));
    PrinterLink link(port);
    EXPECT_EQ(link.SendCommand("*34").code, "0000");
    EXPECT_TRUE(replay.waitForLine("\"*34\" is not in the recording"));
    std::filesystem::remove(log);
}

// ---------------------------------------------------------------------------
// A flood from either side

// Writes `total` bytes of a pattern into `in` while nothing reads `out`,
// until the writer is held back; then reads `out` to the end while writing
// the rest. Returns how much the writer got in while held back, and checks
// that every byte came out in order.
std::size_t flood(int in, int out, std::size_t total, pid_t monitor, long& peakKib) {
    auto pattern = [](std::size_t i) { return static_cast<char>((i * 7 + i / 251) & 0xFF); };
    std::size_t written = 0;
    std::size_t read = 0;
    char buffer[4096];
    auto writeSome = [&] {
        std::size_t n = std::min(sizeof buffer, total - written);
        for (std::size_t k = 0; k < n; ++k) {
            buffer[k] = pattern(written + k);
        }
        const ssize_t w = ::write(in, buffer, n);
        if (w > 0) {
            written += static_cast<std::size_t>(w);
        }
        return w > 0;
    };
    // Held back: the writer stops getting in, with nobody reading.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t heldAt = 0;
    for (;;) {
        pollfd p{in, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) {
            heldAt = written;
            break;  // 300 ms without room: back-pressure reached the writer
        }
        if (!writeSome() && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the writer was never held back";
            return written;
        }
        if (written == total) {
            ADD_FAILURE() << "all " << total << " bytes went in with nobody reading";
            return written;
        }
    }
    if (const auto kib = statusField(monitor, "VmRSS:")) {
        peakKib = std::max(peakKib, *kib);
    }
    while (read < total && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{in, static_cast<short>(written < total ? POLLOUT : 0), 0},
                       {out, POLLIN, 0}};
        ::poll(p, 2, 1000);
        if (p[0].revents & POLLOUT) {
            writeSome();
        }
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            for (ssize_t k = 0; k < n; ++k, ++read) {
                if (buffer[k] != pattern(read)) {
                    ADD_FAILURE() << "byte " << read << " changed";
                    return heldAt;
                }
            }
        }
    }
    EXPECT_EQ(read, total);
    return heldAt;
}

TEST(MonitorFlood, IsPassedOnWithBackPressureEitherWay) {
    test::PtyPeer printer;
    ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--quiet"});
    const auto line = monitor.waitForLine("application side on ");
    ASSERT_TRUE(line);
    App app(lastWord(*line));
    constexpr std::size_t kTotal = 1 << 20;
    long peakKib = 0;
    const std::size_t toPrinter =
        flood(app.fd(), printer.masterFd(), kTotal, monitor.pid(), peakKib);
    const std::size_t toApp = flood(printer.masterFd(), app.fd(), kTotal, monitor.pid(), peakKib);
    // Held back long before a megabyte: the kernel's pty buffers and the
    // relay's own few KiB.
    EXPECT_LT(toPrinter, 256u * 1024);
    EXPECT_LT(toApp, 256u * 1024);
    EXPECT_GT(peakKib, 0);
#ifndef __SANITIZE_ADDRESS__  // its shadow memory and quarantine take far more
    EXPECT_LT(peakKib, 16 * 1024);
#endif
    EXPECT_EQ(monitor.terminate(), 0);
}

TEST(MonitorTap, ReadsTwoLinesAndSendsNothing) {
    test::PtyPeer fromApp;
    test::PtyPeer fromPrinter;
    ChildProcess monitor(
        {COMDIRETA_MONITOR_PATH, "--tap", fromApp.path(), fromPrinter.path(), "--json"});
    ASSERT_TRUE(monitor.waitForLine("tapping"));
    fromApp.write(buildFrame("*15"));
    ASSERT_TRUE(monitor.waitForLine("app>printer"));
    fromPrinter.write(kAck);
    ASSERT_TRUE(monitor.waitForLine("printer>app"));
    fromPrinter.write(buildFrame("*15+0000"));
    ASSERT_TRUE(monitor.waitForLine("printer>app"));
    fromApp.write(kAck);
    const auto line = monitor.waitForLine("\"kind\":\"exchange\"");
    ASSERT_TRUE(line);
    EXPECT_EQ(fieldsOf(*line)["result"], "+0000");
    EXPECT_EQ(fromApp.readUntilQuiet(100ms), "");
    EXPECT_EQ(fromPrinter.readUntilQuiet(100ms), "");
    EXPECT_EQ(monitor.terminate(), 0);
}

struct BadCommandLine {
    std::vector<std::string> args;
    int status;
    const char* says;
};

TEST(MonitorCommandLine, BadOptionsAndDevicesOpenNothing) {
    const std::vector<BadCommandLine> cases = {
        {{}, 64, "--port"},
        {{"--port", "9"}, 64, "--port"},
        {{"--port", "1", "--device", "/dev/null"}, 64, "excludes"},
        {{"--tap", "/dev/null"}, 64, "--tap"},
        {{"--device", "/nonexistent/tty"}, 2, "Invalid port number (/nonexistent/tty)"},
        {{"--bogus"}, 64, "--bogus"},
    };
    for (const BadCommandLine& c : cases) {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                      COMDIRETA_MONITOR_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess run(argv);
        EXPECT_EQ(run.waitForExit(), c.status) << c.says;
        run.takeLines();
        const auto& lines = run.lines();
        std::string all;
        for (const auto& l : lines) {
            all += l + '\n';
        }
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        EXPECT_EQ(all.find("application side on"), std::string::npos) << all;
    }
}

}  // namespace
}  // namespace comdireta
