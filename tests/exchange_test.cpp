// One command against a scripted printer: what the tool sends back, and what
// it tells its caller happened.

#include <gtest/gtest.h>

#include "exchange.h"
#include "frame.h"
#include "support/printer_frame.h"
#include "support/scripted_port.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::etxFrame;
using test::FakeClock;
using test::printerFrame;
using test::ScriptedPort;
using test::withBadChecksum;
using Chunk = ScriptedPort::Chunk;

const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
// Laid out as STX, eight body bytes, ETX at index 9 and the checksum at index 10, eleven bytes in
// all. The sign stands at index 4 and the code starts at index 5; the substr() cuts in the cases
// below rely on these offsets.
const std::string kOk = printerFrame("*15+0000");
const std::string kFailed = printerFrame("*15-0123");
// The sign "!" marks a status change: the tool answers it with ACK, but its digits are not handed
// to the caller as a code.
const std::string kStatus = printerFrame("*15!0040");
// Each byte becomes a chunk of its own, due 1 ms after the one before, so the eleven bytes of kOk
// take 11 ms and no gap comes near the 2000 ms that would break a reply off.
std::vector<Chunk> bytewise(const std::string& bytes) {
    std::vector<Chunk> chunks;
    for (char c : bytes) {
        chunks.push_back({1ms, std::string(1, c)});
    }
    return chunks;
}
// Chunk delays count from the chunk before. With the ACK put in front at 2 ms, a first chunk of 30
// ms in `rest` arrives 32 ms after the command was written.
std::vector<Chunk> withAck(std::vector<Chunk> rest) {
    rest.insert(rest.begin(), {2ms, kAck});
    return rest;
}

// A 5-byte reply whose checksum byte is "+": a sign with an empty code.
const std::string kFiveBytes = printerFrame("\x10\x16");
// The code is up to four bytes from index 5, wherever ETX stands. In this frame index 5 is ETX and
// index 6 the checksum, so the expected code is those two bytes.
const std::string kSevenBytes = printerFrame("*15+");
// One byte longer than kSevenBytes: the code is "1", ETX and the checksum, three bytes.
const std::string kEightBytes = printerFrame("*15+1");
// Two bytes, ETX and checksum, with a sum that matches. Index 4, where the sign would be, is past
// its end, so it earns an ACK but ends as ShortReply.
const std::string kFourBytes = etxFrame("ab");

// A printer behind a scripted port, and the exchange that talks to it.
struct Printer {
    // The order of these three members matters: they are initialised from top to bottom, the port
    // is built from the clock, and the link from both.
    FakeClock clock;
    ScriptedPort port{clock};
    PrinterLink link{port, clock};
};

using End = ExchangeEnd;
// No code at all, which differs from the empty code "" that the 5-byte reply yields. Comparing
// optionals keeps the two apart.
const std::optional<std::string> kNoCode;

// One row of the table: what the printer sends once the command is written, and everything the
// exchange must show for it afterwards.
struct Case {
    const char* what;
    std::vector<Chunk> printer;
    End end;
    // Holds the raw bytes even when the checksum fails, and the answer itself when that was
    // neither ACK nor NAK. It stays empty for a plain NAK, where the code "#21" tells the outcome.
    std::string reply;                // ExchangeResult::reply
    std::optional<std::string> code;  // what the caller's result gets
    std::string answered;             // what the tool sent after the frame
    std::string leftInPort = {};      // read, yet not this reply: for the next read
};

// The time rows sit 1 ms either side of a bound: an answer at 4999 ms counts and one at 5001 ms
// does not, and within a reply a gap of 1999 ms is bridged while 2001 ms breaks it off. The rows
// with "\0junk"s need the s suffix, since a plain literal would end at the zero byte.
std::vector<Case> cases() {
    // No ETX in it, so the size bound has to end the read. That bound does not trim: the row
    // expects all 5000 bytes back as the reply.
    std::string flood(5000, 'x');
    // The first ETX ends the frame, so "X" is taken for the checksum. The bytes up to and
    // including ETX add up to 240 (0xF0), while "X" is 0x58, hence BadChecksum and a NAK.
    const std::string early = "\x02*15+0\x03X";
    return {
        {"ACK and +0000", withAck({{30ms, kOk}}), End::Replied, kOk, "0000", kAck},
        {"- with an error code", withAck({{30ms, kFailed}}), End::Replied, kFailed, "0123", kAck},
        {"NAK", {{2ms, kNak}}, End::Rejected, "", "#21", ""},
        {"NAK, zero, junk", {{2ms, kNak + "\0junk"s}}, End::Rejected, "", "#21", ""},
        {"neither ACK nor NAK", {{2ms, "?"}}, End::OtherAnswer, "?", kNoCode, ""},
        {"NAK with more bytes", {{2ms, kNak + "x"}}, End::OtherAnswer, kNak + "x", kNoCode, ""},
        {"ACK, zero, junk: still ACK",
         {{2ms, kAck + "\0junk"s}, {30ms, kOk}},
         End::Replied,
         kOk,
         "0000",
         kAck},
        {"ACK and reply in one read", {{2ms, kAck + kOk}}, End::Replied, kOk, "0000", kAck},
        {"ACK and the reply's start in one read",
         {{2ms, kAck + kOk.substr(0, 4)}, {5ms, kOk.substr(4)}},
         End::Replied,
         kOk,
         "0000",
         kAck},
        {"bad checksum",
         withAck({{30ms, withBadChecksum(kOk)}}),
         End::BadChecksum,
         withBadChecksum(kOk),
         kNoCode,
         kNak},
        {"4-byte reply: ACK, yet too short for a sign",
         withAck({{30ms, kFourBytes}}),
         End::ShortReply,
         kFourBytes,
         kNoCode,
         kAck},
        {"5-byte reply: empty code", withAck({{30ms, kFiveBytes}}), End::Replied, kFiveBytes, "",
         kAck},
        {"7-byte reply: two-byte code",
         withAck({{30ms, kSevenBytes}}),
         End::Replied,
         kSevenBytes,
         kSevenBytes.substr(5),
         kAck},
        {"8-byte reply: three-byte code",
         withAck({{30ms, kEightBytes}}),
         End::Replied,
         kEightBytes,
         kEightBytes.substr(5),
         kAck},
        {"status change", withAck({{30ms, kStatus}}), End::StatusChange, kStatus, kNoCode, kAck},
        {"other sign: no result",
         withAck({{30ms, printerFrame("*15?0000")}}),
         End::OtherSign,
         printerFrame("*15?0000"),
         kNoCode,
         kAck},
        {"reply one byte a read", withAck(bytewise(kOk)), End::Replied, kOk, "0000", kAck},
        {"ETX and checksum in reads of their own",
         withAck({{30ms, kOk.substr(0, 9)}, {1ms, kOk.substr(9, 1)}, {1ms, kOk.substr(10)}}),
         End::Replied,
         kOk,
         "0000",
         kAck},
        {"0x03 early ends the reply",
         withAck({{30ms, early}, {1ms, "00"}}),
         End::BadChecksum,
         early,
         kNoCode,
         kNak},
        {"stray bytes before the reply count in its sum",
         withAck({{30ms, "zz" + kOk}}),
         End::BadChecksum,
         "zz" + kOk,
         kNoCode,
         kNak},
        {"no answer: time-out", {}, End::NoAnswer, "", kNoCode, ""},
        {"answer just in time", {{4999ms, kAck}, {30ms, kOk}}, End::Replied, kOk, "0000", kAck},
        {"answer too late", {{5001ms, kAck}}, End::NoAnswer, "", kNoCode, ""},
        {"ACK, then no reply", withAck({}), End::NoReply, "", kNoCode, ""},
        {"ACK, reply after 59 s of printing",
         withAck({{59s, kOk}}),
         End::Replied,
         kOk,
         "0000",
         kAck},
        {"reply breaks off",
         withAck({{30ms, kOk.substr(0, 6)}, {2001ms, kOk.substr(6)}}),
         End::BadChecksum,
         kOk.substr(0, 6),
         kNoCode,
         kNak},
        {"reply slow but steady",
         withAck({{30ms, kOk.substr(0, 6)}, {1999ms, kOk.substr(6)}}),
         End::Replied,
         kOk,
         "0000",
         kAck},
        // A printer that does not wait for our answer before its next frame.
        {"the reply and a frame behind it in one read",
         withAck({{30ms, kOk + kStatus}}),
         End::Replied,
         kOk,
         "0000",
         kAck,
         kStatus},
        {"a status frame and the reply behind it in one read",
         withAck({{30ms, kStatus + kOk}}),
         End::StatusChange,
         kStatus,
         kNoCode,
         kAck,
         kOk},
        {"ACK, reply and the next frame in one read",
         {{2ms, kAck + kOk + kFailed}},
         End::Replied,
         kOk,
         "0000",
         kAck,
         kFailed},
        {"the frame behind the reply comes in bits",
         withAck({{30ms, kOk + kFailed.substr(0, 3)}, {1ms, kFailed.substr(3)}}),
         End::Replied,
         kOk,
         "0000",
         kAck,
         kFailed},
        {"stray bytes before two frames: refused as one",
         withAck({{30ms, "zz" + kStatus + kOk}}),
         End::BadChecksum,
         "zz" + kStatus + kOk,
         kNoCode,
         kNak},
        {"reply without end, too long",
         withAck({{30ms, flood}}),
         End::BadChecksum,
         flood,
         kNoCode,
         kNak},
    };
}

TEST(Exchange, EachBehaviourOfThePrinter) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Printer p;
        // The script must hang on the write. SendCommand discards waiting input before it sends,
        // so an answer placed in the port beforehand would be lost.
        p.port.replyToNextWrite(c.printer);

        const ExchangeResult r = p.link.SendCommand("*15");

        const std::string frame = buildFrame("*15");
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.frame, frame);
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.code, c.code);
        // The printer took the command when it answered ACK, whatever came after.
        EXPECT_EQ(r.accepted, c.end != End::Rejected && c.end != End::NoAnswer &&
                                  c.end != End::OtherAnswer);
        // A time-out, a NAK or a bad checksum is an ordinary end; `failure` is for an error thrown
        // by the port.
        EXPECT_FALSE(r.failure);
        // ASSERT, not EXPECT: if less than the frame had been written, substr(frame.size()) on the
        // next line would throw std::out_of_range.
        ASSERT_EQ(p.port.written.substr(0, frame.size()), frame);
        EXPECT_EQ(p.port.written.substr(frame.size()), c.answered);
        // Bytes behind the reply's checksum must still be there for the next read, even when they
        // came in the same chunk as the reply.
        EXPECT_EQ(p.port.waiting(), c.leftInPort);
        // No single wait ever outlasts the longest bound.
        EXPECT_LE(p.port.longestWait, p.link.bounds().firstReplyByte);
    }
}

TEST(Exchange, FramesReadTogetherAreTakenOneReadAtATime) {
    Printer p;
    // All three frames arrive as a single chunk. Each ReadReply must stop at its own frame's
    // checksum and send its own ACK, which is why three ACKs are expected below.
    p.port.arrive({{0ms, kStatus + kOk + kFailed}});
    EXPECT_EQ(p.link.ReadReply().text(), kStatus);
    EXPECT_EQ(p.link.ReadReply().text(), kOk);
    EXPECT_EQ(p.link.ReadReply().text(), kFailed);
    EXPECT_EQ(p.port.written, kAck + kAck + kAck);
    EXPECT_EQ(p.port.waiting(), "");

    // A new command throws away a frame left behind, like any stale byte.
    Printer q;
    q.port.replyToNextWrite(withAck({{30ms, kOk + kStatus}}));
    EXPECT_EQ(q.link.SendCommand("*15").reply, kOk);
    EXPECT_EQ(q.port.waiting(), kStatus);
    q.port.replyToNextWrite(withAck({{30ms, kFailed}}));
    // Were kStatus still waiting, it would come ahead of the printer's ACK and be taken for the
    // answer to this command.
    const ExchangeResult second = q.link.SendCommand("*15");
    EXPECT_EQ(second.end, End::Replied);
    EXPECT_EQ(second.reply, kFailed);
    EXPECT_EQ(second.code, "0123");
}

TEST(Exchange, DrainsThenDiscardsBothWaysBeforeSending) {
    Printer p;
    // Left in place, these bytes would be read before the ACK, and the code "0000" could not come
    // out.
    p.port.preload("stale");
    p.port.replyToNextWrite(withAck({{30ms, kOk}}));
    EXPECT_EQ(p.link.SendCommand("*15").code, "0000");
    // The whole list is compared, so an extra call or a changed order fails too. Draining first
    // lets output already under way leave before the discard; discarding before the write keeps
    // the new command and its answer from being thrown away.
    EXPECT_EQ(p.port.calls, (std::vector<std::string>{"open", "drain", "discardInput",
                                                      "discardOutput", "write"}));
}

TEST(Exchange, TimeOutsEndAtTheirBounds) {
    struct Timing {
        const char* what;
        std::vector<Chunk> printer;
        // Each bound runs from the last bytes that arrived, not from the start of the command. In
        // the third row the ACK comes at 10 ms and the first reply bytes at 30 ms, so the 2000 ms
        // gap ends at 2030 ms.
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
        (void)p.link.SendCommand("*15");
        // Exact equality works because this is the fake clock's time, which also spares the test a
        // real minute of waiting.
        EXPECT_EQ(p.clock.now() - start, t.total);
    }
}

// The device goes away in the middle of an exchange (a USB adapter pulled):
// the caller learns the port's error and how far the printer had got.
class PullablePort : public ScriptedPort {
public:
    using ScriptedPort::ScriptedPort;
    int readsLeft = 0;  // reads that succeed before the device is gone
    std::string ReadAvailable() override {
        // The count is tested before it drops: with 0 the first read throws, with 1 the first read
        // succeeds and the second throws. Every later read throws as well.
        if (readsLeft-- <= 0) {
            throw PortError("Device COM2 was disconnected");
        }
        return ScriptedPort::ReadAvailable();
    }
};

TEST(Exchange, APortLostMidwaySaysWhetherThePrinterHadTakenTheCommand) {
    struct Loss {
        const char* what;
        int readsLeft;
        bool accepted;
    };
    const Loss losses[] = {
        {"before the answer", 0, false},
        {"after the ACK, during the reply", 1, true},
    };
    for (const Loss& l : losses) {
        SCOPED_TRACE(l.what);
        FakeClock clock;
        PullablePort port(clock);
        PrinterLink link(port, clock);
        port.readsLeft = l.readsLeft;
        // Two chunks mean two reads: the first brings the ACK, the second the start of the reply.
        // With readsLeft at 1 the loss therefore falls after the command was accepted.
        port.replyToNextWrite(withAck({{30ms, kOk.substr(0, 4)}}));
        const ExchangeResult r = link.SendCommand("*15");
        EXPECT_EQ(r.end, End::PortFailed);
        EXPECT_EQ(r.accepted, l.accepted);
        EXPECT_EQ(r.code, kNoCode);
        EXPECT_EQ(r.frame, buildFrame("*15"));
        // SendCommand returns normally even though the port threw. The error is kept in the result
        // until rethrowFailure() is called, so there must be one before the try block.
        ASSERT_TRUE(r.failure);
        try {
            r.rethrowFailure();
            ADD_FAILURE() << "the port's error was not thrown";
        } catch (const PortError& e) {
            EXPECT_STREQ(e.what(), "Device COM2 was disconnected");
        }
    }
}

TEST(Exchange, ReadReplyAnswersEveryReplyItTakes) {
    using Kind = ReplyRead::Kind;
    struct ReplyCase {
        const char* what;
        std::vector<Chunk> printer;
        // A damaged read keeps its raw bytes here, and text() gives "#21" in their place. The
        // empty value is silence: nothing read, nothing sent back, empty text.
        ReplyRead got;
        std::string answered;
    };
    const ReplyCase replyCases[] = {
        {"good", {{0ms, kOk}}, {Kind::Good, kOk}, kAck},
        {"bad checksum", {{0ms, withBadChecksum(kOk)}}, {Kind::Damaged, withBadChecksum(kOk)}, kNak},
        {"split", {{0ms, kOk.substr(0, 3)}, {5ms, kOk.substr(3)}}, {Kind::Good, kOk}, kAck},
        {"bytes that never end a frame", {{0ms, "\x02zz"}}, {Kind::Damaged, "\x02zz"}, kNak},
        {"nothing at all", {}, {}, ""},
    };
    for (const auto& c : replyCases) {
        SCOPED_TRACE(c.what);
        Printer p;
        p.port.arrive(c.printer);
        const ReplyRead got = p.link.ReadReply();
        EXPECT_EQ(got, c.got);
        // What the window's code has always been given back.
        EXPECT_EQ(got.text(), c.got.kind == Kind::Damaged ? "#21" : c.got.bytes);
        EXPECT_EQ(p.port.written, c.answered);
    }
}

// A stop request made at a moment of the script, as a signal handler makes
// it: the port's wait under way ends there, without input.
class StoppingPort : public ScriptedPort {
public:
    StoppingPort(FakeClock& clock, StopRequest& stop)
        : ScriptedPort(clock), clock_(clock), stop_(stop) {}
    // At this default no wait reaches the stop, and the port behaves like a plain ScriptedPort.
    Clock::time_point stopAt = Clock::time_point::max();

    bool waitForInput(std::chrono::milliseconds timeout) override {
        // The stop takes effect only in a wait that would last until stopAt or beyond with nothing
        // waiting to be read. A wait that ends earlier, or one that already has input, goes to the
        // base class unchanged.
        if (stop_.requested() || !waiting().empty() || clock_.now() + timeout < stopAt) {
            return ScriptedPort::waitForInput(timeout);
        }
        // Bytes due before the request come first; bytes due with it are
        // left waiting, unread, as when they land just after poll() woke.
        const auto before = std::chrono::floor<std::chrono::milliseconds>(stopAt - clock_.now());
        // Waiting to 1 ms before the stop leaves out bytes due at that very moment. With the ACK
        // read at 2 ms and the stop at 1000 ms, `before` is 998 ms and this wait ends at 999 ms,
        // so a byte due at 1000 ms is not reported here.
        if (before > 0ms && ScriptedPort::waitForInput(before - 1ms)) {
            return true;
        }
        // The shortened wait ended early, so the clock is moved the rest of the way before the
        // request is made. The zero wait that follows lets bytes due at this moment arrive in the
        // port.
        clock_.set(stopAt);
        stop_.request();
        (void)ScriptedPort::waitForInput(0ms);
        // False even if a byte has just arrived, so the return value alone does not tell the link
        // whether a reply has begun.
        return false;
    }

private:
    FakeClock& clock_;
    StopRequest& stop_;
};

// The dividing line is the reply's first byte, read or merely waiting. Before it a stop gives up
// without any answer to the printer; after it the reply is read to its end or its gap bound and
// answered with ACK or NAK as usual.
TEST(Exchange, AStopEndsTheWaitsForWhatHasNotBegunAndFinishesAReplyUnderWay) {
    struct Case {
        const char* what;
        std::vector<Chunk> printer;
        std::chrono::milliseconds stopAt;  // after the command was written
        ExchangeEnd end;
        // Compared as a whole, so a stop must be reported exactly once, even though the link may
        // go on through several waits afterwards.
        std::vector<StopEvent> events;
        std::string answered;  // written after the command frame
    };
    using E = StopEvent;
    const Case cases[] = {
        {"waiting for the ACK", {}, 1000ms, ExchangeEnd::Stopped, {E::GaveUpWaiting}, ""},
        {"waiting for the reply",
         {{2ms, kAck}},
         1000ms,
         ExchangeEnd::Stopped,
         {E::GaveUpWaiting},
         ""},
        {"as the command went out",
         {{2ms, kAck}, {50ms, kOk}},
         0ms,
         ExchangeEnd::Stopped,
         {E::GaveUpWaiting},
         ""},
        {"the reply's first bytes read",
         withAck({{50ms, kOk.substr(0, 3)}, {1500ms, kOk.substr(3)}}),
         1000ms,
         ExchangeEnd::Replied,
         {E::FinishingReply},
         kAck},
        {"the reply's first byte waiting, unread",
         withAck({{998ms, kOk.substr(0, 1)}, {500ms, kOk.substr(1)}}),
         1000ms,
         ExchangeEnd::Replied,
         {E::FinishingReply},
         kAck},
        {"the reply broken off after the stop",
         withAck({{50ms, kOk.substr(0, 3)}}),
         1000ms,
         ExchangeEnd::BadChecksum,
         {E::FinishingReply},
         kNak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        StopRequest stop;
        StoppingPort port(clock, stop);
        PrinterLink link(port, clock);
        std::vector<StopEvent> events;
        link.watchStop(&stop, [&](StopEvent e) { events.push_back(e); });
        // An offset from now equals one from the write, because the fake clock does not advance
        // before the command goes out.
        port.stopAt = clock.now() + c.stopAt;
        port.replyToNextWrite(c.printer);
        const auto start = clock.now();
        const ExchangeResult r = link.SendCommand("*15");
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(port.written.substr(buildFrame("*15").size()), c.answered);
        // The rest of the reply arrives after the stop, at 1552 ms in one row and 1500 ms in the
        // other, and still has to be complete.
        if (c.end == ExchangeEnd::Replied) {
            EXPECT_EQ(r.reply, kOk);
        }
        if (c.end == ExchangeEnd::Stopped) {
            // Given up at the stop, not at a bound, with no result.
            EXPECT_EQ(clock.now() - start, c.stopAt);
            EXPECT_EQ(r.code, kNoCode);
        }
    }
}

}  // namespace
}  // namespace comdireta
