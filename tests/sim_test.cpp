// The virtual printer: its core driven directly, then the comdireta-sim
// program run as a child and talked to through the tool's own serial port.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "af_com_port.h"
#include "control_request.h"
#include "fault_plan.h"
#include "frame.h"
#include "input_line.h"
#include "request_lines.h"
#include "replay_book.h"
#include "scenario.h"
#include "sim_options.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/pty_peer.h"
#include "virtual_printer.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using sim::Clock;
using test::ChildProcess;
using test::PortPath;

const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
const std::string kReply15 = buildFrame("*15+0000");
const std::string kReply34 = buildFrame("*34+0000|00000000");

using test::hex;

std::string withBadChecksum(std::string frame) {
    frame.back() = static_cast<char>(frame.back() + 1);
    return frame;
}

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
        {R"(send *15+0\x03)", Kind::Send, "*15+0\x03"},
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
        // At most a frame's worth: 4096 bytes with STX, ETX and checksum.
        {"send " + std::string(4093, 'x'), Kind::Send, std::string(4093, 'x')},
        {"send " + std::string(4094, 'x'), Kind::Invalid, ""},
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
    EXPECT_EQ(sim::parseRequest("fault bogus").bytes, "unknown fault \"bogus\"");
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

    const std::vector<std::vector<std::string>> bad = {
        {"--work-ms"},        {"--work-ms", "-1"},     {"--work-ms", "5x"},
        {"--fault", "bogus"}, {"--fault-for", "*01"},  {"--random-faults", "1.5"},
        {"--no-pace=1"},      {"--frobnicate"},        {"--random-faults", "nan"},
        {"--link", ""},       {"--fault", "error:12"}, {"--fault", "split:0"},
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
        {{"--random-faults", "nan"}, "--random-faults: not a probability from 0 to 1"},
        {{"--link="}, "--link needs a path"},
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

    const Clock::time_point due = t0 + sim::kByteTime + 50ms;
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
              due + sim::kByteTime * static_cast<long>(kReply15.size()) + settings.answerTimeout);

    // Back to back: a status asked for while the reply is on the line starts
    // when it ends.
    printer.sendStatus(due, "0000");
    const auto status = printer.takeTransmissions();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].start, due + sim::kByteTime * static_cast<long>(kReply15.size()));
}

// A monitor's recording: *15 answered with a bad reply, NAKed, then a good
// resend; *01 refused with NAK; *06 ACKed with no reply before the next one.
const std::vector<std::string> kRecording = {
    "comdireta-monitor: application side on /dev/pts/9",
    "10:00:00.000000 app>printer frame \"\\x02*15\\x03\\x95\" checksum ok",
    "10:00:00.002000 printer>app ack",
    "10:00:00.070000 printer>app frame \"\\x02*15+0000\\x03\\x81\" checksum bad",
    "10:00:00.071000 app>printer nak",
    "10:00:00.090000 printer>app frame \"\\x02*15+0000\\x03\\x80\" checksum ok",
    "10:00:00.091000 app>printer ack",
    "10:00:00.091000 monitor exchange \"*15\" (printer ack after 2.000 ms, reply +0000 checksum "
    "ok, working time 33.500 ms, app ack after 1.000 ms; flags: reply-naked)",
    R"({"time":"2026-12-15T10:00:01.000000+00:00","direction":"app>printer","kind":"frame",)"
    R"("bytes":"\\x02*01\\x03\\x90","checksum":"ok","note":""})",
    "10:00:01.001000 printer>app nak",
    "10:00:02.000000 app>printer frame \"\\x02*06\\x03\\x95\" checksum ok",
    "10:00:02.001000 printer>app ack",
};

TEST_F(SimPrinterCore, AReplayAnswersAsRecordedWithItsResendsAndWorkingTime) {
    settings.pace = false;
    sim::ReplayBook book = sim::ReplayBook::fromLines(kRecording);
    EXPECT_EQ(book.commands(), 3u);
    settings.replay = &book;
    sim::VirtualPrinter printer(settings, plan, t0);

    printer.receive(t0, buildFrame("*15"));
    EXPECT_EQ(allBytes(printer.takeTransmissions()), kAck);
    EXPECT_EQ(printer.nextDeadline(), t0 + 33500us);  // the recorded working time
    printer.tick(t0 + 33500us);
    EXPECT_EQ(allBytes(printer.takeTransmissions()), withBadChecksum(kReply15));
    printer.receive(t0 + 40ms, kNak);
    EXPECT_EQ(allBytes(printer.takeTransmissions()), kReply15);  // the recorded resend
    printer.receive(t0 + 41ms, kAck);

    printer.receive(t0 + 50ms, buildFrame("*01"));
    EXPECT_EQ(allBytes(printer.takeTransmissions()), kNak);
    printer.receive(t0 + 60ms, buildFrame("*34"));  // not recorded: the usual answer
    EXPECT_EQ(allBytes(printer.takeTransmissions()), kAck);
    bool logged = false;
    for (const auto& r : printer.takeLog()) {
        logged = logged || r.note.find("\"*34\" is not in the recording") != std::string::npos;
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

// --pace-input: the tool's bytes reach the printer a byte time apart, queued
// behind each other while the line is busy, and no earlier than they were read.
TEST(SimInputLine, BytesArriveAByteTimeApartBehindWhatTheLineStillCarries) {
    EXPECT_TRUE(sim::parseOptions({"--pace-input"}).paceInput);
    EXPECT_FALSE(sim::parseOptions({}).paceInput);
    const auto b = sim::kByteTime;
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

// One comdireta-sim and the tool's port (COM1) on the device it announces.
class SimProgram : public ::testing::Test {
protected:
    // Starts the sim with these options and opens the port on its device.
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), COMDIRETA_SIM_PATH);
        sim.emplace(args);
        const auto line = sim->waitForLine("comdireta-sim: printer on ");
        ASSERT_TRUE(line) << "the sim did not announce its device";
        EXPECT_EQ(sim->lines().front(), *line) << "the device is not the first line";
        device = line->substr(line->rfind(' ') + 1);
        mapping.emplace(1, devicePath());
        port.SelectPort(1);
        port.OpenPort();
    }

    virtual std::string devicePath() const { return device; }

    // The next n bytes from the port, fewer when 5 s pass first. Bytes that
    // come beyond them are kept for the next call.
    std::string read(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (pending.size() < n && std::chrono::steady_clock::now() < deadline) {
            if (port.waitForInput(100ms)) {
                pending += port.ReadAvailable();
            }
        }
        std::string out = pending.substr(0, n);
        pending.erase(0, out.size());
        return out;
    }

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

    std::optional<ChildProcess> sim;
    std::string device;
    std::optional<PortPath> mapping;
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

    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d{6} (tool>sim|sim>tool|sim) \S.*)");
    for (const std::string& line : sim->lines()) {
        if (!line.starts_with("comdireta-sim: ")) {
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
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
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 7 * sim::kByteTime);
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

// A field of /proc/PID/status in KiB (VmHWM: the peak resident memory).
long statusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// User and system CPU of a process, in seconds.
double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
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

    EXPECT_LT(statusKib(sim->pid(), "VmHWM"), 32 * 1024);
    EXPECT_LT(cpuSecondsOf(sim->pid()), 5.0);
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

TEST_F(SimProgram, HangUpMidReplyLosesTheDeviceAndEndsTheSim) {
    ASSERT_NO_FATAL_FAILURE(start(fast({"--fault", "hangup"})));
    command("*15");
    // What was in flight when the device went may be lost with it.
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
    EXPECT_EQ(hex(got), hex((kAck + kReply15.substr(0, 5)).substr(0, got.size())));
    EXPECT_TRUE(sim->waitForLine(R"(sim>tool partial "\x02*15+" (fault hangup: 5 of 11 bytes)"));
    EXPECT_TRUE(sim->waitForLine("sim>tool hangup (fault hangup)"));
    EXPECT_EQ(sim->waitForExit(), 0);
    EXPECT_FALSE(port.isOpen());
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
        second.waitForLine("--link: " + link + " already points at " + device + ", which exists"));
    EXPECT_EQ(second.waitForExit(), 1);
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

}  // namespace
}  // namespace comdireta
