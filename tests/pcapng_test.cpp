// The traces in Wireshark: the pcapng blocks as written, then a session of
// comdireta-send against comdireta-sim with faults, its log converted by
// comdireta-trace and read by Debian's tshark through the project's
// dissector (packaging/wireshark/comdireta.lua).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exit_status.h"
#include "frame.h"
#include "pcapng.h"
#include "pcapng_sink.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "trace_format.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    }
    return v;
}

// Every block's length stands at its start and its end, and is a multiple of
// four, whatever the bytes and words inside: a reader walks the file by them.
TEST(PcapngBlocks, EveryBlockIsFramedByItsLengthAndPaddedToFourBytes) {
    const auto when = std::chrono::system_clock::time_point(1'765'000'000'123'456us);
    std::vector<std::string> blocks = {
        trace::pcapngHead({"comdireta-send 0.1.0", "/dev/ttyUSB0", "9600 8N2"}),
        trace::pcapngPacket(when,
                            trace::frameRecord(trace::Direction::ToPrinter, buildFrame("*15"))),
        trace::pcapngPacket(when, trace::byteRecord(trace::Direction::ToHost, "ack", std::nullopt)),
        trace::pcapngPacket(when, trace::byteRecord(trace::Direction::ToHost, "noise",
                                                    std::string("\xff\x00\x01", 3), "odd")),
        trace::pcapngPacket(when, trace::noteRecord("a note of five")),
    };
    for (const std::string& bytes : blocks) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            ASSERT_LE(at + 12, bytes.size());
            const std::uint32_t length = le32(bytes, at + 4);
            ASSERT_EQ(length % 4, 0u);
            ASSERT_LE(at + length, bytes.size());
            EXPECT_EQ(le32(bytes, at + length - 4), length);
            at += length;
        }
        EXPECT_EQ(at, bytes.size());
    }
    // The packet of an ACK carries its byte though the record has none, the
    // direction in its flags and the microseconds of its time.
    const std::string& ack = blocks[2];
    EXPECT_EQ(le32(ack, 0), 6u);
    const std::uint64_t micros = (std::uint64_t{le32(ack, 12)} << 32) | le32(ack, 16);
    EXPECT_EQ(micros, 1'765'000'000'123'456u);
    EXPECT_EQ(le32(ack, 20), 1u);
    EXPECT_EQ(ack[28], ACK);
    EXPECT_NE(ack.find(std::string("\x02\x00\x04\x00\x01\x00\x00\x00", 8)), std::string::npos)
        << "inbound flags";
}

TEST(PcapngBlocks, AJsonTimeIsAMomentWithItsOffset) {
    const auto utc = trace::parseIsoMoment("2026-12-15T12:34:56.685636+00:00");
    const auto east = trace::parseIsoMoment("2026-12-15T15:34:56.685636+03:00");
    const auto west = trace::parseIsoMoment("2026-12-15T09:04:56.685636-03:30");
    ASSERT_TRUE(utc && east && west);
    EXPECT_EQ(*utc, *east);
    EXPECT_EQ(*utc, *west);
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::microseconds>(utc->time_since_epoch()).count() %
            1'000'000,
        685636);
    for (const char* bad : {"2026-02-30T12:34:56.685636+00:00", "2026-12-15 12:34:56.685636+00:00",
                            "2026-12-15T12:34:56.685636Z", "2026-12-15T25:34:56.685636+00:00"}) {
        EXPECT_FALSE(trace::parseIsoMoment(bad)) << bad;
    }
}

// ---------------------------------------------------------------------------
// Through tshark

using test::TempDir;

using test::Finished;

// The fields tshark gives for each packet, tab-separated, in this order.
const std::vector<std::string> kFields = {
    "comdireta.kind",       "comdireta.direction",
    "comdireta.text",       "comdireta.command",
    "comdireta.code",       "comdireta.status",
    "comdireta.checksum",   "comdireta.checksum.status",
    "comdireta.request_in", "comdireta.response_in",
    "comdireta.resend",     "comdireta.ack_time",
    "comdireta.work_time",  "comdireta.time",
    "_ws.col.Info",
};

using Row = std::map<std::string, std::string>;

std::vector<Row> tsharkRows(const std::string& capture, const std::string& filter = {}) {
    std::vector<std::string> argv = {"tshark",      "-n",        "-2",
                                     "-R",          "comdireta", "-r",
                                     capture,       "-X",        "lua_script:" COMDIRETA_DISSECTOR,
                                     "-T",          "fields",    "-E",
                                     "occurrence=f"};
    if (!filter.empty()) {
        argv.insert(argv.end(), {"-Y", filter});
    }
    for (const std::string& field : kFields) {
        argv.insert(argv.end(), {"-e", field});
    }
    const Finished run = test::runToEndWithErrors(argv);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    std::vector<Row> rows;
    for (const std::string& line : run.lines) {
        if (line.starts_with("Running as user") || line.find('\t') == std::string::npos) {
            continue;
        }
        Row row;
        std::size_t start = 0;
        for (const std::string& field : kFields) {
            const auto tab = line.find('\t', start);
            row[field] = line.substr(start, tab == std::string::npos ? tab : tab - start);
            start = tab == std::string::npos ? line.size() : tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// The sim's log of one session of the sender with these commands, in text
// or JSON, converted to pcapng.
std::string recordSession(const TempDir& dir, bool json) {
    const std::string log = dir.path(json ? "sim.jsonl" : "sim.log");
    std::vector<std::string> simArgs = {
        COMDIRETA_SIM_PATH,    "--no-pace",     "--work-ms",   "20",
        "--answer-timeout-ms", "300",           "--log",       log,
        "--fault-for",         "*01=nak",       "--fault-for", "*02=corrupt",
        "--fault-for",         "*03=noise",     "--fault-for", "*04=status-mid",
        "--fault-for",         "*05=split:2,3", "--fault-for", "*06=ack-only"};
    if (json) {
        simArgs.push_back("--json");
    }
    // And the sim's own pcapng of the same records.
    simArgs.insert(simArgs.end(),
                   {"--pcap", dir.path(json ? "sim-json.pcapng" : "sim-text.pcapng")});
    ChildProcess sim(simArgs);
    const auto banner = sim.waitForLine("printer on ");
    EXPECT_TRUE(banner);
    if (!banner) {
        return {};
    }
    const std::string device = banner->substr(banner->rfind(' ') + 1);
    const Finished send = test::runToEndWithErrors(
        {COMDIRETA_SEND_PATH, "--device", device, "--keep-going", "--gap-ms", "200",
         "--reply-timeout-ms", "300", "*15", "*01", "*02", "*03", "*04", "*05", "*06"});
    EXPECT_TRUE(send.status) << testing::PrintToString(send.lines);
    EXPECT_EQ(sim.terminate(), 0);
    const std::string capture = dir.path(json ? "json.pcapng" : "text.pcapng");
    const Finished convert =
        test::runToEndWithErrors({COMDIRETA_TRACE_PATH, "pcapng", log, "-o", capture});
    EXPECT_EQ(convert.status, kOk) << testing::PrintToString(convert.lines);
    return capture;
}

const Row* findRow(const std::vector<Row>& rows, const std::string& field, const std::string& value,
                   std::size_t from = 0) {
    for (std::size_t k = from; k < rows.size(); ++k) {
        if (rows[k].at(field) == value) {
            return &rows[k];
        }
    }
    return nullptr;
}

TEST(PcapngInTshark, ASessionWithFaultsShowsItsFieldsAndItsExchanges) {
    TempDir dir;
    const std::string capture = recordSession(dir, false);
    ASSERT_FALSE(capture.empty());
    const std::vector<Row> rows = tsharkRows(capture);
    ASSERT_FALSE(rows.empty());

    // The plain exchange: the command, its ACK and its reply, paired.
    const Row* command = findRow(rows, "comdireta.command", "*15");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->at("comdireta.kind"), "frame");
    EXPECT_EQ(command->at("comdireta.direction"), "to printer");
    EXPECT_EQ(command->at("comdireta.checksum.status"), "1");
    EXPECT_EQ(command->at("_ws.col.Info"), "*15 → ACK");
    EXPECT_FALSE(command->at("comdireta.response_in").empty());
    const Row* reply = findRow(rows, "comdireta.text", "*15+0000");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("comdireta.direction"), "from printer");
    EXPECT_EQ(reply->at("comdireta.code"), "0000");
    EXPECT_EQ(reply->at("_ws.col.Info"), "reply +0000");
    EXPECT_FALSE(reply->at("comdireta.request_in").empty());
    // The sim works 20 ms; its log stamps the ACK once written, a moment
    // after it began to count.
    EXPECT_GT(std::stod(reply->at("comdireta.work_time")), 0.01);
    EXPECT_GE(std::stod(reply->at("comdireta.time")), std::stod(reply->at("comdireta.work_time")));

    // A command the printer NAKed.
    EXPECT_TRUE(findRow(rows, "_ws.col.Info", "*01 → NAK"));

    // A reply the program NAKed for its checksum, and the printer's resend.
    const Row* resent = findRow(rows, "comdireta.resend", "1");
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->at("comdireta.text"), "*02-0002");
    EXPECT_EQ(resent->at("comdireta.checksum.status"), "1");

    // A reply whose checksum fails, found by the filter users reach for first.
    const std::vector<Row> bad = tsharkRows(capture, "comdireta.checksum.status == \"Bad\"");
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(bad[0].at("comdireta.direction"), "from printer");
    EXPECT_NE(bad[0].at("_ws.col.Info").find("bad checksum"), std::string::npos);

    EXPECT_TRUE(findRow(rows, "comdireta.kind", "noise"));
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row& row) {
        return !row.at("comdireta.status").empty();
    })) << "no status frame";
    // A command ACKed and never answered: no response.
    const Row* unanswered = findRow(rows, "comdireta.command", "*06");
    ASSERT_TRUE(unanswered);
    EXPECT_EQ(unanswered->at("_ws.col.Info"), "*06 → ACK");
    EXPECT_EQ(unanswered->at("comdireta.response_in"), "");
    // The reply sent in pieces is one frame.
    EXPECT_TRUE(findRow(rows, "comdireta.text", "*05-0001"));
}

// A session's JSON trace, the same records in the text form, and the sim's
// own --pcap read the same in tshark, times included (the text form's day
// is the file's).
TEST(PcapngInTshark, TheTextAndTheJsonTraceOfASessionGiveTheSameFields) {
    TempDir dir;
    const std::string json = recordSession(dir, true);
    ASSERT_FALSE(json.empty());
    const trace::Parties sim{"tool", "sim", "sim"};
    {
        std::ifstream in(dir.path("sim.jsonl"));
        std::ofstream out(dir.path("sim.log"));
        for (std::string line; std::getline(in, line);) {
            const auto parsed = trace::parseLine(line, sim);
            ASSERT_TRUE(parsed && parsed->moment) << line;
            out << trace::formatLine(trace::TraceFormat::Text, *parsed->moment, parsed->record, sim)
                << '\n';
        }
    }
    const std::string text = dir.path("text.pcapng");
    ASSERT_EQ(
        test::runToEndWithErrors({COMDIRETA_TRACE_PATH, "pcapng", dir.path("sim.log"), "-o", text})
            .status,
        kOk);
    const auto fromJson = tsharkRows(json);
    EXPECT_EQ(tsharkRows(text), fromJson);
    EXPECT_GT(fromJson.size(), 20u);
    // What the sim wrote with --pcap as it ran.
    EXPECT_EQ(tsharkRows(dir.path("sim-json.pcapng")), fromJson);
}

// comdireta-send --pcap writes what converting its --log gives, and a file
// that refuses its records ends the run with 73, said.
TEST(PcapngFromTheSender, IsWhatItsLogConvertsToAndAFileThatRefusesIsSaid) {
    TempDir dir;
    ChildProcess sim(
        {COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "10", "--fault-for", "*01=corrupt"});
    const auto banner = sim.waitForLine("printer on ");
    ASSERT_TRUE(banner);
    const std::string device = banner->substr(banner->rfind(' ') + 1);
    const std::string log = dir.path("send.log");
    const std::string pcap = dir.path("send.pcapng");
    const Finished send =
        test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device", device, "--keep-going", "--log",
                                  log, "--pcap", pcap, "*15", "*01"});
    EXPECT_EQ(send.status, kFailed) << testing::PrintToString(send.lines);
    const std::string converted = dir.path("converted.pcapng");
    ASSERT_EQ(
        test::runToEndWithErrors({COMDIRETA_TRACE_PATH, "pcapng", log, "-o", converted}).status,
        kOk);
    const auto direct = tsharkRows(pcap);
    EXPECT_EQ(direct, tsharkRows(converted));
    EXPECT_TRUE(findRow(direct, "_ws.col.Info", "*15 → ACK"));

    struct Case {
        const char* option;
        const char* says;
    };
    for (const Case c :
         {Case{"--log", "cannot write the log"}, Case{"--pcap", "cannot write the --pcap file"}}) {
        SCOPED_TRACE(c.option);
        const Finished full = test::runToEndWithErrors(
            {COMDIRETA_SEND_PATH, "--device", device, c.option, "/dev/full", "*15"});
        EXPECT_EQ(full.status, kCannotCreate);
        EXPECT_TRUE(std::any_of(full.lines.begin(), full.lines.end(), [&c](const std::string& l) {
            return l.starts_with(std::string("comdireta-send: ") + c.says);
        })) << testing::PrintToString(full.lines);
    }
}

// A line read in pieces (a tap, a slow line) and two frames read in one go:
// the dissector shows each frame whole, with the packet that completed it.
TEST(PcapngInTshark, AFrameInPiecesIsReassembledAndTwoFramesInOnePacketAreBothShown) {
    TempDir dir;
    const std::string capture = dir.path("pieces.pcapng");
    {
        trace::PcapngSink sink(capture, {"pcapng_test", "a tap", "9600 8N2"});
        const auto t0 = std::chrono::system_clock::now();
        const std::string reply = buildFrame("*15+0000");
        const auto raw = [](trace::Direction d, std::string bytes) {
            return trace::byteRecord(d, "raw", std::move(bytes));
        };
        sink.write(t0, raw(trace::Direction::ToPrinter, buildFrame("*15")));
        sink.write(t0 + 1ms, raw(trace::Direction::ToHost, std::string(1, ACK)));
        sink.write(t0 + 50ms, raw(trace::Direction::ToHost, reply.substr(0, 4)));
        sink.write(t0 + 60ms, raw(trace::Direction::ToHost, reply.substr(4)));
        sink.write(t0 + 70ms,
                   raw(trace::Direction::ToPrinter, std::string(1, ACK) + buildFrame("*01")));
        sink.write(t0 + 80ms,
                   raw(trace::Direction::ToHost, std::string(1, ACK) + buildFrame("*01+0000")));
        ASSERT_FALSE(sink.failure());
    }
    const std::vector<Row> rows = tsharkRows(capture);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2].at("_ws.col.Info"), "part of a frame");
    EXPECT_EQ(rows[3].at("comdireta.text"), "*15+0000");
    EXPECT_EQ(rows[3].at("comdireta.checksum.status"), "1");
    EXPECT_EQ(rows[3].at("comdireta.request_in"), "1");
    EXPECT_EQ(rows[0].at("comdireta.response_in"), "4");
    EXPECT_EQ(rows[4].at("_ws.col.Info"), "ACK, *01 → ACK");
    EXPECT_EQ(rows[5].at("_ws.col.Info"), "ACK, reply +0000");
    EXPECT_EQ(rows[5].at("comdireta.kind"), "ack");  // the first of the packet's two
}

// comdireta-monitor --pcap between the sender and the sim: what converting
// its --log gives, the exchange paired, and its records as packets of their
// own.
TEST(PcapngFromTheMonitor, IsWhatItsLogConvertsTo) {
    TempDir dir;
    ChildProcess sim({COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "10"});
    const auto banner = sim.waitForLine("printer on ");
    ASSERT_TRUE(banner);
    const std::string log = dir.path("monitor.log");
    const std::string pcap = dir.path("monitor.pcapng");
    ChildProcess monitor({COMDIRETA_MONITOR_PATH, "--device",
                          banner->substr(banner->rfind(' ') + 1), "--quiet", "--log", log, "--pcap",
                          pcap});
    const auto sides = monitor.waitForLine("application side on ");
    ASSERT_TRUE(sides);
    const Finished send = test::runToEndWithErrors(
        {COMDIRETA_SEND_PATH, "--device", sides->substr(sides->rfind(' ') + 1), "*15", "*01"});
    EXPECT_EQ(send.status, kOk) << testing::PrintToString(send.lines);
    EXPECT_EQ(monitor.terminate(), kOk);
    const std::string converted = dir.path("converted.pcapng");
    ASSERT_EQ(
        test::runToEndWithErrors({COMDIRETA_TRACE_PATH, "pcapng", log, "-o", converted}).status,
        kOk);
    const auto direct = tsharkRows(pcap);
    EXPECT_EQ(direct, tsharkRows(converted));
    EXPECT_TRUE(findRow(direct, "_ws.col.Info", "*01 → ACK"));
    EXPECT_TRUE(findRow(direct, "comdireta.kind", "exchange"));
    EXPECT_TRUE(findRow(direct, "comdireta.kind", "summary"));
}

// `argv` with its standard output into `file` and its standard error where
// the test reads its lines.
std::vector<std::string> outputTo(const std::string& file, std::vector<std::string> argv) {
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" 2>&1 >\"$out\"", "sh", file});
    return argv;
}

// --pcap - gives each program's standard output to the capture alone, as a
// capture tool reading the pipe needs: the sim, the monitor and the sender
// in one session each write a capture that tshark reads whole, and their
// banners, results and traces go to standard error instead.
TEST(PcapngToStandardOutput, IsTheCaptureAloneAndTheTextGoesToStandardError) {
    TempDir dir;
    const std::string simCapture = dir.path("sim.pcapng");
    const std::string monitorCapture = dir.path("monitor.pcapng");
    const std::string sendCapture = dir.path("send.pcapng");
    ChildProcess sim(
        outputTo(simCapture, {COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "10", "--pcap", "-"}));
    const auto banner = sim.waitForLine("printer on ");
    ASSERT_TRUE(banner);
    ChildProcess monitor(
        outputTo(monitorCapture, {COMDIRETA_MONITOR_PATH, "--device",
                                  banner->substr(banner->rfind(' ') + 1), "--pcap", "-"}));
    const auto sides = monitor.waitForLine("application side on ");
    ASSERT_TRUE(sides);
    ChildProcess send(
        outputTo(sendCapture, {COMDIRETA_SEND_PATH, "--device",
                               sides->substr(sides->rfind(' ') + 1), "--pcap", "-", "*15"}));
    EXPECT_TRUE(send.waitForLine("ok\t\"*15\""));
    EXPECT_EQ(send.waitForExit(10s), kOk);
    EXPECT_TRUE(monitor.waitForLine("printer>app frame"));
    EXPECT_EQ(monitor.terminate(), kOk);
    EXPECT_TRUE(
        std::any_of(monitor.lines().begin(), monitor.lines().end(),
                    [](const std::string& l) { return l.find("summary") != std::string::npos; }))
        << testing::PrintToString(monitor.lines());
    EXPECT_EQ(sim.terminate(), kOk);
    for (const std::string& capture : {simCapture, monitorCapture, sendCapture}) {
        SCOPED_TRACE(capture);
        const auto rows = tsharkRows(capture);
        EXPECT_TRUE(findRow(rows, "_ws.col.Info", "*15 → ACK")) << testing::PrintToString(rows);
    }
}

// Whether the path exists (or is gone) by the deadline: the monitor makes
// and removes its link on its own time, so it is looked for every 10 ms.
bool pathIs(const std::string& path, bool there, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::filesystem::exists(path) != there && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return std::filesystem::exists(path) == there;
}

// Live capture as Wireshark runs it: comdireta-extcap answers the questions
// Wireshark asks, then captures through the monitor into Wireshark's pipe
// (read here by tshark) until Wireshark ends it with SIGTERM: the packets
// are decoded, the monitor's summary is in the extcap's log, and no process,
// link or lock is left behind.
TEST(LiveCapture, TheExtcapRelaysIntoWiresharksPipeAndLeavesNothingBehind) {
    const Finished interfaces =
        test::runToEndWithErrors({COMDIRETA_EXTCAP_PATH, "--extcap-interfaces"});
    ASSERT_EQ(interfaces.status, 0);
    const auto has = [](const Finished& f, const std::string& text) {
        return std::any_of(f.lines.begin(), f.lines.end(), [&text](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(has(interfaces, "interface {value=comdireta-relay}{display=comdireta relay}"));
    EXPECT_TRUE(has(interfaces, "interface {value=comdireta-tap}{display=comdireta tap}"));
    EXPECT_TRUE(has(test::runToEndWithErrors({COMDIRETA_EXTCAP_PATH, "--extcap-interface",
                                              "comdireta-relay", "--extcap-dlts"}),
                    "dlt {number=147}"));
    EXPECT_TRUE(
        has(test::runToEndWithErrors({COMDIRETA_EXTCAP_PATH, "--extcap-interface", "comdireta-tap",
                                      "--extcap-config", "--extcap-version=4.0"}),
            "{call=--printer-line}"));

    TempDir dir;
    ChildProcess sim({COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "10"});
    const auto banner = sim.waitForLine("printer on ");
    ASSERT_TRUE(banner);
    const std::string device = banner->substr(banner->rfind(' ') + 1);
    const std::string fifo = dir.path("wireshark.pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.path("printer");
    const std::string cache = dir.path("cache");
    // Wireshark reads the pipe as the extcap writes it.
    ChildProcess reader({"/bin/sh", "-c",
                         "exec tshark -n -l -r \"$0\" -c 9 -X lua_script:" COMDIRETA_DISSECTOR
                         " -T fields -e comdireta.kind -e _ws.col.Info 2>/dev/null",
                         fifo});
    ChildProcess extcap({"/usr/bin/env", "XDG_CACHE_HOME=" + cache, COMDIRETA_EXTCAP_PATH,
                         "--capture", "--extcap-interface", "comdireta-relay", "--fifo", fifo,
                         "--device", device, "--link", link});
    ASSERT_TRUE(pathIs(link, true, 10s));
    const Finished send =
        test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device", link, "*15", "*01"});
    EXPECT_EQ(send.status, kOk) << testing::PrintToString(send.lines);
    EXPECT_TRUE(reader.waitForLine("\t*01", 10s)) << testing::PrintToString(reader.lines());
    EXPECT_EQ(reader.waitForExit(10s), 0);
    EXPECT_EQ(extcap.terminate(), 0);  // Wireshark stops a capture so
    EXPECT_FALSE(std::filesystem::exists(link));
    std::ifstream logFile(cache + "/comdireta/extcap.log");
    std::stringstream said;
    said << logFile.rdbuf();
    EXPECT_NE(said.str().find("summary (2 exchanges"), std::string::npos) << said.str();
    // The printer's device is free again: another program opens it.
    EXPECT_EQ(test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device", device, "*15"}).status,
              kOk);
}

// The same through tshark -i, which finds the extcap in Wireshark's own
// extcap folder (the only one tshark 4.0 reads): a link to it there for the
// test's length, where the folder can be written (as root, as the test
// command runs). The checked builds leave this to the plain one: what it
// adds is Wireshark's side.
TEST(LiveCapture, TsharkCapturesThroughTheExtcapAndStopsAfterNPackets) {
#ifdef COMDIRETA_SANITIZED
    GTEST_SKIP() << "Wireshark's side is tried by the plain build's run";
#endif
    std::string folder;
    for (const std::string& line : test::runToEndWithErrors({"tshark", "-G", "folders"}).lines) {
        if (line.starts_with("Extcap path:")) {
            folder = line.substr(line.find('/'));
        }
    }
    if (folder.empty() || ::access(folder.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "Wireshark's extcap folder (" << folder << ") cannot be written here";
    }
    const std::string placed = folder + "/comdireta-extcap-test-" + std::to_string(getpid());
    ASSERT_EQ(::symlink(COMDIRETA_EXTCAP_PATH, placed.c_str()), 0);
    struct Unplace {
        std::string path;
        ~Unplace() { ::unlink(path.c_str()); }
    } unplace{placed};

    TempDir dir;
    ChildProcess sim({COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "10"});
    const auto banner = sim.waitForLine("printer on ");
    ASSERT_TRUE(banner);
    const std::string device = banner->substr(banner->rfind(' ') + 1);
    const std::string link = dir.path("printer");
    ChildProcess tshark(
        {"/bin/sh", "-c",
         "exec tshark -n -l -i comdireta-relay -o \"extcap.comdireta_relay.device:$0\" "
         "-o \"extcap.comdireta_relay.link:$1\" -c 6 -X lua_script:" COMDIRETA_DISSECTOR
         " -T fields -e comdireta.kind -e _ws.col.Info 2>/dev/null",
         device, link});
    ASSERT_TRUE(pathIs(link, true, 20s));
    EXPECT_EQ(test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device", link, "*15"}).status, kOk);
    while (tshark.waitForLine("\x01 never written", 20s)) {
    }
    EXPECT_EQ(tshark.waitForExit(5s), 0) << testing::PrintToString(tshark.lines());
    const auto& lines = tshark.lines();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "frame\t*15") != lines.end())
        << testing::PrintToString(lines);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "frame\treply +0000") != lines.end());
    // Stopped after its packets: the monitor ended, its link is gone and the
    // printer's device is free again.
    EXPECT_TRUE(pathIs(link, false, 10s));
    EXPECT_EQ(test::runToEndWithErrors({COMDIRETA_SEND_PATH, "--device", device, "*15"}).status,
              kOk);
}

// Every recording the trace fuzzer starts from (and every input it found a
// fault with, kept beside them) converts to a file tshark reads through the
// dissector without a malformed packet or a dissector error.
TEST(PcapngInTshark, EveryFuzzSeedReadsWithoutAMalformedPacket) {
    TempDir dir;
    int read = 0;
    for (const auto& seed : std::filesystem::directory_iterator(COMDIRETA_TRACE_CORPUS)) {
        SCOPED_TRACE(seed.path().filename().string());
        const std::string capture = dir.path(seed.path().filename().string() + ".pcapng");
        const Finished convert = test::runToEndWithErrors(
            {COMDIRETA_TRACE_PATH, "pcapng", seed.path().string(), "-o", capture});
        if (convert.status == kNoInput) {
            continue;  // a seed with no record of any program's
        }
        ASSERT_EQ(convert.status, kOk) << testing::PrintToString(convert.lines);
        const Finished shown =
            test::runToEndWithErrors({"tshark", "-n", "-2", "-R", "comdireta", "-r", capture, "-X",
                                      "lua_script:" COMDIRETA_DISSECTOR, "-V"});
        EXPECT_EQ(shown.status, 0);
        for (const std::string& line : shown.lines) {
            for (const char* fault :
                 {"Malformed", "Lua Error", "Dissector bug", "Expert Info (Error/Malformed"}) {
                EXPECT_EQ(line.find(fault), std::string::npos) << line;
            }
        }
        ++read;
    }
    EXPECT_GT(read, 0);
}

TEST(TraceProgram, BadInputEndsWithItsStatusAndALine) {
    TempDir dir;
    {
        std::ofstream(dir.path("empty.log"));
        std::ofstream(dir.path("prose.log")) << "hello\nthis is no trace\n";
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"pcapng", dir.path("missing.log")}, kNoInput, "No such file or directory"},
        {{"pcapng", dir.path("empty.log")}, kNoInput, "no trace record in it"},
        {{"pcapng", dir.path("prose.log")}, kNoInput, "no trace record in it"},
        {{"pcapng"}, kUsage, "(see --help)"},
        {{}, kUsage, "(see --help)"},
        {{"frobnicate", "x"}, kUsage, "(see --help)"},
        {{"pcapng", "x", "-o"}, kUsage, "-o needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {COMDIRETA_TRACE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        const Finished run = test::runToEndWithErrors(argv);
        EXPECT_EQ(run.status, c.status);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_TRUE(run.lines.back().starts_with("comdireta-trace: "));
        EXPECT_NE(run.lines.back().find(c.says), std::string::npos) << run.lines.back();
    }
    // An output that cannot be made.
    std::ofstream(dir.path("one.log")) << "12:00:00.000000 tool>printer ack\n";
    const Finished run = test::runToEndWithErrors(
        {COMDIRETA_TRACE_PATH, "pcapng", dir.path("one.log"), "-o", "/nonexistent/x"});
    EXPECT_EQ(run.status, kCannotCreate);
}

}  // namespace
}  // namespace comdireta
