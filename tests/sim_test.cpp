// The virtual printer: its core driven directly, then the comdireta-sim
// program run as a child and talked to through the tool's own serial port.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "af_com_port.h"
#include "control_request.h"
#include "device_link.h"
#include "fault_plan.h"
#include "frame.h"
#include "input_line.h"
#include "line_timing.h"
#include "pty_device.h"
#include "replay_book.h"
#include "request_lines.h"
#include "scenario.h"
#include "sim_options.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/json_text.h"
#include "support/poll_until.h"
#include "support/port_calls.h"
#include "support/printer_frame.h"
#include "support/proc_stats.h"
#include "support/pty_peer.h"
#include "support/resource_ceilings.h"
#include "trace_format.h"
#include "virtual_printer.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using sim::Clock;
using test::ChildProcess;

const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
const std::string kReply15 = buildFrame("*15+0000");
const std::string kReply34 = buildFrame("*34+0000|00000000");

using test::hex;
using test::pollUntil;
using test::withBadChecksum;

// ---------------------------------------------------------------------------
// The core, without a process

TEST(SimScenario, NamesParseAndPrintBack) {
    for (const sim::Scenario& s : sim::allScenarios()) {
        const auto again = sim::parseScenario(s.name());
        ASSERT_TRUE(again) << s.name();
        EXPECT_EQ(again->name(), s.name());
    }
    EXPECT_EQ(sim::allScenarios().size(), 14u);
    EXPECT_EQ(sim::parseScenario("split")->name(), "split:1,4");
    EXPECT_EQ(sim::parseScenario("split:2,3,1")->pieces, (std::vector<std::size_t>{2, 3, 1}));
    EXPECT_EQ(sim::parseScenario("error")->code, "0010");
    EXPECT_EQ(sim::parseScenario("error:0123")->code, "0123");
    for (const char* bad : {"", "bogus", "split:", "split:0", "split:1,", "split:a", "error:12",
                            "error:12345", "nak:1"}) {
        EXPECT_EQ(sim::parseScenario(bad), std::nullopt) << bad;
    }
}

TEST(SimFaultPlan, ArmedBeatsLongestPrefixBeatsEveryCommandBeatsRandom) {
    sim::FaultPlan plan;
    plan.setRandom(1.0, 7);
    plan.setEveryCommand(*sim::parseScenario("short"));
    plan.addForPrefix("*0", *sim::parseScenario("nak"));
    plan.addForPrefix("*01", *sim::parseScenario("silent"));
    plan.armNext(*sim::parseScenario("corrupt"));

    struct Case {
        std::string command;
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"*01", "corrupt", "next command"},  // armed: once only
        {"*01", "silent", "for *01"},
        {"*02|x", "nak", "for *0"},
        {"*15", "short", "every command"},
    };
    for (const Case& c : cases) {
        const auto choice = plan.choose(c.command);
        EXPECT_EQ(choice.scenario.name(), c.name) << c.command;
        EXPECT_EQ(choice.reason, c.reason) << c.command;
    }
}

TEST(SimFaultPlan, RandomDrawsRepeatWithTheSeedAndNeverHangUp) {
    auto draws = [](double probability, std::uint64_t seed, bool withRule) {
        sim::FaultPlan plan;
        plan.setRandom(probability, seed);
        if (withRule) {
            plan.addForPrefix("*01", *sim::parseScenario("nak"));
        }
        std::string names;
        for (int i = 0; i < 200; ++i) {
            // A rule that wins for some commands must not shift the others' draws.
            const auto choice = plan.choose(i % 3 == 0 ? "*01" : "*15");
            if (i % 3 != 0) {
                names += choice.scenario.name() + ' ';
            }
        }
        return names;
    };
    EXPECT_EQ(draws(0.5, 42, false), draws(0.5, 42, true));
    EXPECT_NE(draws(0.5, 42, false), draws(0.5, 43, false));
    const std::string always = draws(1.0, 1, false);
    EXPECT_EQ(always.find("none"), std::string::npos);
    EXPECT_EQ(always.find("hangup"), std::string::npos);
    for (const char* name : {"nak ", "split:1,4 ", "status-mid ", "error:0010 "}) {
        EXPECT_NE(always.find(name), std::string::npos) << name;
    }
    const std::string never = draws(0.0, 1, false);
    EXPECT_EQ(never.find_first_not_of("none "), std::string::npos);
}

TEST(SimRequests, ParseEachRequestAndRefuseMalformedOnes) {
    using Kind = sim::Request::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::string bytes;
    };
    const Case cases[] = {
        {"status", Kind::Status, "0000"},
        {"status 0040\r\n", Kind::Status, "0040"},
        {"send *15+0000", Kind::Send, "*15+0000"},
        {"send a b ", Kind::Send, "a b "},  // spaces inside the text are bytes
        // As comdireta-send takes a command: Latin-1 from UTF-8, the log's
        // escapes, and nothing that would cut the frame.
        {R"(send *15+0\x41)", Kind::Send, "*15+0A"},
        {"send caf\u00e9", Kind::Send, "caf\xe9"},
        {R"(send caf\xe9)", Kind::Send, "caf\xe9"},
        {R"(send *15+0\x03)", Kind::Invalid, ""},
        {"send caf\xe9", Kind::Invalid, ""},  // not UTF-8
        {"raw 02 41 03", Kind::Raw, "\x02\x41\x03"},
        {"  hangup", Kind::HangUp, ""},
        {"quit", Kind::Quit, ""},
        {"", Kind::Nothing, ""},
        {"# a remark", Kind::Nothing, ""},
        {"status 12", Kind::Invalid, ""},
        {"send", Kind::Invalid, ""},
        {"raw 0", Kind::Invalid, ""},
        {"fault bogus", Kind::Invalid, ""},
        {"quit now", Kind::Invalid, ""},
        {"dance", Kind::Invalid, ""},
        {"help", Kind::Help, ""},
        // send: as long as the checksum covers; raw: a frame's worth.
        {"send " + std::string(1998, 'x'), Kind::Send, std::string(1998, 'x')},
        {"send " + std::string(1999, 'x'), Kind::Invalid, ""},
        {"raw " + std::string(2 * 4096, 'f'), Kind::Raw, std::string(4096, '\xff')},
        {"raw " + std::string(2 * 4097, 'f'), Kind::Invalid, ""},
    };
    for (const Case& c : cases) {
        const sim::Request r = sim::parseRequest(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        if (c.kind != Kind::Invalid) {
            EXPECT_EQ(r.bytes, c.bytes) << c.line;
        }
    }
    EXPECT_EQ(sim::parseRequest("fault split:2,2").scenario.name(), "split:2,2");
    // A right name with a wrong argument is not an unknown fault.
    EXPECT_EQ(sim::parseRequest("fault error:12").bytes,
              "error takes a code of four digits, e.g. error:0012: \"error:12\"");
    const std::string faults =
        "; the faults: none, nak, silent, ack-only, corrupt, corrupt-always, split, etx-inside, "
        "noise, one-write, short, error, status-mid, hangup";
    EXPECT_EQ(sim::parseRequest("fault bogus").bytes, "unknown fault \"bogus\"" + faults);
    EXPECT_EQ(sim::parseRequest("fault").bytes, "a fault's name is missing" + faults);
    EXPECT_EQ(sim::parseRequest("send").bytes, "send takes the frame's text, e.g. send *15+0000");
}

// Standard input is cut into lines in linear time, and a line longer than
// any request keeps only its first bytes however long it runs.
TEST(SimRequestLines, LinesAreBoundedWhateverComesIn) {
    sim::RequestLines lines(64);
    auto texts = [](const std::vector<sim::RequestLines::Line>& got) {
        std::vector<std::pair<std::string, std::size_t>> out;
        for (const auto& l : got) {
            out.emplace_back(l.text, l.length);
        }
        return out;
    };
    using Got = std::vector<std::pair<std::string, std::size_t>>;
    EXPECT_EQ(texts(lines.feed("status\nqu")), (Got{{"status", 6}}));
    EXPECT_EQ(texts(lines.feed("it\n")), (Got{{"quit", 4}}));
    EXPECT_EQ(texts(lines.feed(std::string(64, 'a') + "\n")), (Got{{std::string(64, 'a'), 64}}));
    const std::string flood(1 << 20, 'b');
    EXPECT_TRUE(lines.feed(flood).empty());
    EXPECT_TRUE(lines.feed(flood).empty());
    const auto last = lines.feed("\nhelp");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0].tooLong());
    EXPECT_EQ(last[0].length, 2 * flood.size());
    EXPECT_EQ(last[0].text, std::string(sim::RequestLines::kShownBytes, 'b'));
    const auto rest = lines.finish();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->text, "help");
    EXPECT_FALSE(lines.finish());
}

TEST(SimOptions, ValuesInBothFormsAndClearErrors) {
    const sim::SimOptions o = sim::parseOptions(
        {"--work-ms=0", "--no-pace", "--fault-for", "*01=nak", "--fault-for=*=short",
         "--random-faults", "0.25", "--seed", "9", "--log", "x.log", "--link", "/tmp/p"});
    EXPECT_EQ(o.workTime, 0ms);
    EXPECT_FALSE(o.pace);
    ASSERT_EQ(o.faultFor.size(), 2u);
    EXPECT_EQ(o.faultFor[0].first, "*01");
    EXPECT_EQ(o.faultFor[1].second.name(), "short");
    EXPECT_EQ(o.randomFaults, 0.25);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.logPath, "x.log");
    EXPECT_EQ(o.link, "/tmp/p");
    EXPECT_FALSE(o.json);
    EXPECT_TRUE(sim::parseOptions({"--json"}).json);
    // "-" is standard output, and after '=' a value may look like anything.
    EXPECT_EQ(sim::parseOptions({"--log", "-"}).logPath, "-");
    EXPECT_EQ(sim::parseOptions({"--log=--control"}).logPath, "--control");
    EXPECT_FALSE(sim::parseOptions({"--log=--control"}).control);

    const std::vector<std::vector<std::string>> bad = {
        {"--work-ms"},          {"--work-ms", "-1"},
        {"--work-ms", "5x"},    {"--fault", "bogus"},
        {"--fault-for", "*01"}, {"--random-faults", "1.5"},
        {"--no-pace=1"},        {"--json=1"},
        {"--frobnicate"},       {"--random-faults", "nan"},
        {"--link", ""},         {"--fault", "error:12"},
        {"--fault", "split:0"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(sim::parseOptions(args), sim::OptionError) << args[0];
    }
    // The line says what is wrong.
    const std::pair<std::vector<std::string>, std::string> messages[] = {
        {{"--fault", "error:12"}, "--fault: error takes a code of four digits"},
        {{"--fault-for", "*01=split:0"}, "--fault-for: split takes piece sizes from 1"},
        {{"--fault", "nak:1"}, "--fault: nak takes no argument"},
        {{"--fault", "bogus"}, "--fault: unknown fault \"bogus\""},
        {{"--random-faults", "nan"}, "--random-faults: nan is not a probability (0 to 1)"},
        {{"--link="}, "--link: the value is empty"},
        {{"--link", ""}, "--link: the value is empty"},
        {{"--work-ms", "1", "--work-ms", "2"}, "--work-ms given twice"},
        // A forgotten value: the next option is not taken for it.
        {{"--link", "--log", "x.log"}, "--link needs a value, not the option \"--log\""},
        {{"--log", "--control"}, "--log needs a value, not the option \"--control\""},
        {{"--replay", "-h"}, "--replay needs a value, not the option \"-h\""},
        {{"--work-ms", "-1"}, "--work-ms: -1 is not a number of milliseconds (0 to 86400000)"},
        {{"--max-resends", "x"}, "--max-resends: x is not a number of resends (0 to 1000)"},
    };
    for (const auto& [args, message] : messages) {
        try {
            sim::parseOptions(args);
            ADD_FAILURE() << args[0] << " was taken";
        } catch (const sim::OptionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

// The printer's state machine on a clock of its own: timing without waiting.
class SimPrinterCore : public ::testing::Test {
protected:
    sim::PrinterSettings settings;
    sim::FaultPlan plan;
    Clock::time_point t0 = Clock::time_point{} + 1h;

    static std::string allBytes(const std::vector<sim::Transmission>& list) {
        std::string out;
        for (const auto& t : list) {
            out += t.bytes;
        }
        return out;
    }
};

TEST_F(SimPrinterCore, PacingHoldsTheLineForElevenBitsAByteAndWorkStartsAfterTheAck) {
    settings.workTime = 50ms;
    sim::VirtualPrinter printer(settings, plan, t0);
    printer.receive(t0, buildFrame("*15"));
    const auto ack = printer.takeTransmissions();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].bytes, kAck);
    EXPECT_EQ(ack[0].start, t0);

    const Clock::time_point due = t0 + kByteTime + 50ms;
    EXPECT_EQ(printer.nextDeadline(), due);
    printer.tick(due - 1us);
    EXPECT_TRUE(printer.takeTransmissions().empty());
    printer.tick(due);
    const auto reply = printer.takeTransmissions();
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].bytes, kReply15);
    EXPECT_EQ(reply[0].start, due);
    // The answer is awaited from the reply's last byte on.
    EXPECT_EQ(printer.nextDeadline(),
              due + kByteTime * static_cast<long>(kReply15.size()) + settings.answerTimeout);

    // Back to back: a status asked for while the reply is on the line starts
    // when it ends.
    printer.sendStatus(due, "0000");
    const auto status = printer.takeTransmissions();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].start, due + kByteTime * static_cast<long>(kReply15.size()));
}

// A session as comdireta-monitor records it, in either of its forms, written
// by the trace's own writer. Offsets are from the session's start.
struct Recorded {
    std::chrono::microseconds at;
    trace::TraceRecord record;
};

std::vector<std::string> recording(const std::vector<Recorded>& session, trace::TraceFormat form) {
    const auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<std::string> lines = {"comdireta-monitor: application side on /dev/pts/9"};
    for (const Recorded& r : session) {
        lines.push_back(trace::formatLine(form, start + r.at, r.record, trace::kMonitorParties));
    }
    return lines;
}

constexpr auto kToPrinter = trace::Direction::ToPrinter;
constexpr auto kToApp = trace::Direction::ToHost;

Recorded sent(int us, trace::Direction direction, const std::string& bytes) {
    if (bytes == kAck || bytes == kNak) {
        return {std::chrono::microseconds(us),
                trace::byteRecord(direction, bytes == kAck ? "ack" : "nak", {})};
    }
    return {std::chrono::microseconds(us), trace::frameRecord(direction, bytes)};
}

Recorded summed(int us, const std::string& command, const std::string& workMs) {
    return {std::chrono::microseconds(us),
            trace::byteRecord(trace::Direction::Remark, "exchange", command,
                              "printer ack after 1.500 ms, reply +0000 checksum ok, working time " +
                                  workMs + " ms, app ack after 0.200 ms")};
}

const std::string kStatus34 = buildFrame("*34!0000|00000000");

// "*34" with a status frame before its reply; "*15" with its reply in pieces
// (228.5 ms for 11 bytes), NAKed and sent again, then a status frame of the
// printer's own; "*01" with a gap of over half a second in its reply, which
// the monitor gave up as an incomplete frame.
const std::vector<Recorded> kSession = {
    sent(0, kToPrinter, buildFrame("*34")),
    sent(1'500, kToApp, kAck),
    sent(25'000, kToApp, kStatus34),
    sent(25'500, kToPrinter, kAck),
    {25'500us, trace::byteRecord(trace::Direction::Remark, "exchange", {}, "status !0000")},
    sent(74'000, kToApp, kReply34),
    sent(74'200, kToPrinter, kAck),
    summed(74'200, "*34", "51.000"),
    sent(1'000'000, kToPrinter, buildFrame("*15")),
    sent(1'001'500, kToApp, kAck),
    sent(1'280'000, kToApp, withBadChecksum(kReply15)),
    sent(1'281'000, kToPrinter, kNak),
    sent(1'294'000, kToApp, kReply15),
    sent(1'294'300, kToPrinter, kAck),
    summed(1'294'300, "*15", "50.000"),
    sent(1'500'000, kToApp, kStatus34),
    sent(2'000'000, kToPrinter, buildFrame("*01")),
    sent(2'001'500, kToApp, kAck),
    {2'552'000us, trace::byteRecord(kToApp, "incomplete", "\x02*01+")},
    {2'900'000us, trace::byteRecord(kToApp, "noise", "0000\x03{")},
};

sim::RecordedSend recordedSend(sim::RecordedSend::Kind kind, std::string bytes, int us,
                               std::optional<int> firstUs = std::nullopt) {
    sim::RecordedSend send;
    send.kind = kind;
    send.bytes = std::move(bytes);
    send.at = std::chrono::microseconds(us);
    if (firstUs) {
        send.firstAt = std::chrono::microseconds(*firstUs);
    }
    return send;
}

// Everything the printer sent, in order, at its time after the command; the
// reply's first byte from the working time; resends apart, after the NAK.
TEST(SimReplayBook, BothFormsGiveEverySendInOrderAtItsTime) {
    using Kind = sim::RecordedSend::Kind;
    sim::RecordedAnswer status34;
    status34.sends = {recordedSend(Kind::Ack, kAck, 1'500),
                      recordedSend(Kind::Frame, kStatus34, 25'000),
                      recordedSend(Kind::Frame, kReply34, 74'000, 52'500)};
    status34.answerLength = 3;
    sim::RecordedAnswer pieces15;
    pieces15.sends = {recordedSend(Kind::Ack, kAck, 1'500),
                      recordedSend(Kind::Frame, withBadChecksum(kReply15), 280'000, 51'500),
                      recordedSend(Kind::Frame, kStatus34, 500'000)};
    pieces15.answerLength = 2;
    pieces15.resends = {recordedSend(Kind::Frame, kReply15, 13'000)};
    sim::RecordedAnswer gap01;
    gap01.sends = {recordedSend(Kind::Ack, kAck, 1'500),
                   recordedSend(Kind::Incomplete, "\x02*01+", 52'000),
                   recordedSend(Kind::Noise, "0000\x03{", 900'000)};
    gap01.answerLength = 1;

    for (const auto form : {trace::TraceFormat::Text, trace::TraceFormat::Json}) {
        SCOPED_TRACE(form == trace::TraceFormat::Text ? "text" : "json");
        sim::ReplayBook book = sim::ReplayBook::fromLines(recording(kSession, form));
        EXPECT_EQ(book.commands(), 3u);
        EXPECT_EQ(book.recorded(), 3u);
        EXPECT_EQ(book.take("*34"), status34);
        EXPECT_EQ(book.take("*15"), pieces15);
        EXPECT_EQ(book.take("*01"), gap01);
        EXPECT_EQ(book.take("*06"), std::nullopt);
    }
}

// The replay's note says both: how many commands, and how many different.
TEST(SimReplayBook, ACommandRecordedTwiceCountsOnceAmongTheDifferentOnes) {
    const std::vector<Recorded> twice = {
        sent(0, kToPrinter, buildFrame("*15")),
        sent(1'000, kToApp, kNak),
        sent(10'000, kToPrinter, buildFrame("*15")),
        sent(11'000, kToApp, kNak),
    };
    const sim::ReplayBook book =
        sim::ReplayBook::fromLines(recording(twice, trace::TraceFormat::Text));
    EXPECT_EQ(book.commands(), 1u);
    EXPECT_EQ(book.recorded(), 2u);
}

// A recording a user hands over from Windows: a UTF-8 mark skipped, UTF-16
// named as such rather than read as no command at all.
TEST(SimReplayBook, AFileWithAByteOrderMarkLoadsAndAUtf16OneIsNamed) {
    const std::string path = ::testing::TempDir() + "replay-mark-" + std::to_string(::getpid());
    std::string text;
    for (const std::string& line : recording(kSession, trace::TraceFormat::Text)) {
        text += line + "\r\n";
    }
    std::string utf16 = "\xFF\xFE";
    for (const char c : text) {
        utf16 += {c, '\0'};
    }
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\xEF\xBB\xBF" + text, std::nullopt},
        {utf16, path + ": the file is UTF-16 text: save it as UTF-8"},
    };
    for (const auto& [content, refusal] : cases) {
        SCOPED_TRACE(refusal.value_or("a UTF-8 mark"));
        std::ofstream(path, std::ios::binary) << content;
        try {
            sim::ReplayBook book = sim::ReplayBook::load(path);
            EXPECT_FALSE(refusal);
            EXPECT_EQ(book.commands(), 3u);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(refusal, std::string(e.what()));
        }
    }
    std::filesystem::remove(path);
}

// The printer's clock runs from deadline to deadline up to `until`; every
// transmission on the way, with its start.
std::vector<sim::Transmission> runUntil(sim::VirtualPrinter& printer, Clock::time_point until) {
    std::vector<sim::Transmission> out;
    for (auto next = printer.nextDeadline(); next && *next <= until;
         next = printer.nextDeadline()) {
        printer.tick(*next);
        for (auto& t : printer.takeTransmissions()) {
            out.push_back(std::move(t));
        }
    }
    return out;
}

TEST_F(SimPrinterCore, AReplaySendsWhatWasRecordedWhenItCame) {
    sim::ReplayBook book =
        sim::ReplayBook::fromLines(recording(kSession, trace::TraceFormat::Text));
    settings.replay = &book;
    sim::VirtualPrinter printer(settings, plan, t0);
    const auto b = kByteTime;
    auto lineTime = [b](const std::string& bytes) { return b * static_cast<long>(bytes.size()); };

    // Each send's last byte arrives when it came in the recording; the status
    // frame goes before the reply, neither waiting for the other's answer.
    printer.receive(t0, buildFrame("*34"));
    const auto sent34 = runUntil(printer, t0 + 1s);
    ASSERT_EQ(sent34.size(), 3u);
    EXPECT_EQ(sent34[0].bytes, kAck);
    EXPECT_EQ(sent34[0].start + lineTime(kAck), t0 + 1500us);
    EXPECT_EQ(sent34[1].bytes, kStatus34);
    EXPECT_EQ(sent34[1].start + lineTime(kStatus34), t0 + 25ms);
    EXPECT_EQ(sent34[2].bytes, kReply34);
    EXPECT_EQ(sent34[2].start + lineTime(kReply34), t0 + 74ms);

    // The reply in pieces: byte by byte, from its recorded first byte to its
    // last. A command meanwhile finds the printer busy.
    const Clock::time_point t1 = t0 + 2s;
    printer.receive(t1, buildFrame("*15"));
    auto sent15 = runUntil(printer, t1 + 20ms);
    printer.receive(t1 + 20ms, buildFrame("*34"));
    EXPECT_EQ(allBytes(printer.takeTransmissions()), kNak);
    for (auto& t : runUntil(printer, t1 + 290ms)) {
        sent15.push_back(std::move(t));
    }
    ASSERT_EQ(sent15.size(), 1 + kReply15.size());
    EXPECT_EQ(allBytes(sent15), kAck + withBadChecksum(kReply15));
    EXPECT_EQ(sent15[1].start + b, t1 + 51500us);
    EXPECT_EQ(sent15.back().start + b, t1 + 280ms);
    // The program's NAK brings the recorded resend, after the recorded delay.
    const Clock::time_point nak = t1 + 300ms;
    printer.receive(nak, kNak);
    const auto resend = printer.takeTransmissions();
    ASSERT_EQ(resend.size(), 1u);
    EXPECT_EQ(resend[0].bytes, kReply15);
    EXPECT_EQ(resend[0].start + lineTime(kReply15), nak + 13ms);
    printer.receive(nak + 20ms, kAck);
    // The printer's own status frame, at its time, with nothing waiting.
    const auto own = runUntil(printer, t1 + 1s);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].bytes, kStatus34);
    EXPECT_EQ(own[0].start + lineTime(kStatus34), t1 + 500ms);
    printer.receive(t1 + 510ms, kAck);

    // Recorded once, "*15" is played as that once again; the next command,
    // early, leaves out what came after the answer instead of waiting for it.
    const Clock::time_point t2 = t0 + 4s;
    printer.receive(t2, buildFrame("*15"));
    runUntil(printer, t2 + 290ms);
    printer.receive(t2 + 300ms, kAck);
    printer.takeLog();
    printer.receive(t2 + 310ms, buildFrame("*01"));
    bool leftOut = false;
    for (const auto& r : printer.takeLog()) {
        leftOut = leftOut || r.note.find("1 recorded sends after the answer to \"*15\" left out") !=
                                 std::string::npos;
    }
    EXPECT_TRUE(leftOut);
    const auto sent01 = runUntil(printer, t2 + 2s);
    EXPECT_EQ(allBytes(sent01), kAck + "\x02*01+" + "0000\x03{");
    ASSERT_EQ(sent01.size(), 3u);
    EXPECT_EQ(sent01[1].start + 5 * b, t2 + 310ms + 52ms);
    EXPECT_EQ(sent01[2].start + 6 * b, t2 + 310ms + 900ms);

    // A command the recording does not have gets the usual answer.
    printer.takeLog();
    printer.receive(t0 + 10s, buildFrame("*06|1|11,00"));
    EXPECT_EQ(allBytes(printer.takeTransmissions()), kAck);
    bool logged = false;
    for (const auto& r : printer.takeLog()) {
        logged =
            logged || r.note.find("\"*06|1|11,00\" is not in the recording") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(SimPrinterCore, SplitPiecesLeaveGapsAndScheduledStatusWaitsForIdle) {
    settings.pace = false;
    settings.workTime = 0ms;
    settings.pieceGap = 20ms;
    settings.statusEvery = 100ms;
    plan.setEveryCommand(*sim::parseScenario("split:1,4"));
    sim::VirtualPrinter printer(settings, plan, t0);

    printer.receive(t0 + 90ms, buildFrame("*15"));
    printer.tick(t0 + 90ms);
    const auto sent = printer.takeTransmissions();
    ASSERT_EQ(sent.size(), 4u);  // ACK, then three pieces
    EXPECT_EQ(allBytes(sent), kAck + kReply15);
    EXPECT_EQ(sent[1].bytes, "\x02");
    EXPECT_EQ(sent[2].bytes, "*15+");
    EXPECT_EQ(sent[2].start, sent[1].start + 20ms);
    EXPECT_EQ(sent[3].start, sent[1].start + 40ms);

    // The status falls due while the reply waits for its answer: it waits too.
    printer.tick(t0 + 100ms);
    EXPECT_TRUE(printer.takeTransmissions().empty());
    printer.receive(t0 + 150ms, kAck);
    const auto status = printer.takeTransmissions();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].bytes, buildFrame("*34!0000|00000000"));
}

// Every fact a note tells a person is a field for a program (log_fields.h):
// the chaos run follows the sim by these alone. Each case drives one fault
// or turn of the exchange; its fields must be among the records', in order.
TEST_F(SimPrinterCore, RecordsCarryTheFactsOfTheirNotesAsFields) {
    using Json = nlohmann::json;
    settings.pace = false;
    settings.workTime = 0ms;
    settings.answerTimeout = 100ms;
    settings.maxResends = 1;
    const std::string kCommand = "*15";
    struct Case {
        const char* name;
        const char* fault;  // for every command; "" for none
        std::chrono::milliseconds work;
        // What the tool does after sending "*15" at t0.
        std::vector<std::pair<std::chrono::milliseconds, std::string>> then;
        std::vector<Json> fields;
    };
    const Case cases[] = {
        {"a plain reply, never answered",
         "",
         0ms,
         {},
         {{{"reply_to", "*15"}},
          {{"gave_up", "*15+0000"}, {"why", "no_answer"}, {"answer_timeout_ms", 100}}}},
        {"NAKed on every sending",
         "corrupt-always",
         0ms,
         {{10ms, kNak}, {20ms, kNak}},
         {{{"fault", "corrupt-always"}, {"command", "*15"}, {"chosen", "every command"}},
          {{"reply_to", "*15"}, {"fault", "corrupt-always"}},
          {{"resend", 1}, {"fault", "corrupt-always"}},
          {{"gave_up", "*15+0000"}, {"why", "refused"}, {"resends", 1}}}},
        {"a good resend",
         "corrupt",
         0ms,
         {{10ms, kNak}, {20ms, kAck}},
         {{{"reply_to", "*15"}, {"fault", "corrupt"}}, {{"resend", 1}}}},
        {"cut short by the next command",
         "",
         0ms,
         {{10ms, buildFrame("*34")}},
         {{{"reply_to", "*15"}}, {{"gave_up", "*15+0000"}, {"why", "next_command"}}}},
        {"busy", "", 50ms, {{10ms, buildFrame("*34")}}, {{{"busy", "*15"}}, {{"reply_to", "*15"}}}},
        {"a status frame before the reply",
         "status-mid",
         0ms,
         {},
         {{{"fault", "status-mid"}}, {{"reply_to", "*15"}}}},
        {"no reply after the ACK", "ack-only", 0ms, {}, {{{"fault", "ack-only"}}}},
        {"silent",
         "silent",
         0ms,
         {{10ms, kAck}},
         {{{"fault", "silent"}, {"command", "*15"}, {"chosen", "every command"}},
          {{"unexpected", true}}}},
        {"split",
         "split",
         0ms,
         {},
         {{{"reply_to", "*15"}, {"fault", "split:1,4"}},
          {{"gave_up", "*15+0000"}, {"why", "no_answer"}, {"answer_timeout_ms", 100}}}},
        {"a hang-up", "hangup", 0ms, {}, {{{"reply_to", "*15"}, {"fault", "hangup"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FaultPlan casePlan;
        if (*c.fault != '\0') {
            casePlan.setEveryCommand(*sim::parseScenario(c.fault));
        }
        settings.workTime = c.work;
        sim::VirtualPrinter printer(settings, casePlan, t0);
        std::vector<Json> written;
        auto fieldsOf = [&](const std::vector<trace::TraceRecord>& records) {
            for (const auto& r : records) {
                written.push_back(r.fields.empty() ? Json::object() : test::parseJson(r.fields));
            }
        };
        auto collect = [&](const std::vector<sim::Transmission>& sent) {
            fieldsOf(printer.takeLog());
            for (const auto& t : sent) {
                fieldsOf(t.log);
                if (t.logAtHangUp) {
                    fieldsOf(t.logAtHangUp(t.bytes, 0));
                }
            }
        };
        // As the sim's loop writes them: a turn's own records, then those
        // that go out with its bytes.
        auto runTo = [&](Clock::time_point until) {
            for (auto next = printer.nextDeadline(); next && *next <= until;
                 next = printer.nextDeadline()) {
                printer.tick(*next);
                collect(printer.takeTransmissions());
            }
        };
        printer.receive(t0, buildFrame(kCommand));
        collect(printer.takeTransmissions());
        for (const auto& [after, bytes] : c.then) {
            runTo(t0 + after);
            printer.receive(t0 + after, bytes);
            collect(printer.takeTransmissions());
        }
        runTo(t0 + 1s);
        std::size_t at = 0;
        for (const Json& want : c.fields) {
            while (at < written.size() && written[at] != want) {
                ++at;
            }
            EXPECT_LT(at, written.size())
                << "missing, or out of order: " << want.dump() << " in " << Json(written).dump();
        }
        if (*c.fault == '\0') {
            for (const Json& f : written) {
                EXPECT_FALSE(f.contains("fault")) << f.dump();
            }
        }
    }
}

// --pace-input: the tool's bytes reach the printer a byte time apart, queued
// behind each other while the line is busy, and no earlier than they were read.
TEST(SimInputLine, BytesArriveAByteTimeApartBehindWhatTheLineStillCarries) {
    EXPECT_TRUE(sim::parseOptions({"--pace-input"}).paceInput);
    EXPECT_FALSE(sim::parseOptions({}).paceInput);
    const auto b = kByteTime;
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    const std::string frame = buildFrame("*15");
    sim::InputLine line(true, b);

    line.add(t0, frame);
    EXPECT_EQ(line.nextArrival(), t0 + b);
    EXPECT_EQ(line.take(t0 + b - 1us).bytes, "");
    const auto first = line.take(t0 + 2 * b);
    EXPECT_EQ(first.bytes, frame.substr(0, 2));
    EXPECT_EQ(first.at, t0 + 2 * b);
    // An ACK written while the frame is still on the line waits for its end.
    line.add(t0 + 3 * b, kAck);
    EXPECT_EQ(line.take(t0 + 6 * b).bytes, frame.substr(2));
    EXPECT_EQ(line.nextArrival(), t0 + 7 * b);
    EXPECT_EQ(line.take(t0 + 1s).bytes, kAck);
    EXPECT_EQ(line.nextArrival(), std::nullopt);
    // On an idle line a byte takes one byte time from when it was read.
    line.add(t0 + 2s, kNak);
    EXPECT_EQ(line.nextArrival(), t0 + 2s + b);
}

// ---------------------------------------------------------------------------
// The program, through the tool's serial port

// The next n bytes from the port, fewer when 5 s pass first. Bytes that come
// beyond them are kept in `pending` for the next call.
std::string readBytes(TAfComPort& port, std::string& pending, std::size_t n) {
    if (pending.size() < n) {
        pending += test::readFromPort(port, n - pending.size());
    }
    std::string out = pending.substr(0, n);
    pending.erase(0, out.size());
    return out;
}

// One comdireta-sim and the tool's port (COM1) on the device it announces.
class SimProgram : public ::testing::Test {
protected:
    // Starts the sim with these options and opens the port on its device.
    // With a terminal, that is its standard input, and its standard error
    // comes among its lines.
    void start(std::vector<std::string> args, const std::string& terminal = {}) {
        args.insert(args.begin(), COMDIRETA_SIM_PATH);
        if (!shell.empty()) {
            args.insert(args.begin(), {"/bin/sh", "-c", shell + " exec \"$0\" \"$@\" 2>&1"});
        } else if (!terminal.empty()) {
            args.insert(args.begin() + 1, terminal);
            args.insert(args.begin(),
                        {"/bin/sh", "-c", "t=$1; shift; exec \"$0\" \"$@\" <\"$t\" 2>&1"});
        }
        sim.emplace(args);
        const auto line = sim->waitForLine("comdireta-sim: printer on ");
        ASSERT_TRUE(line) << "the sim did not announce its device";
        if (terminal.empty()) {
            EXPECT_EQ(sim->lines().front(), *line) << "the device is not the first line";
        }
        device = line->substr(line->rfind(' ') + 1);
        port.setResolver(fixedPorts({{1, devicePath()}}));
        port.SelectPort(1);
        port.OpenPort();
    }

    virtual std::string devicePath() const { return device; }

    std::string read(std::size_t n) { return readBytes(port, pending, n); }

    void expectBytes(const std::string& expected) {
        EXPECT_EQ(hex(read(expected.size())), hex(expected));
    }

    void command(std::string_view text) { port.WriteText(buildFrame(text)); }

    // A "*34" exchange that must go cleanly: it shows that nothing was left
    // over from before it (anything late would come ahead of its ACK).
    void expectCleanStatusExchange() {
        command("*34");
        expectBytes(kAck + kReply34);
        port.WriteByte(ACK);
        EXPECT_TRUE(sim->waitForLine("tool>sim ack"));
        EXPECT_EQ(hex(pending), "");
    }

    // The log lines so far without their time stamps.
    std::vector<std::string> logBody() const {
        std::vector<std::string> out;
        for (const std::string& line : sim->lines()) {
            if (line.size() > 16 && line[15] == ' ') {
                out.push_back(line.substr(16));
            }
        }
        return out;
    }

    // Shell commands to run before the sim, whose standard error then comes
    // among its lines.
    std::string shell;
    std::optional<ChildProcess> sim;
    std::string device;
    TAfComPort port;
    std::string pending;
};

const std::vector<std::string> kFast = {"--no-pace", "--work-ms", "0"};

std::vector<std::string> fast(std::vector<std::string> more) {
    more.insert(more.begin(), kFast.begin(), kFast.end());
    return more;
}

TEST_F(SimProgram, AnswersEachCommandWithAckAndItsReply) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    struct Case {
        std::string sent;
        std::string answer;  // all that the printer sends back
        char sign;           // of the reply; 0 for none
        std::string code;
    };
    const Case cases[] = {
        {buildFrame("*15"), kAck + kReply15, '+', "0000"},
        {buildFrame("*01"), kAck + buildFrame("*01+0000"), '+', "0000"},
        {buildFrame("*02|1|00000000000001|1,00|Un|T12,00%|teste"), kAck + buildFrame("*02+0000"),
         '+', "0000"},
        {buildFrame("*06|1|11,00"), kAck + buildFrame("*06+0000"), '+', "0000"},
        {buildFrame("*07|volte sempre!!!"), kAck + buildFrame("*07+0000"), '+', "0000"},
        {buildFrame("*34"), kAck + kReply34, '+', "0000"},
        {buildFrame("*99"), kAck + buildFrame("*99-0001"), '-', "0001"},    // unknown command
        {buildFrame("*15|1"), kAck + buildFrame("*15-0002"), '-', "0002"},  // fields not taken
        {buildFrame("*02"), kAck + buildFrame("*02-0002"), '-', "0002"},    // fields missing
        {withBadChecksum(buildFrame("*15")), kNak, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.sent));
        port.WriteText(c.sent);
        const std::string got = read(c.answer.size());
        EXPECT_EQ(hex(got), hex(c.answer));
        if (c.sign != 0 && got.size() > 1) {
            const std::string reply = got.substr(1);
            EXPECT_TRUE(checksumMatches(reply));
            EXPECT_EQ(reply.substr(1, 3), c.sent.substr(1, 3));
            EXPECT_EQ(statusSign(reply), c.sign);
            EXPECT_EQ(resultCode(reply), c.code);
            port.WriteByte(ACK);
        }
    }
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
}

// A program that reads the JSON log learns each request from its fields,
// never from the note's wording: the line as typed, what a fault request
// armed, why a request was ignored.
TEST_F(SimProgram, JsonRequestRecordsCarryTheRequestInTheirFields) {
    ASSERT_NO_FATAL_FAILURE(start(fast({"--json"})));
    struct Case {
        std::string line;
        nlohmann::json fields;
    };
    const Case cases[] = {
        {"status", {{"request", "status"}}},
        {"fault nak", {{"request", "fault nak"}, {"armed", "nak"}}},
        {"send *15+0000", {{"request", "send *15+0000"}}},
        {"frobnicate", {{"request", "frobnicate"}, {"ignored", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim->writeLine(c.line);
        const auto line = sim->waitForLine(R"("note":"request \")" + c.line + R"(\")");
        ASSERT_TRUE(line);
        const nlohmann::json record = test::parseJson(*line);
        ASSERT_TRUE(record.contains("fields")) << *line;
        for (const auto& [key, value] : c.fields.items()) {
            ASSERT_TRUE(record["fields"].contains(key)) << key << " in " << *line;
            if (!value.is_null()) {
                EXPECT_EQ(record["fields"][key], value) << key;
            }
        }
    }
}

TEST_F(SimProgram, LogShowsBothDirectionsWithChecksumVerdicts) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    port.WriteText(withBadChecksum(buildFrame("*15")));
    expectBytes(kNak);
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(NAK);
    expectBytes(kReply15);
    port.WriteText("\xff" + kAck);
    ASSERT_TRUE(sim->waitForLine("tool>sim ack"));

    const std::vector<std::string> expected = {
        R"(tool>sim frame "\x02*15\x03\x96" checksum bad (expected \x95))",
        R"(sim>tool nak)",
        R"(tool>sim frame "\x02*15\x03\x95" checksum ok)",
        R"(sim>tool ack)",
        R"(sim>tool frame "\x02*15+0000\x03\x80" checksum ok)",
        R"(tool>sim nak)",
        R"(sim>tool frame "\x02*15+0000\x03\x80" checksum ok (resend 1))",
        R"(tool>sim noise "\xff")",
        R"(tool>sim ack)",
    };
    std::vector<std::string> body = logBody();
    std::erase_if(body, [](const std::string& l) { return l.starts_with("sim note"); });
    EXPECT_EQ(body, expected);

    // "hh:mm:ss.uuuuuu", a space, a direction or "sim", a space, a word.
    const auto stamped = [](std::string_view line) {
        const std::string_view shape = "00:00:00.000000 ";
        if (line.size() < shape.size()) {
            return false;
        }
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
            if (shape[i] == '0' ? !digit : line[i] != shape[i]) {
                return false;
            }
        }
        line.remove_prefix(shape.size());
        for (const std::string_view who : {"tool>sim ", "sim>tool ", "sim "}) {
            if (line.starts_with(who)) {
                return line.size() > who.size() &&
                       !std::isspace(static_cast<unsigned char>(line[who.size()]));
            }
        }
        return false;
    };
    for (const std::string& line : sim->lines()) {
        if (!line.starts_with("comdireta-sim: ")) {
            EXPECT_TRUE(stamped(line)) << line;
        }
    }
}

TEST_F(SimProgram, ResendsTheReplyOnNakAndStopsAfterTheBound) {
    ASSERT_NO_FATAL_FAILURE(start(fast({"--max-resends", "2"})));
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(NAK);
    expectBytes(kReply15);
    port.WriteByte(ACK);  // ends it
    ASSERT_TRUE(sim->waitForLine("tool>sim ack"));

    command("*15");
    expectBytes(kAck + kReply15);
    for (int i = 0; i < 2; ++i) {
        port.WriteByte(NAK);
        expectBytes(kReply15);
    }
    port.WriteByte(NAK);
    EXPECT_TRUE(sim->waitForLine(R"("*15+0000" refused after 2 resends; giving up)"));
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
}

TEST_F(SimProgram, GivesUpOnAnUnansweredReplyAndServesTheNextCommand) {
    ASSERT_NO_FATAL_FAILURE(start(fast({"--answer-timeout-ms", "50"})));
    command("*15");
    expectBytes(kAck + kReply15);
    EXPECT_TRUE(sim->waitForLine(R"(no answer to "*15+0000" within 50 ms; giving up)"));
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
}

TEST_F(SimProgram, ANewCommandEndsTheWaitForTheLastReply) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    command("*15");
    expectBytes(kAck + kReply15);
    command("*34");
    expectBytes(kAck + kReply34);
    port.WriteByte(NAK);  // about "*34"'s reply, not the unanswered one
    expectBytes(kReply34);
    EXPECT_TRUE(sim->waitForLine(R"(no answer to "*15+0000" before the next command)"));
    port.WriteByte(ACK);
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
}

TEST_F(SimProgram, RefusesACommandWhileStillWorkingOnTheLastOne) {
    ASSERT_NO_FATAL_FAILURE(start({"--no-pace", "--work-ms", "60000"}));
    command("*15");
    expectBytes(kAck);
    command("*34");
    expectBytes(kNak);
    EXPECT_TRUE(sim->waitForLine(R"(busy with "*15": command refused)"));
}

struct FaultCase {
    const char* fault;
    // What comes after the "*15" command, and what the tool answers to it
    // (nothing when empty), in turn.
    std::vector<std::pair<std::string, std::string>> steps;
    const char* logged;  // a line of the log shows the fault
};

const std::string kNoise = "\xff\x00\xfe\x7f\x80"s;

class SimFaults : public SimProgram, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaults, WhatCrossesTheLine) {
    const FaultCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(fast({"--fault-for", std::string("*15=") + c.fault})));
    command("*15");
    for (const auto& [expected, answer] : c.steps) {
        expectBytes(expected);
        if (!answer.empty()) {
            port.WriteText(answer);
        }
    }
    EXPECT_TRUE(sim->waitForLine(c.logged)) << "no log line with: " << c.logged;
    // Anything the fault left behind (a reply after "silent", a resend too
    // many) would come ahead of this exchange's ACK.
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
}

// Test names in ctest show the fault, not the bytes of the case.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

const std::string kBad15 = withBadChecksum(kReply15);

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SimFaults,
    ::testing::Values(
        FaultCase{"none", {{kAck + kReply15, kAck}}, R"(sim>tool frame "\x02*15+0000\x03\x80")"},
        FaultCase{"nak", {{kNak, ""}}, "sim>tool nak (fault nak)"},
        FaultCase{"silent", {}, R"(fault silent for "*15" (for *15))"},
        FaultCase{"ack-only", {{kAck, ""}}, "sim>tool ack (fault ack-only)"},
        FaultCase{
            "corrupt", {{kAck + kBad15, kNak}, {kReply15, kAck}}, "checksum bad (fault corrupt)"},
        FaultCase{"corrupt-always",
                  {{kAck + kBad15, kNak}, {kBad15, kNak}, {kBad15, kNak}, {kBad15, kNak}},
                  "refused after 3 resends; giving up"},
        FaultCase{"split", {{kAck + kReply15, kAck}}, "fault split:1,4: pieces 1+4+6, 20 ms apart"},
        FaultCase{"split:2,2,2", {{kAck + kReply15, kAck}}, "pieces 2+2+2+5"},
        FaultCase{"etx-inside",
                  {{kAck + buildFrame("*15+0000|\x03|"), kAck}},
                  "checksum ok (fault etx-inside)"},
        FaultCase{"noise",
                  {{kAck + kNoise + kReply15, kAck}},
                  R"(sim>tool noise "\xff\x00\xfe\x7f\x80" (fault noise))"},
        FaultCase{"one-write", {{kAck + kReply15, kAck}}, "sim>tool ack (fault one-write)"},
        FaultCase{"short", {{kAck + buildFrame("*"), kAck}}, "checksum ok (fault short)"},
        FaultCase{"error", {{kAck + buildFrame("*15-0010"), kAck}}, "(fault error:0010)"},
        FaultCase{"error:0123", {{kAck + buildFrame("*15-0123"), kAck}}, "(fault error:0123)"},
        FaultCase{"status-mid",
                  {{kAck + buildFrame("*15!0000|00000000"), kAck}, {kReply15, kAck}},
                  "checksum ok (fault status-mid)"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.fault;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST_F(SimProgram, PacedAtLineSpeedItStillAnswersCorrectly) {
    ASSERT_NO_FATAL_FAILURE(start({"--work-ms", "10", "--fault-for", "*01=split"}));
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(ACK);
    command("*01");
    expectBytes(kAck + buildFrame("*01+0000"));
    port.WriteByte(ACK);
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
    const auto& lines = sim->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with("paced at 1146 us a byte");
    }));
}

// A pty hands the sim the whole frame at once; with --pace-input the printer
// has it only after the frame's line time, as on the cable, and answers then.
TEST_F(SimProgram, WithPacedInputTheAnswerWaitsForTheFramesLineTime) {
    ASSERT_NO_FATAL_FAILURE(start({"--pace-input", "--work-ms", "0"}));
    const auto sent = std::chrono::steady_clock::now();
    command("*15");
    expectBytes(kAck);
    // The frame's six bytes in, then the ACK's own byte out.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 7 * kByteTime);
    expectBytes(kReply15);
    port.WriteByte(ACK);
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
}

TEST_F(SimProgram, SurvivesTheToolClosingAndReopeningThePort) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        command("*15");
        expectBytes(kAck + kReply15);
        port.WriteByte(ACK);
        ASSERT_TRUE(sim->waitForLine("tool>sim ack"));
        port.ClosePort();
        // A request makes the sim go round its loop with the port closed,
        // where the master would report a hang-up if the sim did not hold
        // the device open itself.
        sim->writeLine("fault none");
        ASSERT_TRUE(sim->waitForLine(R"(request "fault none")"));
        port.OpenPort();
    }
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
    EXPECT_EQ(sim->terminate(), 0);
}

TEST_F(SimProgram, RequestsOnStandardInputReachTheLine) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    struct Case {
        std::string request;
        std::string bytes;
        std::string answer;
        std::string logged;
    };
    const Case cases[] = {
        {"send *15+0000", kReply15, kAck,
         R"(sim>tool frame "\x02*15+0000\x03\x80" checksum ok (request))"},
        {"status", buildFrame("*34!0000|00000000"), kAck, "checksum ok (request)"},
        {"status 0040", buildFrame("*34!0040|00000000"), kAck, "checksum ok (request)"},
        {"raw 02 41 03", "\x02\x41\x03", "", R"(sim>tool raw "\x02A\x03" (request))"},
        {"send *15+0000", kReply15, kNak, R"(checksum ok (resend 1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        sim->writeLine(c.request);
        expectBytes(c.bytes);
        if (!c.answer.empty()) {
            port.WriteText(c.answer);
        }
        EXPECT_TRUE(sim->waitForLine(c.logged));
    }
    expectBytes(kReply15);  // the resend after the NAK just above
    port.WriteByte(ACK);
    // An answer with nothing waiting for it is logged as such.
    port.WriteByte(ACK);
    EXPECT_TRUE(sim->waitForLine("tool>sim ack (unexpected)"));

    sim->writeLine("fault nak");
    ASSERT_TRUE(sim->waitForLine(R"(request "fault nak")"));
    command("*15");
    expectBytes(kNak);
    command("*15");  // one command only
    expectBytes(kAck + kReply15);
    port.WriteByte(ACK);

    sim->writeLine("dance");
    EXPECT_TRUE(sim->waitForLine(R"(request "dance" ignored)"));
    sim->writeLine("quit");
    EXPECT_EQ(sim->waitForExit(), 0);
}

// A second fault before a command took the first says which it replaced;
// the command then gets the second.
TEST_F(SimProgram, AFaultArmedOverAnotherSaysWhichItReplaced) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    sim->writeLine("fault nak");
    sim->writeLine("fault silent");
    EXPECT_TRUE(sim->waitForLine("fault silent replaces fault nak, armed before and not yet used"));
    sim->writeLine("fault");
    EXPECT_TRUE(sim->waitForLine(
        "ignored: a fault's name is missing; the faults: none, nak, silent, ack-only,"));
    command("*15");
    EXPECT_TRUE(sim->waitForLine("fault silent for"));
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
    EXPECT_EQ(sim->terminate(), 0);
}

// Standard input a terminal: requests are read from it only with --control.
// Without, one line on standard error says so, and what is typed stays
// there unread.
TEST_F(SimProgram, FromATerminalRequestsAreReadOnlyWithControl) {
    const std::string note =
        "comdireta-sim: standard input is a terminal: requests typed there are not read; start "
        "with --control to type them";
    for (const bool control : {false, true}) {
        SCOPED_TRACE(control ? "--control" : "without --control");
        test::PtyPeer terminal;
        ASSERT_NO_FATAL_FAILURE(start(control ? fast({"--control"}) : kFast, terminal.path()));
        const std::string typed = "status 0040\n";
        terminal.write(typed);
        if (control) {
            expectBytes(buildFrame("*34!0040|00000000"));
            port.WriteByte(ACK);
        }
        // Anything the request had sent would come ahead of this exchange's ACK.
        ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());
        const auto& lines = sim->lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.starts_with(note); }),
                  control ? 0 : 1);
        if (control) {
            terminal.write("quit\n");
            EXPECT_EQ(sim->waitForExit(), 0);
        } else {
            // Still waiting to be read: POLLIN says that they have reached
            // the terminal's input, after which FIONREAD counts them.
            const int fd = ::open(terminal.path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            pollfd in{fd, POLLIN, 0};
            EXPECT_EQ(::poll(&in, 1, 5000), 1);
            int unread = -1;
            EXPECT_EQ(::ioctl(fd, FIONREAD, &unread), 0);
            ::close(fd);
            EXPECT_EQ(unread, static_cast<int>(typed.size()));
            EXPECT_EQ(sim->terminate(), 0);
        }
        port.ClosePort();
    }
}

// Status frames on a schedule: each waits for the answer to the one before
// and for a command's reply, however many periods the command's work lasts.
TEST_F(SimProgram, ScheduledStatusFramesComeWhenThePrinterIsIdle) {
    ASSERT_NO_FATAL_FAILURE(start({"--no-pace", "--work-ms", "300", "--status-every", "20"}));
    const std::string status = buildFrame("*34!0000|00000000");
    for (int i = 0; i < 2; ++i) {
        expectBytes(status);
        port.WriteByte(ACK);
    }
    EXPECT_TRUE(sim->waitForLine(R"(sim>tool frame "\x02*34!0000|00000000\x03s" checksum ok )"
                                 "(every 20 ms)"));
    expectBytes(status);  // left unanswered; the command ends its wait
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(ACK);
    expectBytes(status);
    port.WriteByte(ACK);
    EXPECT_TRUE(sim->waitForLine(R"(no answer to "*34!0000|00000000" before the next command)"));
}

std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// --log FILE: the log replaces what the file held, and standard output keeps
// only the device's line.
TEST_F(SimProgram, ALogFileTakesTheLogAndStandardOutputTheDevice) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("comdireta-sim-log-" + std::to_string(::getpid()) + ".log");
    std::ofstream(path) << "an older run\n";
    ASSERT_NO_FATAL_FAILURE(start(fast({"--log", path.string()})));
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(ACK);
    // Its answer shows that the sim has taken the ACK before it.
    command("*34");
    expectBytes(kAck + kReply34);
    EXPECT_EQ(sim->terminate(), 0);
    sim->takeLines();
    EXPECT_EQ(sim->lines(), std::vector<std::string>{"comdireta-sim: printer on " + device});

    const std::vector<std::string> logged = fileLines(path);
    ASSERT_GE(logged.size(), 2u);
    EXPECT_NE(logged.back().find(" sim note ending on SIGTERM"), std::string::npos);
    EXPECT_NE(logged.front().find(" sim note printer on " + device), std::string::npos);
    std::vector<std::string> frames;
    for (const std::string& line : logged) {
        if (line.find(" sim note ") == std::string::npos) {
            frames.push_back(line.substr(16));
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{
                          R"(tool>sim frame "\x02*15\x03\x95" checksum ok)",
                          R"(sim>tool ack)",
                          R"(sim>tool frame "\x02*15+0000\x03\x80" checksum ok)",
                          R"(tool>sim ack)",
                          R"(tool>sim frame "\x02*34\x03\x96" checksum ok)",
                          R"(sim>tool ack)",
                          R"(sim>tool frame "\x02*34+0000|00000000\x03}" checksum ok)",
                      }));
    std::filesystem::remove(path);
}

// Every failure of the command line or of a file it names: the status that
// sysexits gives it, one line naming the program, and no printer.
TEST(SimCommandLine, FailuresEndWithTheirStatusAndALineNamingTheProgram) {
    const std::string dir = "/nonexistent-" + std::to_string(::getpid());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--frobnicate"}, 64, "unknown option \"--frobnicate\" (see --help)"},
        {{"--link", "--log", "x.log"}, 64, "--link needs a value, not the option \"--log\""},
        {{"--log", "--control"}, 64, "--log needs a value, not the option \"--control\""},
        {{"--fault", "split:0"}, 64, "--fault: split takes piece sizes from 1"},
        {{"--replay", dir + "/shop.log"},
         66,
         "--replay: " + dir + "/shop.log: No such file or directory"},
        {{"--replay", "/dev/null"}, 66, "--replay: /dev/null: no command of a monitor's"},
        {{"--replay", "/"}, 66, "--replay: /: a directory, not a monitor's recording"},
        {{"--log", dir + "/sim.log"}, 73, "--log: " + dir + "/sim.log: No such file or directory"},
        {{"--link", dir + "/printer"},
         73,
         "--link: " + dir + "/printer: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 </dev/null",
                                      COMDIRETA_SIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess run(argv);
        EXPECT_EQ(run.waitForExit(), c.status);
        run.takeLines();
        ASSERT_EQ(run.lines().size(), 1u);
        EXPECT_EQ(run.lines()[0].rfind("comdireta-sim: " + c.says, 0), 0u) << run.lines()[0];
    }
}

// 64 MiB of one request line and 16 MiB of one frame on the line: memory and
// CPU stay bounded (each once grew with the flood, the CPU faster than it)
// and the printer answers the next command. The bounds only catch a
// blow-up; bench/ is where speed is measured.
TEST_F(SimProgram, AFloodOnEitherInputCostsBoundedMemoryAndLinearWork) {
    ASSERT_NO_FATAL_FAILURE(start(kFast));
    const std::string line(64 << 20, 'x');
    sim->writeLine(line);
    EXPECT_TRUE(sim->waitForLine(
        "request of 67108864 bytes ignored: longer than 16377 bytes; it began \"xxxxxxxx", 30s));

    const int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string frame = "\x02" + std::string(16 << 20, 'y') + "\x03\x01";
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        ASSERT_GT(n, 0) << std::strerror(errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(sim->waitForLine("tool>sim noise \"\\x02yyyyyyy", 30s));
    EXPECT_NE(
        sim->lines().back().find("(frame of 16777219 bytes, longer than 4096; its first 32 shown)"),
        std::string::npos)
        << sim->lines().back();
    ASSERT_NO_FATAL_FAILURE(expectCleanStatusExchange());

    if (test::kResourceCeilings) {
        EXPECT_LT(test::statusKib(sim->pid(), "VmHWM").value_or(-1), 32 * 1024);
        EXPECT_LT(test::cpuSecondsOf(sim->pid()), 5.0);
    }
    for (const std::string& logged : sim->lines()) {
        EXPECT_LT(logged.size(), 20000u);
    }
}

// NAKs that come faster than the resends go out: the log gives up only
// after the last resend.
TEST_F(SimProgram, GivingUpIsLoggedAfterTheResendsItFollows) {
    ASSERT_NO_FATAL_FAILURE(start({"--work-ms", "0"}));  // paced: 12.6 ms a reply
    sim->writeLine("send *15+0000");
    ASSERT_TRUE(sim->waitForLine("(request)"));
    port.WriteText(std::string(4, NAK));
    ASSERT_TRUE(sim->waitForLine("giving up"));
    std::vector<std::string> order;
    for (const std::string& line : logBody()) {
        for (const char* mark : {"(resend", "refused after"}) {
            if (const auto at = line.find(mark); at != std::string::npos) {
                order.push_back(line.substr(at));
            }
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"(resend 1)", "(resend 2)", "(resend 3)",
                                               "refused after 3 resends; giving up"}));
}

// The log tells what the tool had when the device went, not what was meant:
// a tool that keeps reading gets every byte written before the hang-up. Over
// a few hang-ups (--reopen), since a device closed just after its last byte
// loses it only when the tool has not read it yet.
TEST_F(SimProgram, HangUpMidReplyLosesTheDeviceAndEndsTheSim) {
    // Paced, as a line is: the tool reads each byte as it comes, and the last
    // one is written just before the hang-up.
    ASSERT_NO_FATAL_FAILURE(start({"--work-ms", "0", "--fault", "hangup", "--reopen"}));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("hang-up " + std::to_string(round + 1));
        if (round > 0) {
            const auto line = sim->waitForLine("comdireta-sim: printer on ");
            ASSERT_TRUE(line);
            port.setResolver(fixedPorts({{1, line->substr(line->rfind(' ') + 1)}}));
            port.OpenPort();
        }
        command("*15");
        std::string got;
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (error.empty() && std::chrono::steady_clock::now() < deadline) {
            try {
                if (port.waitForInput(100ms)) {
                    got += port.ReadAvailable();
                }
            } catch (const PortError& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, "Device COM1 was disconnected");
        const auto partial = sim->waitForLine("sim>tool partial ");
        ASSERT_TRUE(partial);
        const auto record = trace::parseLine(*partial, sim::kSimParties);
        ASSERT_TRUE(record && record->record.bytes) << *partial;
        EXPECT_EQ(hex(got), hex(kAck + *record->record.bytes));
        EXPECT_EQ(hex(got), hex(kAck + kReply15.substr(0, 5)));
        EXPECT_NE(partial->find("(fault hangup: 5 of 11 bytes, then the device closes)"),
                  std::string::npos)
            << *partial;
        EXPECT_TRUE(sim->waitForLine("sim>tool hangup (fault hangup)"));
        EXPECT_FALSE(port.isOpen());
    }
    EXPECT_EQ(sim->terminate(), 0);
}

// A --log file that refuses a line, from the first one (/dev/full) or once
// the disk is full (a file size limit): said on standard error when it
// happens, the printer goes on answering, and the end says 73.
TEST_F(SimProgram, ALogThatCannotBeWrittenIsSaidAtOnceAndEndsIn73) {
    const std::string file = std::filesystem::temp_directory_path() /
                             ("comdireta-sim-full-" + std::to_string(::getpid()) + ".log");
    struct Case {
        const char* name;
        std::string shell;
        std::string log;
    };
    // The limit in blocks of 512 or 1024 bytes, as the shell counts them:
    // a few exchanges' worth either way.
    const Case cases[] = {{"/dev/full", ":;", "/dev/full"},
                          {"a full disk", "trap '' XFSZ; ulimit -f 2;", file}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell = c.shell;
        ASSERT_NO_FATAL_FAILURE(start(fast({"--log", c.log})));
        const std::string said = "comdireta-sim: --log " + c.log + ": ";
        bool told = false;
        for (int i = 0; i < 200 && !told; ++i) {
            command("*15");
            expectBytes(kAck + kReply15);
            port.WriteByte(ACK);
            sim->takeLines();
            for (const std::string& line : sim->lines()) {
                told = told || line.starts_with(said);
            }
        }
        ASSERT_TRUE(told) << "no word of the log's failure";
        // The printer goes on without its log.
        command("*34");
        expectBytes(kAck + kReply34);
        port.WriteByte(ACK);
        sim->writeLine("quit");
        EXPECT_EQ(sim->waitForExit(), 73);
        port.ClosePort();
        std::filesystem::remove(file);
    }
}

// A tool that writes commands back to back, faster than any line carries
// them, to a busy printer: each gets its NAK, and the sim reads the tool no
// further ahead of the NAKs it owes than a little. Unread, the commands wait
// in the device and hold the tool back, as a real line would; read ahead
// without bound they once took the sim's memory with them. In the end the
// tool has every byte the log says was sent, and no other.
TEST_F(SimProgram, AToolWritingFasterThanTheLineIsHeldBackAndGetsWhatTheLogSays) {
    ASSERT_NO_FATAL_FAILURE(start({"--work-ms", "600000"}));
    command("*15");
    expectBytes(kAck);
    port.ClosePort();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string frames;
    while (frames.size() < 4096) {
        frames += buildFrame("*15");
    }
    std::size_t framesRead = 0;  // the first one, ACKed, included
    std::size_t naksSent = 0;
    std::string got;
    auto readLog = [&] {
        for (const std::string& line : sim->takeLines()) {
            const auto parsed = trace::parseLine(line, sim::kSimParties);
            if (!parsed) {
                continue;
            }
            if (parsed->record.kind == "frame" &&
                parsed->record.direction == trace::Direction::ToPrinter) {
                ++framesRead;
            } else if (parsed->record.kind == "nak") {
                ++naksSent;
            }
        }
    };
    auto readTool = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // Half a second of the line's NAKs, the tool writing whenever it may.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::size_t aheadMost = 0;
    while (naksSent < 400 && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{fd, POLLIN | POLLOUT, 0}, {sim->outputFd(), POLLIN, 0}};
        ::poll(p, 2, 100);
        if (p[0].revents & POLLOUT) {
            (void)!::write(fd, frames.data(), frames.size());
        }
        readTool();
        readLog();
        aheadMost = std::max(aheadMost, framesRead - std::min(framesRead, naksSent));
    }
    ASSERT_GE(naksSent, 400u);
    // What one read of the device brings (4096 bytes, 682 frames) and the
    // little the sim may owe: far below what the tool wrote meanwhile.
    EXPECT_LT(aheadMost, 2000u) << framesRead << " commands read, " << naksSent << " NAKs sent";

    // Every NAK owed goes out and is logged as it goes: the tool gets them all.
    const auto settleBy = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < settleBy &&
           (naksSent + 1 < framesRead || got.size() < naksSent)) {
        pollfd p[2] = {{fd, POLLIN, 0}, {sim->outputFd(), POLLIN, 0}};
        ::poll(p, 2, 100);
        readTool();
        readLog();
    }
    readTool();
    EXPECT_EQ(naksSent + 1, framesRead);
    EXPECT_EQ(got, std::string(naksSent, NAK));
    ::close(fd);
    EXPECT_EQ(sim->terminate(), 0);
}

// A sim started in the background of its terminal with --control does not
// read the terminal (which would stop it, and a stopped sim cannot end on a
// signal): a signal ends it at once.
TEST(SimTerminal, InTheBackgroundOfItsTerminalTheSimEndsOnASignal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    int out[2];
    int pids[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
    // A session leader with the terminal, as a shell is, and the sim a job of
    // its own in that session, as `&` makes it.
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        ::setsid();
        const int tty = ::open(terminal.c_str(), O_RDWR);
        // A line typed at the shell before the sim started: one that reads
        // its terminal from the background stops at its first look.
        (void)!::write(master, "status\n", 7);
        pollfd typed{tty, POLLIN, 0};
        ::poll(&typed, 1, 5000);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::dup2(tty, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(COMDIRETA_SIM_PATH, COMDIRETA_SIM_PATH, "--control", "--log", "/dev/null",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        (void)!::write(pids[1], &job, sizeof job);
        int status = 0;
        ::waitpid(job, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(out[1]);
    ::close(pids[1]);
    pid_t sim = -1;
    ASSERT_EQ(::read(pids[0], &sim, sizeof sim), static_cast<ssize_t>(sizeof sim));
    ::close(pids[0]);
    // Its banner: it is running, past the point where it looks at its input.
    std::string banner;
    char c = 0;
    while (banner.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) {
        banner += c;
    }
    EXPECT_TRUE(banner.starts_with("comdireta-sim: printer on ")) << banner;
    // Until it waits for something (S) or is stopped (T): past its first look.
    pollUntil(
        [&] {
            const char now = test::processState(sim);
            return now == 'S' || now == 'T';
        },
        5s, 1ms);
    EXPECT_EQ(test::processState(sim), 'S')
        << "stopped for reading its terminal from the background";
    ASSERT_EQ(::kill(sim, SIGTERM), 0);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    pid_t ended = 0;
    while ((ended = ::waitpid(leader, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char drain[4096];
            (void)!::read(out[0], drain, sizeof drain);
        }
    }
    if (ended != leader) {
        ::kill(sim, SIGKILL);
        ::waitpid(leader, &status, 0);
        ADD_FAILURE() << "still there 5 s after SIGTERM (stopped for reading its terminal?)";
    } else {
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ::close(out[0]);
    ::close(master);
}

// The sim announces a link instead; the tool opens the link.
class SimProgramOnLink : public SimProgram {
protected:
    std::string devicePath() const override { return link; }
    std::string link = std::filesystem::temp_directory_path() /
                       ("comdireta-sim-test-" + std::to_string(::getpid()));
};

// Only a stale link (its device gone) is taken over; a live one belongs to
// a printer that still runs.
TEST_F(SimProgramOnLink, ALiveLinkIsRefusedAndAStaleOneReplaced) {
    std::filesystem::create_symlink("/dev/pts/no-such-device", link);
    ASSERT_NO_FATAL_FAILURE(start(fast({"--link", link})));
    EXPECT_EQ(std::filesystem::read_symlink(link), device);

    ChildProcess second(
        {"/bin/sh", "-c", "exec \"$0\" --link \"$1\" 2>&1 </dev/null", COMDIRETA_SIM_PATH, link});
    EXPECT_TRUE(
        second.waitForLine("comdireta-sim: --link: " + link +
                           " is in use by a running comdireta-sim or comdireta-monitor (pid " +
                           std::to_string(sim->pid()) + ")"));
    EXPECT_EQ(second.waitForExit(), 73);
    EXPECT_EQ(std::filesystem::read_symlink(link), device);
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(ACK);
    EXPECT_EQ(sim->terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(SimProgramOnLink, WithReopenAHangUpBringsANewDeviceBehindTheSameLink) {
    ASSERT_NO_FATAL_FAILURE(start(fast({"--reopen", "--link", link})));
    EXPECT_EQ(std::filesystem::read_symlink(link), device);

    sim->writeLine("hangup");
    ASSERT_TRUE(sim->waitForLine("sim>tool hangup (request)"));
    EXPECT_THROW(
        {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (std::chrono::steady_clock::now() < deadline) {
                port.waitForInput(100ms);
            }
        },
        PortError);
    const auto again = sim->waitForLine("comdireta-sim: printer on ");
    ASSERT_TRUE(again);
    const std::string second = again->substr(again->rfind(' ') + 1);
    EXPECT_EQ(std::filesystem::read_symlink(link), second);

    port.OpenPort();
    command("*15");
    expectBytes(kAck + kReply15);
    port.WriteByte(ACK);
    port.ClosePort();

    EXPECT_EQ(sim->terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// ---------------------------------------------------------------------------
// A session recorded through comdireta-monitor, played again

std::string lastWord(const std::string& line) {
    return line.substr(line.rfind(' ') + 1);
}

// What a program sees of "*34" answered with a status frame before its reply
// and "*15" with its reply in pieces: every byte, in order, and how long
// "*15"'s reply took from its first byte to its last.
struct Seen {
    std::string bytes;
    std::chrono::steady_clock::duration replySpan{};
};

Seen playSession(const std::string& device) {
    TAfComPort port;
    port.useDevice(device);
    port.OpenPort();
    std::string pending;
    auto read = [&](std::size_t n) { return readBytes(port, pending, n); };
    Seen seen;
    port.WriteText(buildFrame("*34"));
    seen.bytes += read(1 + kStatus34.size());
    port.WriteByte(ACK);
    seen.bytes += read(kReply34.size());
    port.WriteByte(ACK);
    port.WriteText(buildFrame("*15"));
    seen.bytes += read(2);  // the ACK and the reply's first byte
    const auto first = std::chrono::steady_clock::now();
    seen.bytes += read(kReply15.size() - 1);
    seen.replySpan = std::chrono::steady_clock::now() - first;
    port.WriteByte(ACK);
    seen.bytes += pending;
    port.ClosePort();
    return seen;
}

TEST(SimReplay, ASessionRecordedThroughTheMonitorIsPlayedAsItWasInEitherForm) {
    ChildProcess live({COMDIRETA_SIM_PATH, "--work-ms", "10", "--fault-for", "*34=status-mid",
                       "--fault-for", "*15=split:1,4", "--piece-gap-ms", "300"});
    const auto printer = live.waitForLine("comdireta-sim: printer on ");
    ASSERT_TRUE(printer);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const auto log = std::filesystem::temp_directory_path() /
                         ("comdireta-sim-replay-" + std::to_string(::getpid()) + ".log");
        std::vector<std::string> args = {COMDIRETA_MONITOR_PATH, "--device",
                                         lastWord(*printer),     "--log",
                                         log.string(),           "--quiet"};
        if (json) {
            args.push_back("--json");
        }
        Seen recorded;
        {
            ChildProcess monitor(args);
            // With --json the announcement is a record whose fields name the side.
            const auto app = monitor.waitForLine(json ? "\"app_side\":\""
                                                      : "comdireta-monitor: application side on ");
            ASSERT_TRUE(app);
            recorded =
                playSession(json ? test::parseJson(*app)["fields"]["app_side"].get<std::string>()
                                 : lastWord(*app));
            ASSERT_EQ(monitor.terminate(), 0);
        }
        ASSERT_EQ(hex(recorded.bytes), hex(kAck + kStatus34 + kReply34 + kAck + kReply15));

        // No faults now: the status frame and the pieces come from the recording.
        std::vector<std::string> replayArgs = {COMDIRETA_SIM_PATH, "--replay", log.string()};
        if (json) {
            replayArgs.push_back("--json");
        }
        ChildProcess replay(replayArgs);
        const auto device = replay.waitForLine("comdireta-sim: printer on ");
        ASSERT_TRUE(device);
        // Scripts take the first line for the device, whatever the log says first.
        EXPECT_EQ(replay.lines().front(), *device);
        EXPECT_TRUE(replay.waitForLine("replaying 2 recorded commands (2 different) from "));
        const Seen replayed = playSession(lastWord(*device));
        EXPECT_EQ(hex(replayed.bytes), hex(recorded.bytes));
        // 600 ms of gaps went into the live reply; played at once it would
        // take 11 ms.
        EXPECT_GE(replayed.replySpan, 300ms);
        std::filesystem::remove(log);
    }
}

// ---------------------------------------------------------------------------
// --link, which the sim and the monitor share

std::string scratchPath(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + '-' + std::to_string(::getpid()));
}

// Whether a link may be taken over is told by its lock alone: whatever it
// points at, one that no running program holds is stale. What stands at the
// path that no sim or monitor makes is left alone.
TEST(DeviceLink, TakenOverUnlessARunningProgramHoldsItOrItIsNoneOfOurs) {
    namespace fs = std::filesystem;
    const pty::PtyDevice mine;   // this program's new device
    const pty::PtyDevice other;  // one that another program has now
    const std::string link = scratchPath("comdireta-link");
    struct Case {
        const char* there;
        std::function<void()> make;
        bool taken;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        // A killed holder's pty number, reused for this program's own device.
        {"a stale link to this program's device", [&] { fs::create_symlink(mine.path(), link); },
         true},
        {"a stale link to a pty in use", [&] { fs::create_symlink(other.path(), link); }, true},
        {"a stale link to a device gone", [&] { fs::create_symlink("/dev/pts/none", link); }, true},
        {"a link to a device that is no pty", [&] { fs::create_symlink("/dev/null", link); },
         false},
        {"a file", [&] { std::ofstream(link) << "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.there);
        c.make();
        {
            pty::DeviceLink taking(link);
            if (c.taken) {
                EXPECT_NO_THROW(taking.pointAt(mine.path()));
                EXPECT_EQ(fs::read_symlink(link), mine.path());
            } else {
                EXPECT_THROW(taking.pointAt(mine.path()), std::runtime_error);
            }
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(link)), !c.taken);
        EXPECT_FALSE(fs::exists(link + ".lock"));
        fs::remove(link);
    }

    pty::DeviceLink holder(link);
    holder.pointAt(other.path());
    pty::DeviceLink second(link);
    try {
        second.pointAt(mine.path());
        ADD_FAILURE() << "a held link was taken over";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--link: " + link +
                      " is in use by a running comdireta-sim or comdireta-monitor "
                      "(pid " +
                      std::to_string(::getpid()) + "); choose another path, or end that program");
    }
    EXPECT_EQ(fs::read_symlink(link), other.path());
    holder.remove();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    second.pointAt(mine.path());
    EXPECT_EQ(fs::read_symlink(link), mine.path());
}

// A program killed with its link standing (kill -9: nothing of it runs to
// remove it) leaves the link behind, and often its pty number to the next
// one: the same command started again takes the link over, round after
// round. While one runs, a second is refused; at a normal end the link goes.
TEST(DeviceLink, TheSameCommandAfterAKillTakesTheLinkOver) {
    const std::string link = scratchPath("comdireta-link-program");
    struct Program {
        std::string name;
        std::string announces;
        int refused;  // the exit status of a second one on the same link
    };
    const Program programs[] = {
        {"comdireta-sim", "comdireta-sim: printer on ", 73},
        {"comdireta-monitor", "comdireta-monitor: application side on ", 73},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        // A printer of its own for each monitor: one that a killed monitor
        // held may stay exclusive to it.
        std::vector<std::unique_ptr<test::PtyPeer>> printers;
        auto argv = [&]() -> std::vector<std::string> {
            if (p.name == "comdireta-sim") {
                return {COMDIRETA_SIM_PATH, "--link", link, "--log", "/dev/null"};
            }
            printers.push_back(std::make_unique<test::PtyPeer>());
            return {COMDIRETA_MONITOR_PATH,
                    "--device",
                    printers.back()->path(),
                    "--link",
                    link,
                    "--quiet"};
        };
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            ChildProcess run(argv());
            const auto line = run.waitForLine(p.announces);
            ASSERT_TRUE(line) << "refused after a kill";
            EXPECT_EQ(std::filesystem::read_symlink(link), lastWord(*line));
            ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
            EXPECT_EQ(run.waitForExit(), 128 + SIGKILL);
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        }

        ChildProcess holder(argv());
        const auto line = holder.waitForLine(p.announces);
        ASSERT_TRUE(line);
        std::vector<std::string> second = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 </dev/null"};
        const std::vector<std::string> args = argv();
        second.insert(second.end(), args.begin(), args.end());
        ChildProcess refused(second);
        EXPECT_TRUE(refused.waitForLine(p.name + ": --link: " + link + " is in use by a running " +
                                        "comdireta-sim or comdireta-monitor (pid " +
                                        std::to_string(holder.pid()) + ")"));
        EXPECT_EQ(refused.waitForExit(), p.refused);
        EXPECT_EQ(std::filesystem::read_symlink(link), lastWord(*line));
        EXPECT_EQ(holder.terminate(), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        EXPECT_FALSE(std::filesystem::exists(link + ".lock"));
    }
}

}  // namespace
}  // namespace comdireta
