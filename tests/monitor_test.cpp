// comdireta-monitor: the exchange tracker fed directly, then the program run
// as a process between comdireta-sim and a scripted point-of-sale program on
// the monitor's pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "af_com_port.h"
#include "escape.h"
#include "exchange.h"
#include "exchange_tracker.h"
#include "exit_summary.h"
#include "form_logic.h"
#include "frame.h"
#include "frame_reader.h"
#include "monitor_output.h"
#include "statistics.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/json_text.h"
#include "support/monitor_session.h"
#include "support/proc_stats.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"
#include "trace_format.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::allLines;
using test::App;
using test::AppLine;
using test::appSide;
using test::bytesInSimLog;
using test::ChildProcess;
using test::fieldsOf;
using test::hex;
using test::lastWord;
using test::MonitorRun;
using test::Ser2Net;
using trace::Clock;
using Json = nlohmann::json;

const trace::Parties& kMonitor = test::kMonitorParties;
const std::string kAck(1, ACK);
const std::string kNak(1, NAK);

// ---------------------------------------------------------------------------
// The tracker, fed directly

struct Read {
    trace::Direction direction;
    int atMs;
    std::string bytes;
};

// What one exchange of a command came to, its timings included: each is
// measured between the reads that carried the bytes (the printer's answer
// after the command's last byte, its working time from its ACK to the reply's
// first byte, the program's answer after the reply's last byte); nullopt
// where the exchange has none.
struct Expected {
    const char* command;
    const char* result;
    std::vector<std::string> flags;
    std::optional<double> answerMs;
    std::optional<double> workMs;
    std::optional<double> appAnswerMs;
};

struct TrackerCase {
    const char* name;
    std::vector<Read> reads;
    // The summaries of commands, in the order they were closed.
    std::vector<Expected> exchanges;
};

void PrintTo(const TrackerCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto A = trace::Direction::ToPrinter;  // app>printer
constexpr auto P = trace::Direction::ToHost;     // printer>app

void expectMillis(const Json& field, std::optional<double> expected, const char* name) {
    if (expected) {
        ASSERT_TRUE(field.is_number()) << name << ": " << field;
        EXPECT_DOUBLE_EQ(field.get<double>(), *expected) << name;
    } else {
        EXPECT_TRUE(field.is_null()) << name << ": " << field;
    }
}

class TrackerTable : public testing::TestWithParam<TrackerCase> {};

TEST_P(TrackerTable, SumsUpTheExchange) {
    const TrackerCase& c = GetParam();
    trace::ExchangeTracker tracker({200ms, 1000ms, 500ms});
    const Clock::time_point t0{};
    for (const Read& r : c.reads) {
        tracker.feed(r.direction, t0 + std::chrono::milliseconds(r.atMs), r.bytes);
    }
    tracker.tick(t0 + 10s);
    std::vector<Json> exchanges;
    for (const auto& r : tracker.take()) {
        if (r.record.kind == "exchange" && r.record.bytes) {
            exchanges.push_back(test::parseJson(r.record.fields));
        }
    }
    ASSERT_EQ(exchanges.size(), c.exchanges.size());
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const Json& got = exchanges[i];
        const Expected& want = c.exchanges[i];
        SCOPED_TRACE(want.command);
        EXPECT_EQ(got["command"], want.command);
        EXPECT_EQ(got["result"], want.result);
        EXPECT_EQ(got["flags"].get<std::vector<std::string>>(), want.flags);
        for (const auto& [name, expected] :
             {std::pair{"answer_ms", want.answerMs}, std::pair{"work_ms", want.workMs},
              std::pair{"app_answer_ms", want.appAnswerMs}}) {
            expectMillis(got.contains(name) ? got[name] : Json(), expected, name);
        }
    }
}

const std::string k15 = buildFrame("*15");
const std::string k01 = buildFrame("*01");
const std::string kReply = buildFrame("*15+0000");
const std::string kReply01 = buildFrame("*01+0000");
const std::string kBadReply = kReply.substr(0, kReply.size() - 1) + '\x7f';
constexpr std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Exchanges, TrackerTable,
    testing::Values(
        TrackerCase{"plain",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, kReply}, {A, 53, kAck}},
                    {{"*15", "+0000", {}, 2, 50, 1}}},
        // The working time ends at the reply's first byte, the program's
        // answer time starts at its last.
        TrackerCase{"reply_in_pieces",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 52, kReply.substr(0, 3)},
                     {P, 80, kReply.substr(3)},
                     {A, 81, kAck}},
                    {{"*15", "+0000", {}, 2, 50, 1}}},
        TrackerCase{
            "printer_nak", {{A, 0, k15}, {P, 2, kNak}}, {{"*15", "nak", {}, 2, none, none}}},
        // The working time is the first reply's; the answer time the last.
        TrackerCase{"naked_then_good",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 52, kBadReply},
                     {A, 53, kNak},
                     {P, 60, kReply},
                     {A, 64, kAck}},
                    {{"*15", "+0000", {"reply-naked", "reply-resent"}, 2, 50, 4}}},
        TrackerCase{"ack_and_reply_together",
                    {{A, 0, k15}, {P, 2, kAck + kReply}, {A, 3, kAck}},
                    {{"*15", "+0000", {"frames-together"}, 2, 0, 1}}},
        TrackerCase{
            "silent", {{A, 0, k15}}, {{"*15", "no-answer", {"no-answer"}, none, none, none}}},
        TrackerCase{"ack_only",
                    {{A, 0, k15}, {P, 2, kAck}},
                    {{"*15", "no-reply", {"no-reply"}, 2, none, none}}},
        TrackerCase{"app_never_answers",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, kReply}},
                    {{"*15", "+0000", {"no-answer"}, 2, 50, none}}},
        TrackerCase{"error_code",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, buildFrame("*15-0010")}, {A, 53, kAck}},
                    {{"*15", "-0010", {}, 2, 50, 1}}},
        // The program NAKed a damaged reply and the printer never sent it again.
        TrackerCase{"bad_reply_never_mended",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, kBadReply}, {A, 53, kNak}},
                    {{"*15", "bad-reply", {"reply-naked"}, 2, 50, 1}}},
        TrackerCase{"reply_without_a_result_sign",
                    {{A, 0, k15}, {P, 2, kAck}, {P, 52, buildFrame("*15?0000")}, {A, 53, kAck}},
                    {{"*15", "no-sign", {}, 2, 50, 1}}},
        // A fifth byte that is no text: the summary's fields stay JSON.
        TrackerCase{"a_sign_that_is_no_text",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 52,
                      buildFrame("*15\xf8"
                                 "0000")},
                     {A, 53, kAck}},
                    {{"*15", "no-sign", {}, 2, 50, 1}}},
        TrackerCase{"status_frame_before_the_reply",
                    {{A, 0, k15},
                     {P, 2, kAck},
                     {P, 10, buildFrame("*15!0000|00000000")},
                     {A, 11, kAck},
                     {P, 52, kReply},
                     {A, 53, kAck}},
                    {{"*15", "+0000", {}, 2, 50, 1}}},
        // Two commands written in one go: the printer's answers go to them in
        // order (here it refuses the second while busy with the first).
        TrackerCase{"two_commands_in_one_write",
                    {{A, 0, k15 + k01}, {P, 2, kAck}, {P, 3, kNak}, {P, 52, kReply}, {A, 53, kAck}},
                    {{"*01", "nak", {"frames-together"}, 3, none, none},
                     {"*15", "+0000", {"frames-together"}, 2, 50, 1}}},
        // A late line: the program's ACK of the reply, and its next command,
        // were read before the reply. The first exchange keeps the slip; the
        // printer's answer to the next command ends the wait for the stale
        // reply, so the next exchange pairs as it should.
        TrackerCase{
            "a_slip_stays_with_its_exchange",
            {{A, 0, k15},
             {P, 2, kAck},
             {A, 51, kAck + k01},
             {P, 52, kReply},
             {P, 54, kAck},
             {P, 100, kReply01},
             {A, 101, kAck}},
            {{"*15", "no-reply", {"no-reply"}, 2, none, none}, {"*01", "+0000", {}, 3, 46, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tracker, ResendAfterNakAndReplyWithoutCommandAreFlagged) {
    trace::ExchangeTracker tracker({200ms, 1000ms, 500ms});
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
            exchanges.push_back(test::parseJson(r.record.fields));
        }
    }
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0]["result"], "nak");
    EXPECT_EQ(exchanges[1]["flags"], Json({"command-resent"}));
    EXPECT_NEAR(exchanges[1]["work_ms"].get<double>(), 50.0, 0.01);
    EXPECT_EQ(exchanges[2]["flags"], Json({"reply-without-command"}));
    const auto& stats = tracker.stats();
    EXPECT_EQ(stats.exchanges, 2);
    EXPECT_EQ(stats.naksFromPrinter, 1);
    EXPECT_EQ(percentile(stats.workTimes, 0.95), 50ms);
}

// What is no frame is traced as noise, as the sim and comdireta-send trace it:
// a frame given up, and one too long to be a frame (its length and first
// bytes: it is passed on whole, but not kept whole).
// The monitor ends (or the line goes) while the printer works on a command,
// or before the program answered the reply: the exchange is unfinished, not
// a printer's fault, in its flags and in the exit summary's count.
TEST(Tracker, AnExchangeCutShortByTheEndIsUnfinished) {
    const Clock::time_point t0{};
    const std::vector<std::vector<Read>> cases = {
        {{A, 0, k15}},
        {{A, 0, k15}, {P, 2, kAck}},
        {{A, 0, k15}, {P, 2, kAck}, {P, 52, kReply}},
    };
    for (const auto& reads : cases) {
        SCOPED_TRACE(reads.size());
        trace::ExchangeTracker tracker({200ms, 1000ms, 500ms});
        for (const Read& r : reads) {
            tracker.feed(r.direction, t0 + std::chrono::milliseconds(r.atMs), r.bytes);
        }
        tracker.finish(t0 + 100ms);
        Json exchange;
        for (const auto& r : tracker.take()) {
            if (r.record.kind == "exchange") {
                exchange = test::parseJson(r.record.fields);
            }
        }
        EXPECT_EQ(exchange["result"], reads.size() < 3 ? "unfinished" : "+0000");
        EXPECT_EQ(exchange["flags"], Json({"unfinished"}));
        EXPECT_EQ(tracker.stats().byResult.count("no-answer") +
                      tracker.stats().byResult.count("no-reply"),
                  0u);
    }
}

// A reply with neither sign nor code is "no-sign" on its line, as in the
// exit summary; noise inside an exchange is flagged on it, for --quiet.
TEST(Tracker, TheExchangeLineSaysNoSignAndNoise) {
    trace::ExchangeTracker tracker({200ms, 1000ms, 500ms});
    const Clock::time_point t0{};
    tracker.feed(A, t0, k15);
    tracker.feed(P, t0 + 2ms, kAck);
    tracker.feed(P, t0 + 10ms, std::string("\xff\x00", 2));
    tracker.feed(P, t0 + 52ms, buildFrame("*"));
    tracker.feed(A, t0 + 53ms, kAck);
    tracker.tick(t0 + 10s);
    std::optional<trace::TraceRecord> exchange;
    for (const auto& r : tracker.take()) {
        if (r.record.kind == "exchange") {
            exchange = r.record;
        }
    }
    ASSERT_TRUE(exchange);
    EXPECT_NE(exchange->note.find("reply no-sign checksum ok"), std::string::npos)
        << exchange->note;
    const Json fields = test::parseJson(exchange->fields);
    EXPECT_EQ(fields["result"], "no-sign");
    EXPECT_EQ(fields["flags"], Json({"noise"}));
}

TEST(Tracker, WhatIsNoFrameIsNoise) {
    trace::ExchangeTracker tracker({200ms, 1000ms, 500ms});
    const Clock::time_point t0{};
    const std::string huge = "\x02" + std::string(5004, 'A') + "\x03\x41";
    tracker.feed(A, t0, huge.substr(0, 3000));
    tracker.feed(A, t0 + 1ms, huge.substr(3000));
    tracker.feed(P, t0 + 2ms, "\x02*15+00");
    tracker.tick(t0 + 600ms);  // the printer's frame given up
    std::vector<trace::TraceRecord> noise;
    for (const auto& r : tracker.take()) {
        if (r.record.kind != "exchange") {
            noise.push_back(r.record);
        }
    }
    ASSERT_EQ(noise.size(), 2u);
    EXPECT_EQ(noise[0], trace::byteRecord(A, "noise", huge.substr(0, 32),
                                          "frame of 5007 bytes, longer than 4096; its first 32 "
                                          "shown"));
    EXPECT_EQ(noise[1], trace::byteRecord(P, "noise", "\x02*15+00", "incomplete frame"));
}

// Each way an exchange can end has its one name in the monitor's summaries;
// the ends the line cannot show (what came instead of ACK or NAK is noise, a
// program's lost port or stop shows as the answer that never came) take the
// name of what the line did show.
TEST(Tracker, EveryExchangeEndHasItsResultName) {
    using namespace std::string_literals;
    const std::string reply = "\x02*15-0042\x03\x86"s;
    const struct {
        ExchangeEnd end;
        std::string reply;
        std::string name;
    } rows[] = {
        {ExchangeEnd::Replied, "\x02*15+0000\x03\x80"s, "+0000"},
        {ExchangeEnd::Replied, reply, "-0042"},
        {ExchangeEnd::StatusChange, "\x02*15!0040\x03\x00"s, "no-sign"},
        {ExchangeEnd::OtherSign, "\x02*15?0000\x03\x00"s, "no-sign"},
        {ExchangeEnd::ShortReply, "\x02\x03\x05"s, "no-sign"},
        {ExchangeEnd::BadChecksum, reply, "bad-reply"},
        {ExchangeEnd::NoReply, "", "no-reply"},
        {ExchangeEnd::Rejected, "", "nak"},
        {ExchangeEnd::NoAnswer, "", "no-answer"},
        {ExchangeEnd::OtherAnswer, "", "no-answer"},
        {ExchangeEnd::PortFailed, "", "no-answer"},
        {ExchangeEnd::Stopped, "", "no-answer"},
    };
    std::set<ExchangeEnd> covered;
    for (const auto& row : rows) {
        covered.insert(row.end);
        SCOPED_TRACE(static_cast<int>(row.end));
        EXPECT_EQ(trace::resultName(row.end, row.reply), row.name);
    }
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(ExchangeEnd::Stopped) + 1)
        << "an end has no row";
}

TEST(ExitSummary, TheMedianOfAnEvenCountIsTheMeanOfTheMiddleTwo) {
    trace::TrackerStats stats;
    stats.workTimes = {40ms, 10ms, 30ms, 20ms};
    const auto records = monitor::exitSummary(stats, kMonitor);
    const Json work = test::parseJson(records.back().fields);
    EXPECT_EQ(work["replies"], 4);
    EXPECT_DOUBLE_EQ(work["work_min_ms"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(work["work_median_ms"].get<double>(), 25.0);
    EXPECT_DOUBLE_EQ(work["work_max_ms"].get<double>(), 40.0);
    EXPECT_NE(records.back().note.find("median 25.000 ms"), std::string::npos)
        << records.back().note;
}

// ---------------------------------------------------------------------------
// The program, between comdireta-sim and a scripted point-of-sale program

class Monitor : public testing::Test, public MonitorRun {
protected:
    Monitor() : MonitorRun(COMDIRETA_SIM_PATH, {COMDIRETA_MONITOR_PATH}) {}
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
    App::Ends ends = App::Ends::Reply;
};

// Every line on standard output is a JSON record, its bytes also in hex, and
// the records come in the order of their times.
void expectJsonRecordsInTimeOrder(const std::vector<std::string>& lines) {
    std::optional<std::chrono::microseconds> last;
    for (const std::string& line : lines) {
        const Json j = test::parseJsonOrDiscarded(line);
        ASSERT_TRUE(j.is_object()) << line;
        if (!j["bytes"].is_null()) {
            EXPECT_EQ(parseHexBytes(j["hex"].get<std::string>()),
                      unescapeBytes(j["bytes"].get<std::string>()))
                << line;
        } else {
            EXPECT_TRUE(j["hex"].is_null()) << line;
        }
        const auto parsed = trace::parseLine(line, kMonitor);
        ASSERT_TRUE(parsed) << line;
        if (last) {
            EXPECT_GE(trace::dayDifference(parsed->timeOfDay, *last).count(), 0) << line;
        }
        last = parsed->timeOfDay;
    }
}

// One session: a command under each fault in turn, then the exit summary.
// The monitor's own time-outs are out of reach: each exchange is ended by the
// next command, as a program's next command ends it, or by the end.
TEST_P(MonitorOnEachLine, PassesEveryByteUnchangedAndSumsUpEachExchange) {
    const std::vector<FaultCase> cases = {
        {"none", "+0000", {}},
        {"nak", "nak", {}},
        // The same command right after the printer's NAK counts as sent again.
        {"corrupt", "+0000", {"command-resent", "reply-naked", "reply-resent"}},
        {"split:1,4", "+0000", {}},
        {"noise", "+0000", {"noise"}},
        {"one-write", "+0000", {"frames-together"}},
        {"error:0042", "-0042", {}},
        {"status-mid", "+0000", {}},
        // The program gives up after three NAKs and leaves the fourth unanswered.
        // The bytes after the first ETX are noise to a reader.
        {"etx-inside", "bad-reply", {"reply-naked", "noise", "reply-resent", "no-answer"}},
        {"silent", "no-answer", {"no-answer"}, App::Ends::Nothing},
        // Ended by the monitor's end while the printer works: no fault of it.
        {"ack-only", "unfinished", {"unfinished"}, App::Ends::Answer},
    };
    start({"--work-ms", "20"},
          {"--json", "--answer-timeout-ms", "3600000", "--work-timeout-ms", "3600000"});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        sim->writeLine(std::string("fault ") + c.fault);
        ASSERT_TRUE(sim->waitForLine("request \"fault"));
        app.command("*15", c.ends);
        settle(app);
    }
    // Every byte each end sent arrived at the other, as it was sent: the
    // sim's own log against the program's bytes.
    EXPECT_EQ(hex(bytesInSimLog(sim->lines(), trace::Direction::ToPrinter)), hex(app.sent));
    EXPECT_EQ(hex(bytesInSimLog(sim->lines(), trace::Direction::ToHost)), hex(app.received));

    ASSERT_EQ(monitor->terminate(), 0);
    const std::vector<std::string>& lines = allLines(*monitor);
    std::vector<Json> exchanges;
    std::vector<Json> summaries;
    for (const std::string& line : lines) {
        const auto parsed = trace::parseLine(line, kMonitor);
        if (parsed && parsed->record.kind == "exchange" && parsed->record.bytes) {
            exchanges.push_back(test::parseJson(parsed->record.fields));
        } else if (parsed && parsed->record.kind == "summary") {
            summaries.push_back(test::parseJson(parsed->record.fields));
        }
    }
    ASSERT_EQ(exchanges.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FaultCase& c = cases[i];
        const Json& fields = exchanges[i];
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(fields["command"], "*15");
        EXPECT_EQ(fields["result"], c.result);
        // In the order they were seen, which the reads over a network change.
        auto flags = fields["flags"].get<std::vector<std::string>>();
        auto expected = c.flags;
        std::sort(flags.begin(), flags.end());
        std::sort(expected.begin(), expected.end());
        if (std::string(c.fault) == "status-mid") {
            // The status frame and the reply leave the printer the working
            // time apart; a monitor scheduled late under load reads them in
            // one go, and then rightly says so.
            std::erase(flags, "frames-together");
        }
        EXPECT_EQ(flags, expected);
        if (std::string(c.result) == "+0000") {
            EXPECT_EQ(fields["answer"], "ack");
            EXPECT_TRUE(fields["work_ms"].is_number());
            EXPECT_EQ(fields["app_answer"], "ack");
        }
    }
    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_EQ(summaries[0]["by_result"], Json({{"+0000", 6},
                                               {"-0042", 1},
                                               {"bad-reply", 1},
                                               {"nak", 1},
                                               {"no-answer", 1},
                                               {"unfinished", 1}}));
    EXPECT_EQ(summaries[1]["naks_to_app"], 1);
    EXPECT_EQ(summaries[1]["naks_to_printer"], 1 + 3);  // corrupt once, etx-inside three times
    EXPECT_EQ(summaries[2]["bad_to_app"], 1 + 4);
    EXPECT_EQ(summaries[2]["bad_to_printer"], 0);
    const Json& work = summaries[3];
    EXPECT_EQ(work["replies"], 8);
    EXPECT_LE(work["work_min_ms"].get<double>(), work["work_median_ms"].get<double>());
    EXPECT_LE(work["work_p95_ms"].get<double>(), work["work_max_ms"].get<double>());
    expectJsonRecordsInTimeOrder(lines);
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

// The trace keeps the order things happened in, even when the monitor reads
// late (stopped here while the program acts): what the program wrote before
// it closed its side comes before the close; a speed set before a frame
// comes before the frame; a frame the monitor had read before the program
// changed its speed (as a program that drains its line first) before it.
TEST(MonitorOrder, TheTraceKeepsTheOrderThingsHappenedIn) {
    struct Case {
        const char* name;
        std::function<void(App&, ChildProcess&)> act;
        const char* first;
        const char* then;
    };
    auto setSpeed = [](App& app) {
        termios t{};
        tcgetattr(app.fd(), &t);
        cfsetispeed(&t, B4800);
        cfsetospeed(&t, B4800);
        tcsetattr(app.fd(), TCSANOW, &t);
    };
    auto whileStopped = [](ChildProcess& monitor, const std::function<void()>& act) {
        ASSERT_EQ(::kill(monitor.pid(), SIGSTOP), 0);
        act();
        ASSERT_EQ(::kill(monitor.pid(), SIGCONT), 0);
    };
    const Case cases[] = {
        {"an ACK, then the close",
         [&](App& app, ChildProcess& monitor) {
             whileStopped(monitor, [&] {
                 app.send(kAck);
                 app.close();
             });
         },
         "\"kind\":\"ack\"", "\"kind\":\"close\""},
        {"a new speed, then a frame",
         [&](App& app, ChildProcess& monitor) {
             whileStopped(monitor, [&] {
                 setSpeed(app);
                 app.send(k15);
             });
         },
         "the app set 4800 baud", "\"kind\":\"frame\""},
        {"a frame read, then a new speed",
         [&](App& app, ChildProcess& monitor) {
             app.send(k15);
             ASSERT_TRUE(monitor.waitForLine("\"kind\":\"frame\""));
             setSpeed(app);
         },
         "\"kind\":\"frame\"", "the app set 4800 baud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PtyPeer printer;
        ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--json"});
        App app(appSide(monitor));
        ASSERT_TRUE(monitor.waitForLine("\"kind\":\"open\""));
        c.act(app, monitor);
        ASSERT_TRUE(monitor.waitForLine(c.then));
        monitor.takeLines();
        const auto& lines = monitor.lines();
        auto at = [&lines](const char* text) {
            return std::find_if(lines.begin(), lines.end(), [text](const std::string& l) {
                return l.find(text) != std::string::npos;
            });
        };
        EXPECT_LT(at(c.first), at(c.then)) << c.first << " is traced after " << c.then;
        EXPECT_EQ(monitor.terminate(), 0);
    }
}

// A --log file that refuses a line, from the first (/dev/full) or once the
// disk is full (a file size limit): said on standard error at once; the
// trace goes on on standard output, summary included, and the end says 73.
TEST(MonitorRelay, ALogThatCannotBeWrittenIsSaidAtOnceAndEndsIn73) {
    const std::string file = std::filesystem::temp_directory_path() /
                             ("monitor-full-" + std::to_string(getpid()) + ".log");
    const std::pair<std::string, std::string> cases[] = {{":;", "/dev/full"},
                                                         {"trap '' XFSZ; ulimit -f 2;", file}};
    for (const auto& [shell, log] : cases) {
        SCOPED_TRACE(log);
        test::PtyPeer printer;
        ChildProcess monitor({"/bin/sh", "-c", shell + " exec \"$0\" \"$@\" 2>&1",
                              COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--log", log});
        App app(appSide(monitor));
        const std::string said = "comdireta-monitor: --log " + log + ": ";
        bool told = false;
        for (int i = 0; i < 200 && !told; ++i) {
            app.send(k15);
            ASSERT_EQ(printer.read(k15.size()), k15);
            printer.write(kAck + kReply);
            ASSERT_TRUE(app.next(10s));
            ASSERT_TRUE(app.next(10s));
            app.send(kAck);
            ASSERT_EQ(printer.read(1), kAck);
            ASSERT_TRUE(monitor.waitForLine(" exchange "));
            for (const std::string& line : monitor.lines()) {
                told = told || line.starts_with(said);
            }
        }
        ASSERT_TRUE(told) << "no word of the log's failure";
        // The trace goes on without the log.
        app.send(k01);
        ASSERT_EQ(printer.read(k01.size()), k01);
        printer.write(kAck + kReply01);
        ASSERT_TRUE(app.next(10s));
        ASSERT_TRUE(app.next(10s));
        app.send(kAck);
        EXPECT_TRUE(monitor.waitForLine("monitor exchange \"*01\""));
        EXPECT_EQ(monitor.terminate(), 73);
        EXPECT_TRUE(monitor.waitForLine("monitor summary (working time:"));
        std::filesystem::remove(file);
    }
}

// Two frames in one write (a program that pipelines its commands): the
// printer's answers are paired with them in order.
TEST_F(Monitor, CommandsWrittenInOneGoAreAnsweredInOrder) {
    start({"--work-ms", "20"}, {"--json"});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    app.send(k15 + k01);
    // The sim takes *15 and refuses *01 as busy; then *15's reply.
    for (;;) {
        const auto token = app.next(10s);
        ASSERT_TRUE(token);
        if (token->type == Token::Type::Frame) {
            app.send(kAck);
            break;
        }
    }
    const Json first = nextExchange();
    const Json second = nextExchange();
    EXPECT_EQ(first["command"], "*01");
    EXPECT_EQ(first["result"], "nak");
    EXPECT_EQ(second["command"], "*15");
    EXPECT_EQ(second["result"], "+0000");
    EXPECT_EQ(second["app_answer"], "ack");
    for (const Json& e : {first, second}) {
        EXPECT_EQ(e["flags"], Json({"frames-together"})) << e;
    }
}

// The printer on a local device, and behind ser2net: over RFC 2217 the
// server sets its device's speed; a raw connection has no way to.
TEST(MonitorSettings, FollowSettingsCopiesTheBaudRateToThePrinter) {
    struct Case {
        const char* name;
        std::optional<Ser2Net::Mode> through;
        speed_t printerSpeed;
        const char* note;
    };
    const Case cases[] = {
        {"local device", std::nullopt, B19200,
         "the app set 19200 baud; the printer's side follows"},
        {"rfc2217://", Ser2Net::Mode::Rfc2217, B19200,
         "the app set 19200 baud; the printer's side follows"},
        {"socket://", Ser2Net::Mode::Raw, B9600,
         "the app set 19200 baud; the printer's side could not follow: a raw TCP connection "
         "(socket://) carries no line settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PtyPeer printer;
        std::optional<Ser2Net> server;
        std::string device = printer.path();
        if (c.through) {
            server.emplace(printer.path(), "9600n82");
            device = server->url(*c.through);
        }
        ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", device, "--follow-settings"});
        const auto line = monitor.waitForLine("application side on ");
        ASSERT_TRUE(line);
        App app(lastWord(*line));
        ASSERT_TRUE(monitor.waitForLine(" open "));
        termios t{};
        tcgetattr(app.fd(), &t);
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        tcsetattr(app.fd(), TCSANOW, &t);
        ASSERT_TRUE(monitor.waitForLine(c.note));
        termios p{};
        ASSERT_EQ(tcgetattr(printer.masterFd(), &p), 0);
        EXPECT_EQ(cfgetospeed(&p), c.printerSpeed);
        // The bytes still cross, at the new speed where it took.
        app.send(k15);
        EXPECT_EQ(printer.read(k15.size()), k15);
    }
}

// The fastest speeds termios names are followed too, not taken for odd ones.
TEST(MonitorSettings, FollowSettingsFollowsTheFastestSpeeds) {
    for (const auto& [speed, baud] : {std::pair{B460800, 460800}, std::pair{B921600, 921600}}) {
        SCOPED_TRACE(baud);
        test::PtyPeer printer;
        ChildProcess monitor(
            {COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--follow-settings"});
        const auto line = monitor.waitForLine("application side on ");
        ASSERT_TRUE(line);
        App app(lastWord(*line));
        ASSERT_TRUE(monitor.waitForLine(" open "));
        termios t{};
        tcgetattr(app.fd(), &t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        tcsetattr(app.fd(), TCSANOW, &t);
        ASSERT_TRUE(monitor.waitForLine("the app set " + std::to_string(baud) +
                                        " baud; the printer's side follows"));
        termios p{};
        ASSERT_EQ(tcgetattr(printer.masterFd(), &p), 0);
        EXPECT_EQ(cfgetospeed(&p), speed);
    }
}

// A frame longer than any frame: passed on byte for byte, and traced as the
// other programs trace it, as noise with its length and first bytes.
TEST(MonitorRelay, AnOversizedFrameIsPassedOnAndTracedAsNoise) {
    test::PtyPeer printer;
    ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--json"});
    App app(appSide(monitor));
    const std::string huge = "\x02" + std::string(5004, 'A') + "\x03\x41";
    ASSERT_EQ(huge.size(), 5007u);
    app.send(huge);
    EXPECT_EQ(printer.read(huge.size()), huge);
    const auto line = monitor.waitForLine("\"kind\":\"noise\"");
    ASSERT_TRUE(line);
    const auto parsed = trace::parseLine(*line, kMonitor);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->record,
              trace::byteRecord(trace::Direction::ToPrinter, "noise", huge.substr(0, 32),
                                "frame of 5007 bytes, longer than 4096; its first 32 shown"));
}

// Bytes of the printer's read while the program's side is closed come as a
// noise record and a dropped one per read: however the reads fell, each run
// is one record, noise first.
TEST(MonitorOutputRuns, TheNoiseAndDroppedRunsOfSeveralReadsGatherSideBySide) {
    const auto log = std::filesystem::temp_directory_path() /
                     ("monitor-runs-" + std::to_string(getpid()) + ".log");
    monitor::MonitorOptions options;
    options.logPath = log.string();
    options.quiet = true;
    {
        monitor::MonitorOutput output(options, -1);
        output.start();
        const auto t0 = Clock::now();
        for (const auto& [at, bytes] : {std::pair{0ms, "ab"}, std::pair{1ms, "c"}}) {
            output.write(t0 + at, trace::byteRecord(trace::Direction::ToHost, "noise", bytes));
            output.write(t0 + at, trace::byteRecord(trace::Direction::ToHost, "dropped", bytes,
                                                    "the app's side is closed"));
        }
        // Another direction ends both runs.
        output.write(t0 + 2ms, trace::byteRecord(trace::Direction::ToPrinter, "noise", "x"));
        output.finish();
    }
    std::vector<std::string> got;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto parsed = trace::parseLine(line, kMonitor);
        ASSERT_TRUE(parsed) << line;
        got.push_back(parsed->record.kind + " " + parsed->record.bytes.value_or(""));
    }
    std::filesystem::remove(log);
    EXPECT_EQ(got, (std::vector<std::string>{"noise abc", "dropped abc", "noise x"}));
}

// A run of bytes is one record with its bytes, however many reads brought
// it: noise one byte at a time ahead of a frame, and bytes of the printer's
// dropped while the program's side is closed.
TEST(MonitorRelay, ARunOfBytesIsOneRecordWithItsBytes) {
    test::PtyPeer printer;
    ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--json"});
    std::optional<App> app(std::in_place, appSide(monitor));
    ASSERT_TRUE(monitor.waitForLine("\"kind\":\"open\""));
    const std::string noise("\xff\x00\xfe\x7f\x80", 5);
    for (const char byte : noise) {
        printer.write(std::string(1, byte));
        ASSERT_TRUE(app->next(5s));  // read by the relay on its own
    }
    printer.write(kReply);
    ASSERT_TRUE(app->next(5s));
    app.reset();
    ASSERT_TRUE(monitor.waitForLine("\"kind\":\"close\""));
    for (const char byte : std::string("abc")) {
        printer.write(std::string(1, byte));
    }
    ASSERT_TRUE(monitor.waitForLine("\"kind\":\"dropped\""));
    EXPECT_EQ(monitor.terminate(), 0);
    std::vector<trace::TraceRecord> runs;
    for (const std::string& line : monitor.lines()) {
        const auto parsed = trace::parseLine(line, kMonitor);
        if (parsed && (parsed->record.kind == "noise" || parsed->record.kind == "dropped")) {
            runs.push_back(parsed->record);
        }
    }
    // The bytes dropped are noise to the protocol as well.
    ASSERT_EQ(runs.size(), 3u) << testing::PrintToString(monitor.lines());
    EXPECT_EQ(runs[0].kind, "noise");
    EXPECT_EQ(hex(runs[0].bytes.value_or("")), hex(noise));
    EXPECT_EQ(runs[1].kind, "noise");
    EXPECT_EQ(runs[1].bytes, "abc");
    EXPECT_EQ(runs[2].kind, "dropped");
    EXPECT_EQ(runs[2].bytes, "abc");
    EXPECT_EQ(runs[2].note, "the app's side is closed");
}

// --port N opens the device that port N names, as the tool would open it.
TEST(MonitorRelay, PortNOpensThatPortsDevice) {
    test::PtyPeer printer;
    // As a user names it: in the monitor's environment (env execs in place).
    ChildProcess monitor({"/usr/bin/env", "COMDIRETA_COM3=" + printer.path(),
                          COMDIRETA_MONITOR_PATH, "--port", "3"});
    App app(appSide(monitor));
    EXPECT_TRUE(monitor.waitForLine("printer on COM3"));
    app.send(k15);
    EXPECT_EQ(printer.read(k15.size()), k15);
}

// --quiet: standard output has the exchanges, faults and the summary alone;
// the --log file has every record.
TEST(MonitorRelay, QuietLeavesTheRestToTheLog) {
    const auto log = std::filesystem::temp_directory_path() /
                     ("monitor-quiet-" + std::to_string(getpid()) + ".log");
    test::PtyPeer printer;
    ChildProcess monitor(
        {COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--quiet", "--log", log.string()});
    App app(appSide(monitor));
    app.send(k15);
    ASSERT_EQ(printer.read(k15.size()), k15);
    printer.write(kAck + kReply);
    ASSERT_TRUE(app.next(10s));  // the ACK
    ASSERT_TRUE(app.next(10s));  // the reply
    app.send(kAck);
    ASSERT_TRUE(monitor.waitForLine(" exchange "));
    ASSERT_EQ(monitor.terminate(), 0);
    std::set<std::string> shown;
    for (const std::string& line : allLines(monitor)) {
        if (const auto parsed = trace::parseLine(line, kMonitor)) {
            shown.insert(parsed->record.kind);
        }
    }
    EXPECT_EQ(shown, (std::set<std::string>{"exchange", "note", "summary"}));
    std::set<std::string> logged;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (const auto parsed = trace::parseLine(line, kMonitor)) {
            logged.insert(parsed->record.kind);
        }
    }
    for (const char* kind : {"frame", "ack", "open", "exchange", "summary"}) {
        EXPECT_TRUE(logged.count(kind)) << kind;
    }
    std::filesystem::remove(log);
}

// --link: there while the monitor runs, gone when it ends, whichever way.
TEST(MonitorRelay, TheLinkIsRemovedAtExit) {
    const auto link =
        std::filesystem::temp_directory_path() / ("monitor-link-" + std::to_string(getpid()));
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "SIGTERM" : "the printer lost");
        test::PtyPeer printer;
        ChildProcess monitor(
            {COMDIRETA_MONITOR_PATH, "--device", printer.path(), "--link", link.string()});
        const std::string side = appSide(monitor);
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link), side);
        if (signalled) {
            EXPECT_EQ(monitor.terminate(), 0);
        } else {
            printer.hangUp();
            EXPECT_EQ(monitor.waitForExit(), 2);
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
}

// Ctrl-C ends the monitor promptly and with its summary, whatever the lines
// and standard output are doing: here a flood from the printer, while
// standard output is read far slower than the trace grows.
TEST(MonitorRelay, CtrlCEndsPromptlyWithTheSummaryInAFlood) {
    test::PtyPeer printer;
    ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path()});
    App app(appSide(monitor));
    // Bytes that are no frame, escaped four times their size: the trace
    // outgrows the queue for standard output several times over.
    ASSERT_NO_FATAL_FAILURE(test::floodThrough(printer, app.fd()));
    ASSERT_EQ(::kill(monitor.pid(), SIGINT), 0);
    // A slow reader: a kilobyte a time, waiting on the monitor's exit between.
    std::string out;
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto readSome = [&](std::size_t most) {
        char buffer[65536];
        pollfd p{monitor.outputFd(), POLLIN, 0};
        const ssize_t n = ::poll(&p, 1, 0) > 0
                              ? ::read(monitor.outputFd(), buffer, std::min(most, sizeof buffer))
                              : 0;
        out.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return n > 0;
    };
    while (!(status = monitor.waitForExit(5ms)) && std::chrono::steady_clock::now() < deadline) {
        readSome(1024);
    }
    ASSERT_EQ(status, 0) << "still running 10 s after SIGINT";
    while (readSome(65536)) {
    }
    EXPECT_NE(out.find("monitor note ending on SIGINT"), std::string::npos);
    for (const char* summary :
         {"monitor summary (0 exchanges)", "monitor summary (NAKs:",
          "monitor summary (checksum failures:", "monitor summary (working time:"}) {
        EXPECT_NE(out.find(summary), std::string::npos) << summary;
    }
    EXPECT_NE(out.find("lines left out: standard output was not read fast enough"),
              std::string::npos);
}

// A reader that stalls at the end (a pipe into `sleep 8; cat`): the exit
// summary and the count of lines left out wait for it, however long it
// stalls, and come once it reads; a second SIGINT ends the wait at once.
TEST(MonitorRelay, TheSummaryWaitsForAReaderThatStallsAtTheEnd) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "a second SIGINT" : "the reader comes back");
        test::PtyPeer printer;
        ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", printer.path()});
        App app(appSide(monitor));
        // Noise, escaped four times its size: standard output's pipe fills
        // while nothing reads it.
        ASSERT_NO_FATAL_FAILURE(test::floodThrough(printer, app.fd()));
        ASSERT_EQ(::kill(monitor.pid(), SIGINT), 0);
        // The reader's stall: longer than any bound the end once had.
        EXPECT_FALSE(monitor.waitForExit(2500ms)) << "ended without its summary being read";
        if (again) {
            ASSERT_EQ(::kill(monitor.pid(), SIGINT), 0);
            EXPECT_EQ(monitor.waitForExit(5s), 0);
            continue;
        }
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = ::read(monitor.outputFd(), buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(monitor.waitForExit(5s), 0);
        EXPECT_NE(out.find("lines left out: standard output was not read fast enough"),
                  std::string::npos);
        const auto ending = out.find("monitor note ending on SIGINT");
        ASSERT_NE(ending, std::string::npos);
        for (const char* summary :
             {"monitor summary (0 exchanges)", "monitor summary (NAKs:",
              "monitor summary (checksum failures:", "monitor summary (working time:"}) {
            EXPECT_NE(out.find(summary, ending), std::string::npos) << summary;
        }
    }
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

// With --follow-settings the speed the program set is the printer's again
// once it is back: the new device opens at 9600, as every open does.
TEST_F(Monitor, WithReconnectThePrinterComesBackBehindItsLink) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("monitor-test-" + std::to_string(getpid())))
            .string();
    start({"--reopen", "--link", link, "--work-ms", "10"},
          {"--json", "--reconnect", "--follow-settings", "--device", link});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    termios t{};
    ASSERT_EQ(tcgetattr(app.fd(), &t), 0);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(app.fd(), TCSANOW, &t), 0);
    ASSERT_TRUE(monitor->waitForLine("the app set 19200 baud; the printer's side follows"));
    sim->writeLine("hangup");
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"hangup\""));
    ASSERT_TRUE(monitor->waitForLine("is back"));
    ASSERT_TRUE(monitor->waitForLine("the app's 19200 baud; the printer's side follows"));
    const int printer = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(printer, 0);
    termios p{};
    EXPECT_EQ(tcgetattr(printer, &p), 0);
    ::close(printer);
    EXPECT_EQ(cfgetospeed(&p), static_cast<speed_t>(B19200));
    app.command("*15");
    EXPECT_EQ(nextExchange()["result"], "+0000");
    EXPECT_FALSE(app.hungUp);
}

// The trace goes on after a loss: the printer back, its exchanges reach
// standard output however long after the loss they come. A printer that
// works 1.5 s takes its exchange past the second an ending output is given.
TEST_F(Monitor, WithReconnectTheTraceGoesOnLongAfterThePrinterCameBack) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("monitor-back-" + std::to_string(getpid())))
            .string();
    start({"--reopen", "--link", link, "--work-ms", "1500"},
          {"--json", "--reconnect", "--device", link});
    App app(appPath);
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"open\""));
    sim->writeLine("hangup");
    ASSERT_TRUE(monitor->waitForLine("\"kind\":\"hangup\""));
    ASSERT_TRUE(monitor->waitForLine("is back"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        app.command("*15");
        EXPECT_EQ(nextExchange(10s)["result"], "+0000");
    }
    EXPECT_FALSE(app.hungUp);
}

// ---------------------------------------------------------------------------
// The program's side on a device given (--app-device)

// The records of one direction, in their order.
std::vector<std::string> inDirection(const std::vector<std::string>& records,
                                     const std::string& direction) {
    std::vector<std::string> kept;
    for (const std::string& r : records) {
        if (r.find("\"direction\":\"" + direction + "\"") != std::string::npos) {
            kept.push_back(r);
        }
    }
    return kept;
}

// The same program bytes, printer answers and faults make the same trace,
// record for record, whether the program's side is the monitor's pty or a
// device given to it, over a network too (and under Wine, through Windows
// ports: wine_monitor_test.cpp). Through ser2net the program's bytes reach
// the monitor a little later, so where both sides talk at once (an ACK and
// the printer's next frame) the two directions may interleave otherwise:
// there each direction's records, and every exchange, are compared.
TEST(MonitorAppDevice, TheTraceIsTheSameWhateverTheProgramsSideIs) {
    const std::vector<test::Scenario>& scenarios = test::faultScenarios();
    std::vector<std::string> reference;
    for (AppLine line :
         {AppLine::MadePty, AppLine::GivenPty, AppLine::GivenRaw, AppLine::GivenRfc2217}) {
        SCOPED_TRACE(appLineName(line));
        std::vector<std::string> results;
        std::vector<std::string> records =
            traceThrough(line, COMDIRETA_SIM_PATH, COMDIRETA_MONITOR_PATH, scenarios, results);
        EXPECT_EQ(results, test::expectedResults(scenarios));
        if (line == AppLine::MadePty) {
            reference = std::move(records);
            ASSERT_FALSE(reference.empty());
        } else if (line == AppLine::GivenPty) {
            EXPECT_EQ(records, reference);
        } else {
            for (const char* direction : {"app>printer", "printer>app", "monitor"}) {
                SCOPED_TRACE(direction);
                EXPECT_EQ(inDirection(records, direction), inDirection(reference, direction));
            }
        }
    }
}

// Either device lost: the hangup record, then the end (2) or with
// --reconnect the relay again once the device is back
// (test::expectEitherDeviceLostHandled).
TEST(MonitorAppDevice, EitherDeviceLostEndsTheRelayOrIsRelayedAgainOnceBack) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("monitor-app-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    test::DeviceLinks lines;
    lines.links = {dir / "printer", dir / "app"};
    lines.names = {lines.links[0].string(), lines.links[1].string()};
    lines.program = {COMDIRETA_MONITOR_PATH};
    test::expectEitherDeviceLostHandled(lines);
    std::filesystem::remove_all(dir);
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
    if (const auto kib = test::statusKib(monitor, "VmRSS")) {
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

// The program's side the monitor's pty, and a device given to it: a port
// written through the room in its transmit buffer.
TEST(MonitorFlood, IsPassedOnWithBackPressureEitherWay) {
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "a given device" : "the monitor's pty");
        test::PtyPeer printer;
        test::PtyPeer appLine;
        std::vector<std::string> args{COMDIRETA_MONITOR_PATH, "--device", printer.path(),
                                      "--quiet"};
        if (given) {
            args.insert(args.end(), {"--app-device", appLine.path()});
        }
        ChildProcess monitor(args);
        const auto line = monitor.waitForLine("application side on ");
        ASSERT_TRUE(line);
        App app = given ? App(appLine.masterFd()) : App(lastWord(*line));
        constexpr std::size_t kTotal = 1 << 20;
        long peakKib = 0;
        const std::size_t toPrinter =
            flood(app.fd(), printer.masterFd(), kTotal, monitor.pid(), peakKib);
        const std::size_t toApp =
            flood(printer.masterFd(), app.fd(), kTotal, monitor.pid(), peakKib);
        // Held back long before a megabyte: the kernel's pty buffers and the
        // relay's own few KiB.
        EXPECT_LT(toPrinter, 256u * 1024);
        EXPECT_LT(toApp, 256u * 1024);
        EXPECT_GT(peakKib, 0);
#ifndef COMDIRETA_SANITIZED  // its shadow memory and quarantine take far more
        EXPECT_LT(peakKib, 16 * 1024);
#endif
        EXPECT_EQ(monitor.terminate(), 0);
    }
}

// A Y cable: one line hears the program, the other the printer.
class MonitorTap : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(monitor.waitForLine("tapping")); }

    test::PtyPeer fromApp;
    test::PtyPeer fromPrinter;
    ChildProcess monitor{
        {COMDIRETA_MONITOR_PATH, "--tap", fromApp.path(), fromPrinter.path(), "--json"}};
};

TEST_F(MonitorTap, ReadsTwoLinesAndSendsNothing) {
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

// A Y cable: the printer's frame on one line and the program's ACK on the
// other right after it, both read in the same wake (the monitor is stopped
// while they are written). The ACK goes to the frame, never ahead of it, in
// every round.
TEST_F(MonitorTap, AnAnswerReadWithItsFrameIsTakenAfterIt) {
    auto inOneWake = [&](const std::string& app, const std::string& printer) {
        ASSERT_EQ(::kill(monitor.pid(), SIGSTOP), 0);
        fromPrinter.write(printer);
        fromApp.write(app);
        ASSERT_EQ(::kill(monitor.pid(), SIGCONT), 0);
    };
    const std::string status = buildFrame("*15!0000|00000000");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        inOneWake(k15, kAck);
        ASSERT_TRUE(monitor.waitForLine("\"kind\":\"ack\""));
        inOneWake(kAck, kReply);
        const auto exchange = monitor.waitForLine("\"kind\":\"exchange\"");
        ASSERT_TRUE(exchange);
        const Json fields = fieldsOf(*exchange);
        EXPECT_EQ(fields["command"], "*15");
        EXPECT_EQ(fields["result"], "+0000");
        EXPECT_EQ(fields["app_answer"], "ack");
        EXPECT_EQ(fields["flags"], Json::array());
        inOneWake(kAck, status);
        const auto unsolicited = monitor.waitForLine("\"kind\":\"exchange\"");
        ASSERT_TRUE(unsolicited);
        EXPECT_EQ(fieldsOf(*unsolicited)["app_answer"], "ack");
        EXPECT_EQ(fieldsOf(*unsolicited)["flags"], Json::array());
    }
    EXPECT_EQ(monitor.terminate(), 0);
    for (const std::string& line : monitor.lines()) {
        EXPECT_EQ(line.find("nothing awaits it"), std::string::npos) << line;
    }
}

// A line of the Y cable lost, either one: its hangup record with the
// direction it carries; then without --reconnect the end (status 2) with
// the exit summary, with it the line is tried again behind its name and read
// once it is back. The devices are named by links, so that a new pty can
// stand behind the same name.
TEST(MonitorTapLoss, ALostLineEndsTheTapOrIsReadAgainOnceBack) {
    struct Case {
        int line;
        bool reconnect;
    };
    const Case cases[] = {{0, false}, {1, false}, {0, true}, {1, true}};
    const trace::Direction carries[2] = {A, P};
    const auto dir =
        std::filesystem::temp_directory_path() / ("monitor-tap-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + (c.reconnect ? " --reconnect" : ""));
        std::unique_ptr<test::PtyPeer> peers[2] = {std::make_unique<test::PtyPeer>(),
                                                   std::make_unique<test::PtyPeer>()};
        std::filesystem::path links[2] = {dir / "a", dir / "b"};
        for (int i = 0; i < 2; ++i) {
            std::filesystem::remove(links[i]);
            std::filesystem::create_symlink(peers[i]->path(), links[i]);
        }
        std::vector<std::string> args{COMDIRETA_MONITOR_PATH, "--tap", links[0].string(),
                                      links[1].string(), "--json"};
        if (c.reconnect) {
            args.push_back("--reconnect");
        }
        ChildProcess monitor(args);
        ASSERT_TRUE(monitor.waitForLine("tapping"));
        peers[c.line]->hangUp();
        const auto hangup = monitor.waitForLine("\"kind\":\"hangup\"");
        ASSERT_TRUE(hangup);
        const auto parsed = trace::parseLine(*hangup, kMonitor);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->record.direction, carries[c.line]);
        if (!c.reconnect) {
            EXPECT_EQ(monitor.waitForExit(), 2);
            const std::vector<std::string>& lines = allLines(monitor);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) {
                                        return l.find("\"kind\":\"summary\"") != std::string::npos;
                                    }),
                      4);
            continue;
        }
        // The other line is read on meanwhile.
        peers[1 - c.line]->write(kAck);
        ASSERT_TRUE(monitor.waitForLine("\"kind\":\"ack\""));
        peers[c.line] = std::make_unique<test::PtyPeer>();
        std::filesystem::remove(links[c.line]);
        std::filesystem::create_symlink(peers[c.line]->path(), links[c.line]);
        ASSERT_TRUE(monitor.waitForLine(" is back"));
        peers[c.line]->write(kNak);
        const auto nak = monitor.waitForLine("\"kind\":\"nak\"");
        ASSERT_TRUE(nak);
        EXPECT_EQ(trace::parseLine(*nak, kMonitor)->record.direction, carries[c.line]);
        EXPECT_EQ(monitor.terminate(), 0);
    }
    std::filesystem::remove_all(dir);
}

struct BadCommandLine {
    std::vector<std::string> args;
    int status;
    std::string says;
};

// Runs the monitor with standard error in its output; every line it writes
// there must be its own, by name.
std::vector<std::string> runToTheEnd(const std::vector<std::string>& args,
                                     std::optional<int>& status) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                  COMDIRETA_MONITOR_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess run(argv);
    status = run.waitForExit(10s);
    return allLines(run);
}

TEST(MonitorCommandLine, BadOptionsAndDevicesOpenNothing) {
    test::PtyPeer printer;
    test::PtyPeer appLine;
    // Held by another program, as the port layer holds a device.
    test::PtyPeer busy;
    TAfComPort holder;
    holder.useDevice(busy.path());
    holder.OpenPort();
    const std::string nowhere = "/nonexistent/dir/file";
    // Never made: the monitor opens its devices before its log.
    const std::string unmadeLog =
        (std::filesystem::temp_directory_path() / ("monitor-unmade-" + std::to_string(getpid())))
            .string();
    const std::string nobody = "socket://127.0.0.1:" + std::to_string(test::freeLocalPort());
    const std::vector<BadCommandLine> cases = {
        {{}, 64, "--port"},
        {{"--port", "9"}, 64, "--port"},
        {{"--port", "1", "--device", "/dev/null"}, 64, "excludes"},
        {{"--tap", "/dev/null"}, 64, "--tap"},
        {{"--bogus"}, 64, "--bogus"},
        // A value that is the next option, or empty, is no name.
        {{"--device", printer.path(), "--log", "--json"},
         64,
         "--log needs a value, not the option \"--json\" (--log=--json takes it as the value)"},
        {{"--device", "--json"}, 64, "--device needs a value, not the option \"--json\""},
        {{"--port", "x"}, 64, "--port: x is not a port number (1 to 4) (see --help)"},
        {{"--device", printer.path(), "--log", "a", "--log", "b"}, 64, "--log given twice"},
        {{"--device", printer.path(), "--work-timeout-ms", "0"},
         64,
         "--work-timeout-ms: 0 is not a number of milliseconds (1 to 3600000)"},
        // One device cannot be both lines of a tap: its own lock is no other program's.
        {{"--tap", printer.path(), printer.path()}, 64, "given for both lines"},
        // An address not in its form is a bad command line, as a bad number is.
        {{"--device", "socket://127.0.0.1"}, 64, "--device: not a network address"},
        {{"--device", "rfc2217://[::1:4001"}, 64, "--device: not a network address"},
        {{"--tap", "socket://h", printer.path()}, 64, "--tap: not a network address"},
        // A numbered port's failure names the device behind the number.
        {{"--port", "4"}, 2, "(COM4 is "},
        {{"--device", printer.path(), "--link", ""}, 64, "--link: the value is empty"},
        {{"--device", printer.path(), "--link="}, 64, "--link: the value is empty"},
        {{"--device", printer.path(), "--log", ""}, 64, "--log: the value is empty"},
        {{"--device", "/nonexistent/tty"}, 2, "cannot open /nonexistent/tty: no such device"},
        {{"--tap", printer.path(), "/nonexistent/tty"}, 2, "cannot open /nonexistent/tty"},
        {{"--device", printer.path(), "--log", nowhere}, 73, nowhere.c_str()},
        {{"--device", printer.path(), "--link", nowhere}, 73, nowhere.c_str()},
        // The program's side given as a device.
        {{"--app-device", appLine.path()}, 64, "give one of"},
        {{"--tap", printer.path(), busy.path(), "--app-device", appLine.path()}, 64, "excludes"},
        {{"--device", printer.path(), "--app-device", ""}, 64, "--app-device: the value is empty"},
        {{"--device", printer.path(), "--app-device", "socket://h"},
         64,
         "--app-device: not a network address"},
        {{"--device", printer.path(), "--app-device", printer.path()},
         64,
         "is the printer's device too"},
        {{"--port", "1", "--app-device", "com1"}, 64, "is the printer's device too"},
        {{"--device", "COM3", "--app-device", "COM3"}, 64, "is the printer's device too"},
        // COM4's device by its number on one side and its path on the other.
        {{"--port", "4", "--app-device", TAfComPort::devicePath(4)},
         64,
         "is the printer's device too"},
        {{"--device", printer.path(), "--app-device", appLine.path(), "--follow-settings"},
         64,
         "--follow-settings needs the monitor's own pseudo-terminal"},
        {{"--device", printer.path(), "--app-device", appLine.path(), "--link", nowhere},
         64,
         "--link points at the monitor's own pseudo-terminal"},
        {{"--device", printer.path(), "--app-device", "/nonexistent/tty", "--log", unmadeLog},
         2,
         "cannot open /nonexistent/tty: no such device"},
        {{"--device", printer.path(), "--app-device", busy.path()},
         2,
         "cannot open " + busy.path() + ": in use"},
        {{"--device", printer.path(), "--app-device", nobody}, 2, nobody},
        // A port's name is the port map's port, as --port N is.
        {{"--device", printer.path(), "--app-device", "COM4"}, 2, "(COM4 is "},
    };
    for (const BadCommandLine& c : cases) {
        SCOPED_TRACE(c.says);
        std::optional<int> status;
        const std::vector<std::string> lines = runToTheEnd(c.args, status);
        EXPECT_EQ(status, c.status);
        std::string all;
        for (const auto& l : lines) {
            all += l + '\n';
            EXPECT_TRUE(l.starts_with("comdireta-monitor: ")) << l;
        }
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        EXPECT_EQ(all.find("application side on"), std::string::npos) << all;
    }
    EXPECT_FALSE(std::filesystem::exists(unmadeLog));
    // The printer's device, opened before the program's failed, is let go.
    TAfComPort again;
    again.useDevice(printer.path());
    EXPECT_NO_THROW(again.OpenPort());
}

// --help: a list laid out for reading, with the exit statuses and examples,
// and none of the parser's own notation.
TEST(MonitorCommandLine, HelpIsLaidOutForPeople) {
    std::optional<int> status;
    const std::vector<std::string> lines = runToTheEnd({"--help"}, status);
    EXPECT_EQ(status, 0);
    std::string all;
    for (const auto& l : lines) {
        all += l + '\n';
        EXPECT_LE(l.size(), 80u) << l;
    }
    for (const char* wanted : {"Usage: comdireta-monitor", "\n  --log FILE ", "\nExit status:\n",
                               "\n  73 ", "\nExamples:\n"}) {
        EXPECT_NE(all.find(wanted), std::string::npos) << wanted;
    }
    for (const char* noise : {" x 2", ":INT", "Excludes:", "TEXT"}) {
        EXPECT_EQ(all.find(noise), std::string::npos) << noise;
    }
}

}  // namespace
}  // namespace comdireta
