// The session report: its text made safe, the SHA-256 of a script, the
// pairing and figures of a trace written by hand; then the real programs
// (the sender against the sim with every fault, a monitor's recording, a
// sim's log as JSON and as text) and their pages opened in headless
// Chromium, all in one start of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"
#include "frame.h"
#include "html_report.h"
#include "html_text.h"
#include "recorded_trace.h"
#include "session.h"
#include "sha256.h"
#include "support/child_process.h"
#include "support/headless_chromium.h"
#include "support/json_text.h"
#include "support/temp_dir.h"
#include "timing.h"
#include "trace_format.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using report::Fault;
using test::ChildProcess;
using test::TempDir;
using trace::Direction;

TEST(ReportText, WhatATraceHoldsIsShownAsTextInValidUtf8) {
    struct Case {
        std::string in;
        std::string escaped;   // for an element or an attribute
        std::string pictures;  // the line's bytes, one character each
    };
    const Case cases[] = {
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
         "<script>alert('x')</script>"},
        {"a&b \"c\"", "a&amp;b &quot;c&quot;", "a&b \"c\""},
        {"\x02*15\x03\x95", "\xE2\x90\x82*15\xE2\x90\x83\xEF\xBF\xBD",
         "\xE2\x90\x82*15\xE2\x90\x83\xEF\xBF\xBD"},
        {std::string("\x06\x15\x00\x7f", 4), "\xE2\x90\x86\xE2\x90\x95\xE2\x90\x80\xE2\x90\xA1",
         "\xE2\x90\x86\xE2\x90\x95\xE2\x90\x80\xE2\x90\xA1"},
        // UTF-8 passes as it is; its bytes on the line are Latin-1 each.
        {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o", "a\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3o"},
        // Not UTF-8: a lone lead byte, an overlong slash, a surrogate, a cut sequence.
        {"\xC3(", "\xEF\xBF\xBD(", "\xC3\x83("},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\x80\xC2\xAF"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xC3\xAD\xC2\xA0\xEF\xBF\xBD"},
        {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD", "x\xC3\xA2\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report::escaped(c.in), c.escaped) << c.in;
        EXPECT_EQ(report::pictures(c.in), c.pictures) << c.in;
    }
    EXPECT_EQ(report::picturesHtml("<\x02>"), "&lt;\xE2\x90\x82&gt;");
}

TEST(ReportScriptHash, IsSha256AsSha256sumPrintsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's tail.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& [text, hash] : cases) {
        EXPECT_EQ(report::sha256Hex(text), hash) << text.size() << " bytes";
    }
}

// A sender's trace written by hand, each record at a chosen millisecond.
struct Line {
    double ms;
    trace::TraceRecord record;
};

trace::TraceRecord frame(Direction d, const std::string& text) {
    return trace::frameRecord(d, buildFrame(text));
}
trace::TraceRecord byte(Direction d, const char* kind) {
    return trace::byteRecord(d, kind, {});
}

std::vector<Line> handTrace() {
    const Direction out = Direction::ToPrinter;
    const Direction in = Direction::ToHost;
    std::string bad = buildFrame("*34+0000");
    bad.back() = static_cast<char>(bad.back() ^ 1);
    return {
        // Three *15 whose ACK, working and whole times are 1/2/3, 10/20/40
        // and 11.5/22.5/43.5 ms.
        {0, frame(out, "*15")},
        {1, byte(in, "ack")},
        {11, frame(in, "*15+0000")},
        {11.5, byte(out, "ack")},
        {100, frame(out, "*15")},
        {102, byte(in, "ack")},
        {122, frame(in, "*15+0000")},
        {122.5, byte(out, "ack")},
        {200, frame(out, "*15")},
        {203, byte(in, "ack")},
        {243, frame(in, "*15+0000")},
        {243.5, byte(out, "ack")},
        // Refused.
        {300, frame(out, "*01")},
        {300.5, byte(in, "nak")},
        // A damaged reply, answered with NAK and sent again: it ends well.
        {400, frame(out, "*34")},
        {401, byte(in, "ack")},
        {410, trace::frameRecord(in, bad)},
        {410.5, byte(out, "nak")},
        {411, frame(in, "*34+0000")},
        {411.5, byte(out, "ack")},
        // A status frame of the printer's own.
        {500, frame(in, "*06!0000")},
        {500.5, byte(out, "ack")},
        // Noise, then the line lost with the command waiting for its reply.
        {600, frame(out, "*99")},
        {601, byte(in, "ack")},
        {605, trace::byteRecord(in, "noise", std::string("\xff\xfe"))},
        {610, trace::byteRecord(in, "hangup", {})},
    };
}

report::Session handSession(const TempDir& dir) {
    const auto t0 = std::chrono::system_clock::time_point(1'765'000'000s);
    std::string text;
    for (const Line& l : handTrace()) {
        const auto at = t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double, std::milli>(l.ms));
        text +=
            trace::formatLine(trace::TraceFormat::Json, at, l.record, trace::kSenderParties) + '\n';
    }
    const std::string path = dir.file("hand.jsonl", text);
    const trace::ReadResult read = trace::readRecordedTrace(path);
    EXPECT_TRUE(read.trace);
    report::Session session;
    if (read.trace) {
        report::addTrace(session, path, *read.trace);
    }
    return session;
}

TEST(ReportSession, EachExchangeIsPairedAndItsFaultsNamed) {
    TempDir dir;
    const report::Session session = handSession(dir);
    struct Expected {
        std::string command;  // empty: the printer's own frame
        std::string result;
        bool good;
        std::vector<Fault> faults;
    };
    const std::vector<Expected> expected = {
        {"*15", "+0000", true, {}},
        {"*15", "+0000", true, {}},
        {"*15", "+0000", true, {}},
        {"*01", "nak", false, {Fault::Nak}},
        {"*34", "+0000", true, {Fault::Resend, Fault::BadChecksum}},
        {"", "status", false, {Fault::StatusFrame}},
        {"*99", "unfinished", false, {Fault::Noise, Fault::PortLost, Fault::Unfinished}},
    };
    ASSERT_EQ(session.exchanges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const report::Exchange& e = session.exchanges[i];
        SCOPED_TRACE("exchange " + std::to_string(i));
        EXPECT_EQ(e.command, expected[i].command);
        EXPECT_EQ(e.unsolicited, expected[i].command.empty());
        EXPECT_EQ(e.result, expected[i].result);
        EXPECT_EQ(e.good, expected[i].good);
        for (const Fault f : report::kAllFaults) {
            const bool wanted = std::find(expected[i].faults.begin(), expected[i].faults.end(),
                                          f) != expected[i].faults.end();
            EXPECT_EQ(e.has(f), wanted) << report::faultName(f);
        }
    }
    // The damaged reply's exchange carries its bytes both ways: command,
    // ACK, the bad reply, NAK, the good reply, ACK.
    const report::Exchange& resent = session.exchanges[4];
    ASSERT_EQ(resent.wireEnd - resent.wireBegin, 6u);
    EXPECT_EQ(session.wire[resent.wireBegin + 2].checksumOk, false);
    EXPECT_EQ(session.wire[resent.wireBegin + 3].bytes, std::string(1, NAK));
}

TEST(ReportSession, TheSendersJudgementGoesBesideEachCommandAndNoCommandIsLost) {
    TempDir dir;
    report::Session session = handSession(dir);
    const auto judged = [](const char* command, const char* expected, const char* verdict,
                           bool met) {
        return std::pair{std::string(command), report::Expectation{expected, verdict, met}};
    };
    report::attachExpectations(
        session,
        {judged("*15", "0000", "ok", true), judged("*15", "0000", "ok", true),
         judged("*15", "0000", "ok", true), judged("*01", "nak", "nak", true),
         judged("*34", "0000", "bad-reply", false), judged("*99", "0000", "port-lost", false),
         // Never reached the line: the port was gone.
         judged("*15", "0000", "port-lost", false)});
    ASSERT_EQ(session.exchanges.size(), 8u);
    const std::vector<std::pair<bool, std::vector<Fault>>> expected = {
        {true, {}},
        {true, {}},
        {true, {}},
        {true, {Fault::Nak}},  // met: a NAK was what it expected
        {false, {Fault::Resend, Fault::BadChecksum, Fault::Unmet}},
        {false, {Fault::StatusFrame}},  // the printer's own frame: nobody's expectation
        {false, {Fault::Noise, Fault::PortLost, Fault::Unfinished, Fault::Unmet}},
        {false, {Fault::PortLost, Fault::Unmet}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i));
        const report::Exchange& e = session.exchanges[i];
        EXPECT_EQ(e.good, expected[i].first);
        EXPECT_EQ(e.expectation.has_value(), !e.unsolicited);
        for (const Fault f : report::kAllFaults) {
            const bool wanted = std::find(expected[i].second.begin(), expected[i].second.end(),
                                          f) != expected[i].second.end();
            EXPECT_EQ(e.has(f), wanted) << report::faultName(f);
        }
    }
    const report::Exchange& lost = session.exchanges.back();
    EXPECT_EQ(lost.command, "*15");
    EXPECT_EQ(lost.wireBegin, lost.wireEnd);
    EXPECT_EQ(lost.start, *session.last);
}

TEST(ReportSession, TheTimesPerCommandAreTheTracesOwn) {
    TempDir dir;
    const report::Session session = handSession(dir);
    const auto timings = report::timingByCommand(session, 4);
    ASSERT_GE(timings.size(), 1u);
    const report::CommandTiming& t = timings[0];
    EXPECT_EQ(t.command, "*15");
    EXPECT_EQ(t.exchanges, 3u);
    const auto near = [](const report::Figures& f, std::vector<double> want) {
        const std::vector<double> got = {f.min, f.median, f.p95, f.max};
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(got[k], want[k], 0.002) << k;
        }
    };
    near(t.ack, {1, 2, 3, 3});
    near(t.work, {10, 20, 40, 40});
    near(t.whole, {11.5, 22.5, 43.5, 43.5});
    // 10 to 40 ms in four bins of 7.5: 10 and 20 in the first two, 40 in the last.
    EXPECT_EQ(t.workHistogram.bins, (std::vector<std::size_t>{1, 1, 0, 1}));
    EXPECT_EQ(timings[1].command, "*01");
    EXPECT_EQ(timings[1].work.count, 0u);
}

TEST(ReportPage, ALargeSessionHoldsItsFaultyAndFirstRowsAndTheRestAsData) {
    TempDir dir;
    const report::Session session = handSession(dir);
    report::ReportLimits limits;
    limits.firstRows = 2;
    limits.faultyRows = 1;
    const std::string page = report::htmlReport(session, {}, limits);
    const auto count = [&page](const std::string& what) {
        std::size_t n = 0;
        for (auto at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    // One faulty row, then the first two (both good).
    EXPECT_EQ(count("<tr class=\"bad\">"), 1u);
    EXPECT_EQ(count("<tr class=\"good\">"), 2u);
    // Every exchange is in the data: seven, each with its stretch first.
    const auto data = page.find("id=\"report-data\">");
    ASSERT_NE(data, std::string::npos);
    const auto end = page.find("</script>", data);
    const auto json = test::parseJson(page.substr(data + 17, end - data - 17));
    EXPECT_EQ(json["e"].size(), 7u);
}

// ---- the programs, and their pages in Chromium ----

using test::Finished;

bool has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sim's answer to a command it does not know is an error code: a command
// text that holds markup shows how the page treats it.
const std::string kMarkup = "*<script>alert(1)</script>";

// Every page of the suite, made once and opened in one start of Chromium.
// Its members are read by the checks of the pages below.
class ReportPages : public ::testing::Test {
public:
    static void SetUpTestSuite() {
#ifdef COMDIRETA_SANITIZED
        return;  // the programs' and the browser's side are tried by the plain build
#endif
        if (!test::chromiumPath()) {
            return;
        }
        dir_ = new TempDir;
        made_ = new Made;
        recordSenderAgainstTheSim();
        recordTheMonitor();
        recordALongRun();
        // The sender's page as a browser that runs no script shows it.
        std::string page = readFile(dir_->path("send.html"));
        for (auto at = page.find("<script"); at != std::string::npos; at = page.find("<script")) {
            page.erase(at, page.find("</script>", at) + 9 - at);
        }
        dir_->file("send-no-script.html", page);
        std::vector<std::string> files;
        for (const std::string name :
             {"send", "send-log", "sim", "sim-text", "monitor", "many", "send-no-script"}) {
            files.push_back(dir_->path(name + ".html"));
        }
        made_->pages = test::openPages(files, dir_->path(""), made_->problem);
    }
    static void TearDownTestSuite() {
        delete made_;
        delete dir_;
        made_ = nullptr;
        dir_ = nullptr;
    }

    void SetUp() override {
#ifdef COMDIRETA_SANITIZED
        GTEST_SKIP() << "Chromium's side is tried by the plain build";
#endif
        if (!test::chromiumPath()) {
            GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
        }
        ASSERT_TRUE(made_->pages) << made_->problem;
    }

    static const test::OpenedPage& page(std::size_t k) {
        return (*made_->pages)[k];
    }

    struct Command {
        std::string command, expected, verdict;
        bool met = false;
    };
    struct Made {
        std::vector<Command> commands;  // the sender's own word on each
        int met = 0, sent = 0;
        std::vector<std::string> sendLines;
        std::optional<std::vector<test::OpenedPage>> pages;
        std::string problem;
    };

    static std::string simDevice(ChildProcess& sim) {
        const auto banner = sim.waitForLine("printer on ");
        EXPECT_TRUE(banner) << "the sim did not start";
        return banner ? banner->substr(banner->rfind(' ') + 1) : std::string();
    }

    static void report(const std::vector<std::string>& traces, const std::string& out) {
        std::vector<std::string> argv = {COMDIRETA_TRACE_PATH, "report"};
        argv.insert(argv.end(), traces.begin(), traces.end());
        argv.insert(argv.end(), {"-o", out});
        const Finished made = test::runToEndWithErrors(argv);
        EXPECT_EQ(made.status, kOk) << testing::PrintToString(made.lines);
    }

    // The sender against the sim with every fault the sim plays, its own
    // --report and --log, and the sim's JSON log, also written as text.
    static void recordSenderAgainstTheSim() {
        const std::string simLog = dir_->path("sim.jsonl");
        // The sim's faults, a command each, the last one a hang-up.
        std::vector<std::string> simArgs = {
            COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "20", "--answer-timeout-ms", "300",
            "--json",           "--log",     simLog};
        for (const char* fault :
             {"*01=nak", "*02=corrupt", "*03=noise", "*04=status-mid", "*05=split:2,3",
              "*06=ack-only", "*07=silent", "*08=short", "*09=hangup"}) {
            simArgs.insert(simArgs.end(), {"--fault-for", fault});
        }
        ChildProcess sim(simArgs);
        const std::string device = simDevice(sim);
        const std::string script =
            dir_->file("script.txt", "*15\n*01 => nak\n*02\n*03\n*04\n*05\n*06\n*07\n*08\n" +
                                         kMarkup + " => error\n*15\n*15\n*09\n");
        const Finished send = test::runToEndWithErrors(
            {COMDIRETA_SEND_PATH, "--device", device, "--keep-going", "--json", "--gap-ms", "200",
             "--ack-timeout-ms", "300", "--reply-timeout-ms", "300", "--script", script, "--log",
             dir_->path("send.log"), "--report", dir_->path("send.html")});
        // The printer hangs up on the last command: the port is lost.
        EXPECT_EQ(send.status, kDeviceFailed) << testing::PrintToString(send.lines);
        EXPECT_EQ(sim.terminate(), 0);
        made_->sendLines = send.lines;
        for (const std::string& line : send.lines) {
            if (!line.starts_with("{")) {
                continue;
            }
            const auto j = test::parseJson(line);
            if (j["type"] == "command") {
                made_->commands.push_back({j["command"], j["expected"], j["verdict"], j["met"]});
            } else if (j["type"] == "summary") {
                made_->met = j["met"];
                made_->sent = j["sent"];
            }
        }
        report({dir_->path("send.log")}, dir_->path("send-log.html"));
        report({simLog}, dir_->path("sim.html"));
        // The same records in the text form, as the sim writes it without --json.
        const trace::ReadResult read = trace::readRecordedTrace(simLog);
        ASSERT_TRUE(read.trace);
        std::string text;
        for (const trace::TimedRecord& r : read.trace->records) {
            text += trace::formatLine(trace::TraceFormat::Text, r.at, r.record,
                                      trace::kSimTraceParties) +
                    '\n';
        }
        report({dir_->file("sim.log", text)}, dir_->path("sim-text.html"));
    }

    static void recordTheMonitor() {
        ChildProcess sim(
            {COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "10", "--fault-for", "*01=nak"});
        const std::string device = simDevice(sim);
        const std::string log = dir_->path("monitor.log");
        ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device", device, "--quiet", "--log", log});
        const auto sides = monitor.waitForLine("application side on ");
        ASSERT_TRUE(sides);
        const Finished send = test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device",
                                                        sides->substr(sides->rfind(' ') + 1),
                                                        "--keep-going", "*15", "*01", "*34"});
        EXPECT_EQ(send.status, kFailed) << testing::PrintToString(send.lines);
        EXPECT_EQ(monitor.terminate(), kOk);
        report({log}, dir_->path("monitor.html"));
    }

    // More exchanges than the page holds as rows.
    static void recordALongRun() {
        ChildProcess sim({COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "0"});
        const std::string device = simDevice(sim);
        const Finished send =
            test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device", device, "--repeat", "160",
                                      "--report", dir_->path("many.html"), "*15", "*34"},
                                     60s);
        EXPECT_EQ(send.status, kOk) << testing::PrintToString(send.lines);
    }

    static inline TempDir* dir_ = nullptr;
    static inline Made* made_ = nullptr;
};

// The row of the exchanges table, as the page shows it: its cells
// separated by tabs, the command's (which opens to its bytes) on a line of
// its own.
bool showsRow(const test::OpenedPage& p, const std::string& command, const std::string& expected,
              const std::string& result) {
    return p.text.find("\t\n" + report::pictures(command) + "\n\t" + expected + '\t' + result) !=
           std::string::npos;
}

void theSendersPageShowsEachCommandsExpectationBesideWhatHappened() {
    const test::OpenedPage& p = ReportPages::page(0);
    ASSERT_EQ(ReportPages::made_->commands.size(), 13u)
        << testing::PrintToString(ReportPages::made_->sendLines);
    for (const ReportPages::Command& c : ReportPages::made_->commands) {
        EXPECT_TRUE(showsRow(p, c.command, c.expected,
                             (c.met ? "\xE2\x9C\x93 " : "\xE2\x9C\x97 ") + c.verdict))
            << c.command << " " << c.expected << " " << c.verdict;
    }
    EXPECT_NE(p.text.find(
                  std::to_string(ReportPages::made_->met) + " of " +
                  std::to_string(ReportPages::made_->sent) + " commands met their expectation; " +
                  std::to_string(ReportPages::made_->sent - ReportPages::made_->met) + " did not."),
              std::string::npos);
    EXPECT_NE(p.text.find("FAIL"), std::string::npos);
    EXPECT_NE(p.text.find(report::sha256Hex(readFile(ReportPages::dir_->path("script.txt")))),
              std::string::npos);
    // Every fault the sim played is named, with its symbol.
    for (const Fault f :
         {Fault::Nak, Fault::Resend, Fault::BadChecksum, Fault::NoAnswer, Fault::NoReply,
          Fault::StatusFrame, Fault::Noise, Fault::PortLost, Fault::Unmet}) {
        EXPECT_NE(
            p.text.find(std::string(report::faultSymbol(f)) + ' ' + report::faultName(f) + ": "),
            std::string::npos)
            << report::faultName(f);
    }
}

void theTimingTableHoldsTheFiguresOfTheTraceWorkedOutByHand() {
    // The *15 exchanges of the sender's log, from its records.
    const trace::ReadResult read = trace::readRecordedTrace(ReportPages::dir_->path("send.log"));
    ASSERT_TRUE(read.trace);
    const auto& records = read.trace->records;
    std::vector<double> ack, work;
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (std::size_t k = 0; k + 2 < records.size(); ++k) {
        if (records[k].record.kind == "frame" && records[k].record.bytes == buildFrame("*15") &&
            records[k + 1].record.kind == "ack" && records[k + 2].record.kind == "frame") {
            ack.push_back(ms(records[k + 1].at - records[k].at));
            work.push_back(ms(records[k + 2].at - records[k + 1].at));
        }
    }
    ASSERT_EQ(ack.size(), 3u);
    std::sort(ack.begin(), ack.end());
    std::sort(work.begin(), work.end());
    // Three values: the median is the middle one, the p95 (nearest rank) the greatest.
    const auto figures = [](const std::vector<double>& v) {
        return report::formatMs(v[0]) + '\t' + report::formatMs(v[1]) + '\t' +
               report::formatMs(v[2]) + '\t' + report::formatMs(v[2]);
    };
    const std::string row = "*15\t3\t" + figures(ack) + '\t' + figures(work) + '\t';
    EXPECT_NE(ReportPages::page(0).text.find(row), std::string::npos) << row << "\n"
                                                                      << ReportPages::page(0).text;
    EXPECT_NE(ReportPages::page(1).text.find(row), std::string::npos) << row;
}

void nothingIsFetchedAndNothingPointsOutsideThePage() {
    for (std::size_t k = 0; k < ReportPages::made_->pages->size(); ++k) {
        EXPECT_EQ(ReportPages::page(k).fetched, std::vector<std::string>{}) << "page " << k;
        EXPECT_EQ(ReportPages::page(k).outside, std::vector<std::string>{}) << "page " << k;
        EXPECT_NE(ReportPages::page(k).text.find("Exchanges"), std::string::npos) << "page " << k;
    }
}

void aCommandHoldingMarkupIsShownAsText() {
    for (std::size_t k : {0, 1, 2}) {
        const test::OpenedPage& p = ReportPages::page(k);
        EXPECT_NE(p.text.find(kMarkup), std::string::npos) << "page " << k;
        // The page's own two scripts (its data and its code), none of the command's.
        std::size_t scripts = 0;
        for (auto at = p.dom.find("<script"); at != std::string::npos;
             at = p.dom.find("<script", at + 1)) {
            ++scripts;
        }
        EXPECT_EQ(scripts, 2u) << "page " << k;
    }
}

void theSimsLogAsJsonAndAsTextGiveTheSameReport() {
    const auto from = [](const std::string& text) {
        const auto at = text.find("Timing per command");
        return at == std::string::npos ? std::string() : text.substr(at);
    };
    EXPECT_FALSE(from(ReportPages::page(2).text).empty());
    EXPECT_EQ(from(ReportPages::page(2).text), from(ReportPages::page(3).text));
    // And the sim's view is the sender's: the same commands ended the same way.
    EXPECT_TRUE(showsRow(ReportPages::page(2), kMarkup, "\xE2\x80\x93", "\xE2\x9C\x97 -0001"));
}

void aMonitorsRecordingIsPairedIntoExchanges() {
    const test::OpenedPage& p = ReportPages::page(4);
    EXPECT_NE(p.text.find("2 of 3 commands ended well (result code 0000); 1 did not."),
              std::string::npos)
        << p.text;
    EXPECT_TRUE(showsRow(p, "*15", "\xE2\x80\x93", "\xE2\x9C\x93 +0000"));
    EXPECT_TRUE(showsRow(p, "*01", "\xE2\x80\x93", "\xE2\x9C\x97 nak"));
}

void aLongRunKeepsItsRowsAsDataUntilAStretchIsOpened() {
    const std::string file = readFile(ReportPages::dir_->path("many.html"));
    std::size_t rows = 0;
    for (auto at = file.find("<tr class=\"good\">"); at != std::string::npos;
         at = file.find("<tr class=\"good\">", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, report::ReportLimits{}.firstRows);
    // Opened, every stretch holds its own exchanges as rows, as many as its
    // summary says: 320 more.
    EXPECT_EQ(ReportPages::page(5).rows, 320u + rows);
    std::size_t built = 0;
    for (const std::string& stretch : ReportPages::page(5).stretches) {
        const auto tab = stretch.rfind('\t');
        const std::size_t count = std::stoul(stretch.substr(tab + 1));
        EXPECT_NE(stretch.find(" \xC2\xB7 " + std::to_string(count) + " exchange"),
                  std::string::npos)
            << stretch;
        built += count;
    }
    EXPECT_EQ(built, 320u);
    EXPECT_NE(ReportPages::page(5).text.find("320 of 320 commands met their expectation"),
              std::string::npos);
}

void withoutItsScriptThePageShowsTheSame() {
    const test::OpenedPage& p = ReportPages::page(6);
    EXPECT_EQ(p.dom.find("<script"), std::string::npos);
    for (const ReportPages::Command& c : ReportPages::made_->commands) {
        EXPECT_TRUE(showsRow(p, c.command, c.expected,
                             (c.met ? "\xE2\x9C\x93 " : "\xE2\x9C\x97 ") + c.verdict))
            << c.command;
    }
    // Up to the timeline's stretches, which the script fills once opened.
    const auto from = [](const std::string& text) { return text.substr(0, text.find("Timeline")); };
    EXPECT_EQ(from(p.text), from(ReportPages::page(0).text));
}

void aScreenshotOfThePageIsNotBlank() {
    const std::string png = ReportPages::dir_->path("send.png");
    ASSERT_TRUE(
        test::screenshot(ReportPages::dir_->path("send.html"), png, ReportPages::dir_->path("")));
    // A blank page gives about 9 KB; this one draws a verdict, tables and charts.
    EXPECT_GT(std::filesystem::file_size(png), 30'000u);
}

// One test, so that the pages are made and Chromium started once: ctest
// runs each test of a program in a process of its own.
TEST_F(ReportPages, EveryPageReadsAsItShouldInABrowser) {
    {
        SCOPED_TRACE("TheSendersPageShowsEachCommandsExpectationBesideWhatHappened");
        theSendersPageShowsEachCommandsExpectationBesideWhatHappened();
    }
    {
        SCOPED_TRACE("TheTimingTableHoldsTheFiguresOfTheTraceWorkedOutByHand");
        theTimingTableHoldsTheFiguresOfTheTraceWorkedOutByHand();
    }
    {
        SCOPED_TRACE("NothingIsFetchedAndNothingPointsOutsideThePage");
        nothingIsFetchedAndNothingPointsOutsideThePage();
    }
    {
        SCOPED_TRACE("ACommandHoldingMarkupIsShownAsText");
        aCommandHoldingMarkupIsShownAsText();
    }
    {
        SCOPED_TRACE("TheSimsLogAsJsonAndAsTextGiveTheSameReport");
        theSimsLogAsJsonAndAsTextGiveTheSameReport();
    }
    {
        SCOPED_TRACE("AMonitorsRecordingIsPairedIntoExchanges");
        aMonitorsRecordingIsPairedIntoExchanges();
    }
    {
        SCOPED_TRACE("ALongRunKeepsItsRowsAsDataUntilAStretchIsOpened");
        aLongRunKeepsItsRowsAsDataUntilAStretchIsOpened();
    }
    {
        SCOPED_TRACE("WithoutItsScriptThePageShowsTheSame");
        withoutItsScriptThePageShowsTheSame();
    }
    {
        SCOPED_TRACE("AScreenshotOfThePageIsNotBlank");
        aScreenshotOfThePageIsNotBlank();
    }
}

TEST(ReportProgram, BadInputEndsWithItsStatusOrAPageThatSaysWhatWasLeftOut) {
    TempDir dir;
    const std::string good = trace::formatLine(
        trace::TraceFormat::Json, std::chrono::system_clock::now(),
        trace::frameRecord(Direction::ToPrinter, buildFrame("*15")), trace::kSenderParties);
    const std::string sim = trace::formatLine(
        trace::TraceFormat::Json, std::chrono::system_clock::now(),
        trace::frameRecord(Direction::ToPrinter, buildFrame("*15")), trace::kSimTraceParties);
    struct Case {
        std::string name;
        std::vector<std::string> traces;  // file contents
        std::string output;               // empty: beside the first trace
        int status;
        std::string said;       // on standard error
        std::string inThePage;  // empty: no page
    };
    const std::vector<Case> cases = {
        {"not a trace", {"hello\nworld\n"}, "", kNoInput, "no trace to report on", ""},
        {"empty", {""}, "", kNoInput, "no trace record in it; left out", ""},
        {"a truncated last line",
         {good + "\n" + good.substr(0, good.size() / 2)},
         "",
         kOk,
         "1 line skipped (line 2",
         "1 line skipped (line 2"},
        {"two programs' traces",
         {good + "\n", sim + "\n"},
         "",
         kOk,
         "written by comdireta-sim, not by comdireta-send",
         "left out"},
        {"an output that cannot be written",
         {good + "\n"},
         "/nonexistent/x.html",
         kCannotCreate,
         "/nonexistent/x.html: No such file or directory",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {COMDIRETA_TRACE_PATH, "report"};
        for (std::size_t k = 0; k < c.traces.size(); ++k) {
            argv.push_back(dir.file("t" + std::to_string(k) + ".jsonl", c.traces[k]));
        }
        const std::string page = c.output.empty() ? dir.path("t0.html") : c.output;
        std::filesystem::remove(page);
        if (!c.output.empty()) {
            argv.insert(argv.end(), {"-o", c.output});
        }
        const Finished run = test::runToEndWithErrors(argv);
        EXPECT_EQ(run.status, c.status) << testing::PrintToString(run.lines);
        EXPECT_TRUE(has(run.lines, c.said)) << testing::PrintToString(run.lines);
        EXPECT_TRUE(has(run.lines, "comdireta-trace: ")) << testing::PrintToString(run.lines);
        if (c.inThePage.empty()) {
            EXPECT_FALSE(std::filesystem::exists(page));
        } else {
            EXPECT_NE(readFile(page).find(c.inThePage), std::string::npos);
        }
    }
}

TEST(ReportProgram, TheSenderRefusesAReportItCannotWriteBeforeSendingAnything) {
    TempDir dir;
    ChildProcess sim(
        {COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "0", "--log", dir.path("sim.log")});
    const auto banner = sim.waitForLine("printer on ");
    ASSERT_TRUE(banner);
    const Finished send = test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device",
                                                    banner->substr(banner->rfind(' ') + 1),
                                                    "--report", "/nonexistent/run.html", "*15"});
    EXPECT_EQ(send.status, kCannotCreate);
    EXPECT_TRUE(has(send.lines, "comdireta-send: cannot write the report /nonexistent/run.html"))
        << testing::PrintToString(send.lines);
    EXPECT_EQ(sim.terminate(), 0);
    EXPECT_EQ(readFile(dir.path("sim.log")).find("frame"), std::string::npos);
}

}  // namespace
}  // namespace comdireta
