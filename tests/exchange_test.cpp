// One command against a scripted printer: what the tool sends back, what it
// shows, and the result it hands to its caller.

#include <gtest/gtest.h>

#include "exchange.h"
#include "frame.h"
#include "support/scripted_port.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::FakeClock;
using test::RecordingView;
using test::ScriptedPort;
using Chunk = ScriptedPort::Chunk;

// A reply frame as the printer sends it: text, ETX, checksum.
std::string reply(const std::string& text) {
    const std::string body = text + ETX;
    return body + CalcChecksum(body);
}

const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
const std::string kOk = reply("\x02*15+0000");
const std::string kFailed = reply("\x02*15-0123");
const std::string kStatus = reply("\x02*15!0040");
std::string corrupted(std::string r) {
    r.back() = static_cast<char>(r.back() ^ 0x01);
    return r;
}
std::vector<Chunk> bytewise(const std::string& bytes) {
    std::vector<Chunk> chunks;
    for (char c : bytes) {
        chunks.push_back({1ms, std::string(1, c)});
    }
    return chunks;
}
std::vector<Chunk> withAck(std::vector<Chunk> rest) {
    rest.insert(rest.begin(), {2ms, kAck});
    return rest;
}

// A 5-byte reply whose checksum byte is "+": a sign with an empty code.
const std::string kFiveBytes = reply("\x02\x10\x16");
const std::string kSevenBytes = reply("\x02*15+");
const std::string kEightBytes = reply("\x02*15+1");
const std::string kFourBytes = reply("ab");

// A printer behind a scripted port, and the exchange that talks to it.
struct Printer {
    FakeClock clock;
    ScriptedPort port{clock};
    RecordingView view;
    PrinterLink link{port, view, clock};
};

struct Case {
    const char* what;
    std::vector<Chunk> printer;
    std::string result;                // "init" when left as it was
    bool framed;                       // the frame went to the command memo
    std::vector<std::string> replies;  // reply memo lines
    std::vector<std::string> messages;
    std::string answered;         // what the tool sent after the frame
    std::string leftInPort = {};  // read, yet not this reply: for the next read
};

const std::string kNoAnswer = texts::kNoAnswer;
const std::string kNoReply = texts::kNoReply;
const std::string kNakText = texts::kNakAnswer;
const std::string kChecksum = texts::kBadChecksum;

std::vector<Case> cases() {
    std::string flood(5000, 'x');
    return {
        {"ACK and +0000", withAck({{30ms, kOk}}), "0000", true, {kOk}, {}, kAck},
        {"- with an error code", withAck({{30ms, kFailed}}), "0123", true, {kFailed}, {}, kAck},
        {"NAK", {{2ms, kNak}}, "#21", false, {}, {kNakText}, ""},
        {"NAK, zero, junk", {{2ms, kNak + "\0junk"s}}, "#21", false, {}, {kNakText}, ""},
        {"neither ACK nor NAK", {{2ms, "?"}}, "init", false, {}, {}, ""},
        {"NAK with more bytes", {{2ms, kNak + "x"}}, "init", false, {}, {}, ""},
        {"ACK, zero, junk: still ACK",
         {{2ms, kAck + "\0junk"s}, {30ms, kOk}},
         "0000",
         true,
         {kOk},
         {},
         kAck},
        {"ACK and reply in one read", {{2ms, kAck + kOk}}, "0000", true, {kOk}, {}, kAck},
        {"ACK and the reply's start in one read",
         {{2ms, kAck + kOk.substr(0, 4)}, {5ms, kOk.substr(4)}},
         "0000",
         true,
         {kOk},
         {},
         kAck},
        {"bad checksum", withAck({{30ms, corrupted(kOk)}}), "init", true, {}, {kChecksum}, kNak},
        {"4-byte reply: ACK, yet the checksum message",
         withAck({{30ms, kFourBytes}}),
         "init",
         true,
         {},
         {kChecksum},
         kAck},
        {"5-byte reply: empty code",
         withAck({{30ms, kFiveBytes}}),
         "",
         true,
         {kFiveBytes},
         {},
         kAck},
        {"7-byte reply: two-byte code",
         withAck({{30ms, kSevenBytes}}),
         kSevenBytes.substr(5),
         true,
         {kSevenBytes},
         {},
         kAck},
        {"8-byte reply: three-byte code",
         withAck({{30ms, kEightBytes}}),
         kEightBytes.substr(5),
         true,
         {kEightBytes},
         {},
         kAck},
        {"status change",
         withAck({{30ms, kStatus}}),
         "init",
         true,
         {},
         {texts::kStatusChange + kStatus},
         kAck},
        {"other sign: silent",
         withAck({{30ms, reply("\x02*15?0000")}}),
         "init",
         true,
         {},
         {},
         kAck},
        {"reply one byte a read", withAck(bytewise(kOk)), "0000", true, {kOk}, {}, kAck},
        {"ETX and checksum in reads of their own",
         withAck({{30ms, kOk.substr(0, 9)}, {1ms, kOk.substr(9, 1)}, {1ms, kOk.substr(10)}}),
         "0000",
         true,
         {kOk},
         {},
         kAck},
        {"0x03 early ends the reply",
         withAck({{30ms, "\x02*15+0\x03X"}, {1ms, "00"}}),
         "init",
         true,
         {},
         {kChecksum},
         kNak},
        {"stray bytes before the reply count in its sum",
         withAck({{30ms, "zz" + kOk}}),
         "init",
         true,
         {},
         {kChecksum},
         kNak},
        {"no answer: time-out", {}, "init", false, {}, {kNoAnswer}, ""},
        {"answer just in time", {{4999ms, kAck}, {30ms, kOk}}, "0000", true, {kOk}, {}, kAck},
        {"answer too late", {{5001ms, kAck}}, "init", false, {}, {kNoAnswer}, ""},
        {"ACK, then no reply", withAck({}), "init", true, {}, {kNoReply}, ""},
        {"ACK, reply after 59 s of printing", withAck({{59s, kOk}}), "0000", true, {kOk}, {}, kAck},
        {"reply breaks off",
         withAck({{30ms, kOk.substr(0, 6)}, {2001ms, kOk.substr(6)}}),
         "init",
         true,
         {},
         {kChecksum},
         kNak},
        {"reply slow but steady",
         withAck({{30ms, kOk.substr(0, 6)}, {1999ms, kOk.substr(6)}}),
         "0000",
         true,
         {kOk},
         {},
         kAck},
        // A printer that does not wait for our answer before its next frame.
        {"the reply and a frame behind it in one read",
         withAck({{30ms, kOk + kStatus}}),
         "0000",
         true,
         {kOk},
         {},
         kAck,
         kStatus},
        {"a status frame and the reply behind it in one read",
         withAck({{30ms, kStatus + kOk}}),
         "init",
         true,
         {},
         {texts::kStatusChange + kStatus},
         kAck,
         kOk},
        {"ACK, reply and the next frame in one read",
         {{2ms, kAck + kOk + kFailed}},
         "0000",
         true,
         {kOk},
         {},
         kAck,
         kFailed},
        {"the frame behind the reply comes in bits",
         withAck({{30ms, kOk + kFailed.substr(0, 3)}, {1ms, kFailed.substr(3)}}),
         "0000",
         true,
         {kOk},
         {},
         kAck,
         kFailed},
        {"stray bytes before two frames: refused as one",
         withAck({{30ms, "zz" + kStatus + kOk}}),
         "init",
         true,
         {},
         {kChecksum},
         kNak},
        {"reply without end, too long",
         withAck({{30ms, flood}}),
         "init",
         true,
         {},
         {kChecksum},
         kNak},
    };
}

TEST(Exchange, EachBehaviourOfThePrinter) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Printer p;
        p.port.replyToNextWrite(c.printer);

        std::string result = "init";
        p.link.SendCommand("*15", result);

        const std::string frame = buildFrame("*15");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(p.view.commandLines,
                  c.framed ? std::vector<std::string>{frame} : std::vector<std::string>{});
        EXPECT_EQ(p.view.replyLines, c.replies);
        EXPECT_EQ(p.view.messages, c.messages);
        ASSERT_EQ(p.port.written.substr(0, frame.size()), frame);
        EXPECT_EQ(p.port.written.substr(frame.size()), c.answered);
        EXPECT_EQ(p.port.waiting(), c.leftInPort);
        // No single wait ever outlasts the longest bound.
        EXPECT_LE(p.port.longestWait, p.link.bounds().firstReplyByte);
    }
}

TEST(Exchange, FramesReadTogetherAreTakenOneReadAtATime) {
    Printer p;
    p.port.arrive({{0ms, kStatus + kOk + kFailed}});
    EXPECT_EQ(p.link.ReadReply(), kStatus);
    EXPECT_EQ(p.link.ReadReply(), kOk);
    EXPECT_EQ(p.link.ReadReply(), kFailed);
    EXPECT_EQ(p.port.written, kAck + kAck + kAck);
    EXPECT_EQ(p.port.waiting(), "");

    // A new command throws away a frame left behind, like any stale byte.
    Printer q;
    q.port.replyToNextWrite(withAck({{30ms, kOk + kStatus}}));
    std::string result;
    q.link.SendCommand("*15", result);
    EXPECT_EQ(q.port.waiting(), kStatus);
    q.port.replyToNextWrite(withAck({{30ms, kFailed}}));
    q.link.SendCommand("*15", result);
    EXPECT_EQ(result, "0123");
    EXPECT_EQ(q.view.messages, std::vector<std::string>{});
    EXPECT_EQ(q.view.replyLines, (std::vector<std::string>{kOk, kFailed}));
}

TEST(Exchange, DrainsThenDiscardsBothWaysBeforeSending) {
    Printer p;
    p.port.preload("stale");
    p.port.replyToNextWrite(withAck({{30ms, kOk}}));
    std::string result;
    p.link.SendCommand("*15", result);
    EXPECT_EQ(p.port.calls, (std::vector<std::string>{"open", "drain", "discardInput",
                                                      "discardOutput", "write"}));
    EXPECT_EQ(result, "0000");
}

TEST(Exchange, TimeOutsEndAtTheirBounds) {
    struct Timing {
        const char* what;
        std::vector<Chunk> printer;
        std::chrono::milliseconds total;
    };
    const Timing timings[] = {
        {"no answer", {}, 5000ms},
        {"no reply", {{10ms, kAck}}, 10ms + 60000ms},
        {"reply breaks off", {{10ms, kAck}, {20ms, "\x02*1"}}, 30ms + 2000ms},
    };
    for (const auto& t : timings) {
        SCOPED_TRACE(t.what);
        Printer p;
        p.port.replyToNextWrite(t.printer);
        const auto start = p.clock.now();
        std::string result;
        p.link.SendCommand("*15", result);
        EXPECT_EQ(p.clock.now() - start, t.total);
    }
}

TEST(Exchange, ReadReplyAnswersEveryReplyItTakes) {
    struct ReplyCase {
        const char* what;
        std::vector<Chunk> printer;
        std::string got;
        std::string answered;
    };
    const ReplyCase replyCases[] = {
        {"good", {{0ms, kOk}}, kOk, kAck},
        {"bad checksum", {{0ms, corrupted(kOk)}}, "#21", kNak},
        {"split", {{0ms, kOk.substr(0, 3)}, {5ms, kOk.substr(3)}}, kOk, kAck},
        {"bytes that never end a frame", {{0ms, "\x02zz"}}, "#21", kNak},
        {"nothing at all", {}, "", ""},
    };
    for (const auto& c : replyCases) {
        SCOPED_TRACE(c.what);
        Printer p;
        p.port.arrive(c.printer);
        EXPECT_EQ(p.link.ReadReply(), c.got);
        EXPECT_EQ(p.port.written, c.answered);
        EXPECT_TRUE(p.view.messages.empty());
    }
}

// A stop request made at a moment of the script, as a signal handler makes
// it: the port's wait under way ends there, without input.
class StoppingPort : public ScriptedPort {
public:
    StoppingPort(FakeClock& clock, StopRequest& stop)
        : ScriptedPort(clock), clock_(clock), stop_(stop) {}
    Clock::time_point stopAt = Clock::time_point::max();

    bool waitForInput(std::chrono::milliseconds timeout) override {
        if (stop_.requested() || !waiting().empty() || clock_.now() + timeout < stopAt) {
            return ScriptedPort::waitForInput(timeout);
        }
        // Bytes due before the request come first; bytes due with it are
        // left waiting, unread, as when they land just after poll() woke.
        const auto before = std::chrono::floor<std::chrono::milliseconds>(stopAt - clock_.now());
        if (before > 0ms && ScriptedPort::waitForInput(before - 1ms)) {
            return true;
        }
        clock_.set(stopAt);
        stop_.request();
        (void)ScriptedPort::waitForInput(0ms);
        return false;
    }

private:
    FakeClock& clock_;
    StopRequest& stop_;
};

TEST(Exchange, AStopEndsTheWaitsForWhatHasNotBegunAndFinishesAReplyUnderWay) {
    struct Case {
        const char* what;
        std::vector<Chunk> printer;
        std::chrono::milliseconds stopAt;  // after the command was written
        ExchangeEnd end;
        std::vector<StopEvent> events;
        std::string answered;  // written after the command frame
        std::size_t replyLines;
    };
    using E = StopEvent;
    const Case cases[] = {
        {"waiting for the ACK", {}, 1000ms, ExchangeEnd::Stopped, {E::GaveUpWaiting}, "", 0},
        {"waiting for the reply",
         {{2ms, kAck}},
         1000ms,
         ExchangeEnd::Stopped,
         {E::GaveUpWaiting},
         "",
         0},
        {"as the command went out",
         {{2ms, kAck}, {50ms, kOk}},
         0ms,
         ExchangeEnd::Stopped,
         {E::GaveUpWaiting},
         "",
         0},
        {"the reply's first bytes read",
         withAck({{50ms, kOk.substr(0, 3)}, {1500ms, kOk.substr(3)}}),
         1000ms,
         ExchangeEnd::Finished,
         {E::FinishingReply},
         kAck,
         1},
        {"the reply's first byte waiting, unread",
         withAck({{998ms, kOk.substr(0, 1)}, {500ms, kOk.substr(1)}}),
         1000ms,
         ExchangeEnd::Finished,
         {E::FinishingReply},
         kAck,
         1},
        {"the reply broken off after the stop",
         withAck({{50ms, kOk.substr(0, 3)}}),
         1000ms,
         ExchangeEnd::Finished,
         {E::FinishingReply},
         kNak,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        StopRequest stop;
        StoppingPort port(clock, stop);
        RecordingView view;
        PrinterLink link(port, view, clock);
        std::vector<StopEvent> events;
        link.watchStop(&stop, [&](StopEvent e) { events.push_back(e); });
        port.stopAt = clock.now() + c.stopAt;
        port.replyToNextWrite(c.printer);
        std::string result;
        const auto start = clock.now();
        EXPECT_EQ(link.SendCommand("*15", result), c.end);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(port.written.substr(buildFrame("*15").size()), c.answered);
        EXPECT_EQ(view.replyLines.size(), c.replyLines);
        if (c.end == ExchangeEnd::Stopped) {
            // Given up at the stop, not at a bound, and nothing shown.
            EXPECT_EQ(clock.now() - start, c.stopAt);
            EXPECT_TRUE(view.messages.empty());
        }
    }
}

}  // namespace
}  // namespace comdireta
