/*
 * Turns arbitrary bytes into a printer script, plays it to PrinterLink on a fake clock and reports
 * where the run differs from a separate prediction. decode reads the script, runExchange runs it
 * through an ObservingPort that notes waits, reads and writes with their times, predict works out
 * what ought to happen, and check compares the two. The trigger, the moment the script's delays
 * start to count, is known only after the run, so predict comes after the exchange. InputBuilder
 * and seedInputs go the other way and write inputs in the format decode reads, so a change to that
 * format has to be made on both sides.
 */
#include "exchange_harness.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "exchange.h"
#include "frame.h"
#include "form_texts.h"
#include "support/recording_view.h"
#include "support/scripted_port.h"

namespace comdireta::fuzz {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using std::chrono::milliseconds;
using TimePoint = Clock::time_point;
using Chunk = test::ScriptedPort::Chunk;

// Only maxReplyBytes varies; the delays are drawn relative to these times.
const ExchangeBounds kBounds{};

// What the caller's result string holds before SendCommand; no reply code
// can be this long.
const std::string kUnchanged = "(as the caller left it)";

// One decoded input. command is an index into kCommands and has a meaning only with sendCommand
// set. A chunk's delay counts from the chunk before it, the first one's from the trigger.
struct Script {
    bool sendCommand = false;
    std::size_t command = 0;
    std::size_t maxReplyBytes = 0;
    WakeEarly wake = WakeEarly::Never;
    std::vector<Chunk> chunks;
};

// The frame's sum and shape, restated here rather than taken from frame.h,
// so that the checks do not lean on the code they check.
char frameSum(std::string_view bytes) {
    unsigned sum = 0;
    // The sum stops at the first zero byte or after kChecksumSpan bytes, so whatever lies behind
    // either does not change the result.
    for (std::size_t i = 0; i < bytes.size() && i < kChecksumSpan && bytes[i] != '\0'; ++i) {
        sum += static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<char>(sum & 0xFF);
}
// The last byte is the checksum and everything before it is summed, STX and ETX included.
bool sumMatches(std::string_view reply) {
    return !reply.empty() && frameSum(reply.substr(0, reply.size() - 1)) == reply.back();
}
// Looks only for ETX in the last place but one of at least four bytes. Neither a leading STX nor
// the checksum is tested, so a reply with a wrong sum still counts as ended and is then answered
// NAK.
bool endsFrame(std::string_view reply) {
    return reply.size() > 3 && reply[reply.size() - 2] == ETX;
}
// Two frames, one behind the other, read as one: the length of the first,
// 0 when the bytes are not that. Each begins with STX and ends a frame; the
// first carries a matching checksum; the shortest such first frame counts.
std::size_t firstOfTwo(std::string_view bytes) {
    if (bytes.empty() || bytes.front() != STX) {
        return 0;
    }
    // Both parts keep at least four bytes, which also means rest is never empty when its front is
    // read. With three frames in a row the first one is split off and the other two stay together
    // as the rest, because endsFrame looks only at the end.
    for (std::size_t length = 4; length + 4 <= bytes.size(); ++length) {
        const std::string_view first = bytes.substr(0, length);
        const std::string_view rest = bytes.substr(length);
        if (rest.front() == STX && endsFrame(first) && endsFrame(rest) && sumMatches(first)) {
            return length;
        }
    }
    return 0;
}
std::string commandFrame(std::string_view text) {
    std::string frame = STX + std::string(text) + ETX;
    return frame + frameSum(frame);
}
std::string_view beforeZero(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// When the printer's first read answers the command with ACK: the part of
// its reply that came in the same read. Nothing after a zero byte belongs to
// the answer, nor to the reply.
std::optional<std::string> replyStartAfter(std::string_view answer) {
    // This test has to come first: for ACK, zero, "junk" the reply starts empty, while the test
    // below would hand back the zero and the junk as its beginning.
    if (beforeZero(answer) == std::string_view(&ACK, 1)) {
        return std::string();
    }
    if (!answer.empty() && answer.front() == ACK) {
        return std::string(answer.substr(1));
    }
    return std::nullopt;
}

milliseconds boundValue(Bound bound) {
    switch (bound) {
        case Bound::ReplyGap:
            return kBounds.replyGap;
        case Bound::FirstAnswer:
            return kBounds.firstAnswer;
        case Bound::FirstReplyByte:
            return kBounds.firstReplyByte;
    }
    return {};
}

// Any input gives a script, since bytes beyond the end read as 0. Byte 0 picks the call: 0 is
// ReadReply, n is command n - 1. Byte 1 holds the reply limit and, in bits 3 and 4, the way waits
// wake. After that each chunk is a delay code, a length byte whose top bit asks for a seal, and
// the bytes themselves.
Script decode(std::string_view input) {
    const auto byteAt = [&](std::size_t i) -> std::uint8_t {
        return i < input.size() ? static_cast<std::uint8_t>(input[i]) : 0;
    };
    Script script;
    const std::size_t what = byteAt(0) % (kCommands.size() + 1);
    script.sendCommand = what != 0;
    script.command = script.sendCommand ? what - 1 : 0;
    // The limit is taken from the whole byte, wake bits included. The two choices are sure to be
    // independent when the number of limits divides 8, because then bits 3 and 4 add nothing to
    // the remainder.
    script.maxReplyBytes = kReplyLimits[byteAt(1) % kReplyLimits.size()];
    script.wake = static_cast<WakeEarly>(byteAt(1) >> 3 & 3);

    // The bytes the exchange will count as its reply, so that a seal makes
    // them a good frame however the reply was split.
    std::string replySoFar;
    // A chunk needs both its delay and its length byte, so a single byte left over at the end is
    // ignored.
    for (std::size_t pos = 2; pos + 2 <= input.size();) {
        const std::uint8_t delay = byteAt(pos);
        const std::uint8_t length = byteAt(pos + 1);
        pos += 2;
        // substr cuts the chunk at the end of the input, and pos moves on by what was really
        // taken: a length of 100 with 3 bytes left gives a chunk of 3.
        std::string bytes(input.substr(pos, length & 0x7F));
        pos += bytes.size();
        // The first chunk kept after a command is the printer's answer. Empty chunks are not kept,
        // so one in front does not take that role.
        const bool answer = script.sendCommand && script.chunks.empty();
        // The seal appends ETX and a matching sum. In the answer chunk the first byte is the place
        // of the ACK and is left out of the sum; in later chunks the sum also covers the reply
        // bytes of the chunks before, as the checksum belongs to the reply and not to the chunk.
        if (length & 0x80) {
            std::string sealedPart =
                answer ? bytes.substr(bytes.empty() ? 0 : 1) : replySoFar + bytes;
            sealedPart += ETX;
            bytes += ETX;
            bytes += frameSum(sealedPart);
        }
        // An empty chunk is dropped together with its delay, so it does not postpone the next one.
        // A sealed chunk without bytes of its own stays, because it now holds ETX and the sum.
        if (bytes.empty()) {
            continue;
        }
        if (answer) {
            // bytes is not empty here, so substr(1) cannot throw. That fallback serves an answer
            // that is not ACK, after which the exchange reads no further.
            replySoFar = replyStartAfter(bytes).value_or(bytes.substr(1));
        } else {
            replySoFar += bytes;
        }
        script.chunks.push_back({decodeDelay(delay), std::move(bytes)});
    }
    return script;
}

std::string escaped(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes are written as hex too, so a backslash in the output is the start
        // of an escape and a quote is one of the two ends. A newline becomes \x0A, which keeps a
        // report on one line.
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out + "\"";
}

std::string describe(const Script& script) {
    std::string out = script.sendCommand ? "SendCommand(" + escaped(kCommands[script.command]) + ")"
                                         : "ReadReply()"s;
    out += ", maxReplyBytes " + std::to_string(script.maxReplyBytes);
    // Indexed by the value of WakeEarly, so the order here must follow the enum, and there must be
    // a text for each of the four values that decode's two bits can give.
    static constexpr std::array<const char*, 4> kWakes = {
        "", ", waits wake 1 ms early", ", waits wake half-way", ", waits wake after 1 s"};
    out += kWakes[static_cast<std::size_t>(script.wake)];
    out += ", printer:";
    if (script.chunks.empty()) {
        out += " silent";
    }
    for (const Chunk& chunk : script.chunks) {
        out += " +" + std::to_string(chunk.after.count()) + " ms ";
        // The middle of a long chunk only hides what matters; the input file has it all.
        const std::string_view bytes = chunk.bytes;
        // Up to 64 bytes are shown whole. Beyond that 24 bytes at the front and 8 at the back
        // remain, hence the 32: of 100 bytes the text says that 68 are left out.
        out += bytes.size() <= 64
                   ? escaped(bytes)
                   : escaped(bytes.substr(0, 24)) + "..(" + std::to_string(bytes.size() - 32) +
                         " bytes).." + escaped(bytes.substr(bytes.size() - 8));
    }
    return out;
}

std::string msSince(TimePoint from, TimePoint to) {
    return "+" + std::to_string(std::chrono::duration_cast<milliseconds>(to - from).count()) +
           " ms";
}

// How the exchange must go for a script, from what exchange.h promises and
// what the exchange's own tests pin down.
struct Prediction {
    std::string path;
    std::size_t reads = 0;  // chunks taken, in order
    // The exact time at which the call must return: the arrival of the last chunk read, or the
    // deadline that passed in silence.
    TimePoint end;
    std::string answered;  // sent after the command frame
    std::vector<std::string> commandLines;
    std::vector<std::string> replyLines;
    std::vector<std::string> messages;
    // Stays at kUnchanged on each path where the exchange must not touch the caller's string,
    // which is how a stray write to it shows up.
    std::string result = kUnchanged;  // SendCommand
    std::string returned;             // ReadReply
    std::string putBack;              // the second of two frames, left in the port
};

// `trigger`: when the printer's script starts (the command's write, or the
// start of ReadReply).
Prediction predict(const Script& script, TimePoint trigger) {
    Prediction p;
    std::vector<TimePoint> arrivals;
    TimePoint at = trigger;
    for (const Chunk& chunk : script.chunks) {
        // The delays add up: chunks after 2 ms and 30 ms arrive 2 ms and 32 ms after the trigger.
        arrivals.push_back(at += chunk.after);
    }
    // Every wait takes the next chunk if it arrives by the deadline in force,
    // the deadline itself included.
    const auto readBy = [&](TimePoint deadline) {
        // A chunk that comes too late is not taken, and the callers below give up at that point,
        // so reads ends as the number of chunks the exchange may have read.
        if (p.reads < arrivals.size() && arrivals[p.reads] <= deadline) {
            ++p.reads;
            return true;
        }
        return false;
    };

    std::string reply;
    TimePoint lastRead = trigger;
    // ReadReply allows the first byte no more than the usual gap; after a command's ACK the longer
    // phase of printing has a bound of its own, set below.
    milliseconds firstByteBound = kBounds.replyGap;
    if (script.sendCommand) {
        if (!readBy(trigger + kBounds.firstAnswer)) {
            p.path = "no answer";
            p.end = trigger + kBounds.firstAnswer;
            p.messages = {form::texts::kNoAnswer};
            return p;
        }
        const std::string& answer = script.chunks.front().bytes;
        lastRead = arrivals.front();
        const std::optional<std::string> start = replyStartAfter(answer);
        // Without an ACK the exchange ends at the answer itself, with no further wait and no
        // command memo. NAK brings a message and kRejected; any other answer leaves the result as
        // it was and shows no message.
        if (!start) {
            p.end = lastRead;
            if (beforeZero(answer) == std::string_view(&NAK, 1)) {
                p.path = "answer NAK";
                p.messages = {form::texts::kNakAnswer};
                p.result = kRejected;
            } else {
                p.path = "answer other";
            }
            return p;
        }
        p.commandLines = {commandFrame(kCommands[script.command])};
        reply = *start;
        firstByteBound = kBounds.firstReplyByte;
    }

    enum class Stop { Complete, TooLong, Silence } stop = Stop::Silence;
    for (;;) {
        // The order of the tests matters. A reply that came whole in the same read as the ACK is
        // complete before any wait, and a complete reply is not waited on again even when it is
        // over the limit.
        if (endsFrame(reply)) {
            stop = Stop::Complete;
            p.end = lastRead;
            break;
        }
        // A reply of exactly maxReplyBytes may still go on; one byte more stops the reading.
        if (reply.size() > script.maxReplyBytes) {
            stop = Stop::TooLong;
            p.end = lastRead;
            break;
        }
        // The deadline starts anew with each read, so a reply in many pieces may take longer in
        // all than one gap.
        const TimePoint deadline = lastRead + (reply.empty() ? firstByteBound : kBounds.replyGap);
        if (!readBy(deadline)) {
            stop = Stop::Silence;
            p.end = deadline;
            break;
        }
        reply += script.chunks[p.reads - 1].bytes;
        lastRead = arrivals[p.reads - 1];
    }

    if (reply.empty()) {
        p.path = "no reply";
        if (script.sendCommand) {
            p.messages = {form::texts::kNoReply};
        }
        return p;
    }
    // "A reply longer than this is noise, not a reply", however it was split.
    const bool oversized = reply.size() > script.maxReplyBytes;
    if (stop == Stop::Complete && !oversized) {
        // The cut comes before the checksum test. Uncut, the sum over both frames would be
        // compared with the last byte of the second, and a good first reply would be refused.
        if (const std::size_t first = firstOfTwo(reply)) {
            p.putBack = reply.substr(first);
            reply.resize(first);
        }
    }
    const bool good = stop == Stop::Complete && sumMatches(reply) && !oversized;
    p.answered = good ? ACK : NAK;
    // The order decides the label. oversized also covers a reply that ended properly but exceeds
    // the limit, so it must be asked before the checksum is blamed.
    p.path = !p.putBack.empty()      ? "reply ACK (two frames)"
             : good                  ? "reply ACK"
             : stop == Stop::Silence ? "reply NAK (broke off)"
             : oversized             ? "reply NAK (too long)"
                                     : "reply NAK (checksum)";
    // ReadReply hands its outcome back as the return value alone, so the prediction leaves memos
    // and messages empty.
    if (!script.sendCommand) {
        p.returned = good ? reply : std::string(kRejected);
        return p;
    }
    // A 4-byte reply is answered ACK yet too short for a sign: the operator
    // hears of it as a checksum error, like the exchange's tests pin down.
    if (!good || reply.size() < 5) {
        p.messages = {form::texts::kBadChecksum};
        return p;
    }
    // In "\x02*15+0000" the sign is at index 4 and the code "0000" at 5 to 8. The size test above
    // guarantees index 4 and keeps substr(5, 4) from throwing. '!' becomes a message and leaves
    // the result alone; any other sign has no effect beyond the ACK.
    const char sign = reply[4];
    if (sign == '+' || sign == '-') {
        p.result = reply.substr(5, 4);
        p.replyLines = {reply};
    } else if (sign == '!') {
        p.messages = {form::texts::kStatusChange + reply};
    }
    return p;
}

// ScriptedPort, with waits that may wake early and every wait, read and
// write noted with its time.
class ObservingPort : public test::ScriptedPort {
public:
    // For a wait, at is its start and timeout is what the exchange asked for, not the shorter time
    // it may have been given. bytes is filled for reads and writes.
    struct Event {
        enum Kind { Wait, Read, Write } kind;
        TimePoint at;
        milliseconds timeout{};
        std::string bytes;
    };

    ObservingPort(test::FakeClock& clock, WakeEarly wake)
        : ScriptedPort(clock), clock_(clock), wake_(wake) {}

    std::vector<Event> events;

    // Shortens the wait and then returns false although the time asked for has not passed, so the
    // exchange has to look at the clock and wait again instead of taking one false for the
    // deadline.
    bool waitForInput(milliseconds timeout) override {
        const TimePoint start = clock_.now();
        milliseconds slice = timeout;
        switch (wake_) {
            case WakeEarly::Never:
                break;
            case WakeEarly::OneMsEarly:
                // A wait of 1 ms is left whole, here and in HalfWay. Cut to zero it would not move
                // the fake clock, and the exchange would wait forever. 100 ms becomes 99 ms, and
                // the next wait covers the last one.
                slice = timeout > 1ms ? timeout - 1ms : timeout;
                break;
            case WakeEarly::HalfWay:
                // Rounded up to whole milliseconds from an odd timeout: 3 ms becomes 2 ms, 100 ms
                // becomes 50 ms.
                slice = timeout > 1ms ? (timeout + 1ms) / 2 : timeout;
                break;
            case WakeEarly::EverySecond:
                slice = std::min(timeout, milliseconds(1s));
                break;
        }
        const bool ready = ScriptedPort::waitForInput(slice);
        events.push_back({Event::Wait, start, timeout, {}});
        return ready;
    }
    std::string ReadAvailable() override {
        std::string bytes = ScriptedPort::ReadAvailable();
        // Empty reads are not noted, because check matches the noted reads one to one with the
        // script's chunks.
        if (!bytes.empty()) {
            events.push_back({Event::Read, clock_.now(), {}, bytes});
        }
        return bytes;
    }
    void WriteText(const std::string& bytes) override {
        // Noted before the write is passed on: runExchange takes the time of the first such event
        // as the trigger.
        events.push_back({Event::Write, clock_.now(), {}, bytes});
        ScriptedPort::WriteText(bytes);
    }
    void WriteByte(char byte) override {
        events.push_back({Event::Write, clock_.now(), {}, std::string(1, byte)});
        ScriptedPort::WriteByte(byte);
    }

private:
    test::FakeClock& clock_;
    WakeEarly wake_;
};

// Refers to the port and the view without owning them, so it must not outlive either. trigger, end
// and the two texts are filled in while runExchange goes along.
struct Observed {
    const ObservingPort& port;
    const test::RecordingView& view;
    TimePoint trigger;
    TimePoint end;
    std::string result;
    std::string returned;
};

std::string joined(const std::vector<std::string>& items) {
    std::string out = "{";
    for (const std::string& item : items) {
        out += (out.size() > 1 ? ", " : "") + escaped(item);
    }
    return out + "}";
}

// One overload for each type that expectSame compares; a new type there needs its own.
std::string shown(const std::string& bytes) {
    return escaped(bytes);
}
std::string shown(const std::vector<std::string>& items) {
    return joined(items);
}
std::string shown(std::size_t count) {
    return std::to_string(count);
}

// Returns one line for each mismatch and goes on after the first, so a report shows all that a
// single fault upset. An empty list means the run kept to the prediction.
std::vector<std::string> check(const Script& script, const Prediction& p, const Observed& seen) {
    std::vector<std::string> violations;
    // Text only on a mismatch: the fuzzer runs this on every input.
    const auto expectSame = [&](const char* what, const auto& expected, const auto& actual) {
        if (expected != actual) {
            violations.push_back(std::string(what) + ": expected " + shown(expected) + ", got " +
                                 shown(actual));
        }
    };
    const ObservingPort& port = seen.port;

    // The exact order of the port calls for a command. The answer byte has no entry in this list;
    // it is covered by the comparison of the bytes sent.
    std::vector<std::string> calls =
        script.sendCommand
            ? std::vector<std::string>{"open", "drain", "discardInput", "discardOutput", "write"}
            : std::vector<std::string>{};
    if (!p.putBack.empty()) {
        calls.push_back("unread");
    }
    expectSame("port calls", calls, port.calls);
    // Nothing read is lost: what is not the reply waits for the next read.
    expectSame("left in the port", p.putBack, port.waiting());

    // Exactly one answer byte for a reply that was read, none otherwise.
    const std::string frame = script.sendCommand ? commandFrame(kCommands[script.command]) : "";
    expectSame("bytes sent", frame + p.answered, port.written);
    // A wait or read after the answer byte would mean the exchange went on with a reply it had
    // already settled, even if the bytes sent were right.
    if (!p.answered.empty() &&
        (port.events.empty() || port.events.back().kind != ObservingPort::Event::Write)) {
        violations.push_back("the answer byte is not the last thing the exchange did");
    }

    // Every wait ends by the deadline in force when it starts: the bound of
    // its phase, counted from the last bytes read (or from the trigger).
    std::optional<std::string> reply;
    // Empty optional means that no ACK has been seen yet. ReadReply has no answer to wait for, so
    // its reply starts at once.
    if (!script.sendCommand) {
        reply = "";
    }
    std::size_t reads = 0;
    TimePoint lastRead = seen.trigger;
    for (const auto& e : port.events) {
        if (e.kind == ObservingPort::Event::Read) {
            if (reads < script.chunks.size()) {
                // A check of the harness: each wait brings one chunk, which is read whole.
                expectSame("a read", script.chunks[reads].bytes, e.bytes);
            }
            // Counted even beyond the script's chunks, so that a surplus read shows in the
            // comparison of chunks read.
            ++reads;
            lastRead = e.at;
            if (reply) {
                *reply += e.bytes;
            } else if (reads == 1) {
                reply = replyStartAfter(e.bytes);
            }
        } else if (e.kind == ObservingPort::Event::Wait) {
            TimePoint deadline = lastRead;  // after an answer other than ACK: none at all
            // Until the first read the bound counts from the command's write, however often the
            // wait woke early.
            if (script.sendCommand && reads == 0) {
                deadline = seen.trigger + kBounds.firstAnswer;
            } else if (reply) {
                deadline += reply->empty() && script.sendCommand ? kBounds.firstReplyByte
                                                                 : kBounds.replyGap;
            }
            // Asking for less than the time left is allowed, asking for more is not: with a bound
            // of 100 ms and an early wake after 50 ms, the next wait may ask for 50 ms at most.
            // Less than 1 ms is refused because such a wait need not move the clock.
            if (e.timeout < 1ms || e.at + e.timeout > deadline) {
                violations.push_back("a wait from " + msSince(seen.trigger, e.at) + " for " +
                                     std::to_string(e.timeout.count()) +
                                     " ms: the deadline in force is " +
                                     msSince(seen.trigger, deadline));
            }
        }
    }
    expectSame("chunks read", p.reads, reads);
    if (p.end != seen.end) {
        violations.push_back("time taken: expected " + msSince(seen.trigger, p.end) + ", got " +
                             msSince(seen.trigger, seen.end));
    }

    const test::RecordingView& view = seen.view;
    expectSame("command memo", p.commandLines, view.commandLines);
    expectSame("reply memo", p.replyLines, view.replyLines);
    expectSame("messages", p.messages, view.messages);
    if (script.sendCommand) {
        // One of: the reply's code, "#21", or what the caller had.
        expectSame("result", p.result, seen.result);
    } else {
        expectSame("ReadReply's return", p.returned, seen.returned);
    }
    return violations;
}

}  // namespace

// Four ranges. Codes below 0x80 are milliseconds as they stand. 0x80 to 0x8E are five codes for
// each of three bounds, from 2 ms before to 2 ms after: 0x88 is index 8, so the bound with value
// 1, plus 1 ms. 0x8F to 0xBF give 100 ms to 4900 ms, and 0xC0 to 0xFF give 1 s to 64 s.
milliseconds decodeDelay(std::uint8_t code) {
    if (code < 0x80) {
        return milliseconds(code);
    }
    if (code < 0x8F) {
        const int index = code - 0x80;
        return boundValue(static_cast<Bound>(index / 5)) + milliseconds(index % 5 - 2);
    }
    if (code < 0xC0) {
        return milliseconds(100 * (code - 0x8E));
    }
    return std::chrono::seconds(code - 0xBF);
}

// The inverse of decodeDelay's second range: the bound with value 1 and offset 1 give 0x80 + 5 + 1
// + 2 = 0x88. A larger offset would land among the codes of a neighbouring bound, so it throws.
std::uint8_t atBound(Bound bound, int offset) {
    if (offset < -2 || offset > 2) {
        throw std::out_of_range("atBound: offset beyond 2 ms");
    }
    return static_cast<std::uint8_t>(0x80 + 5 * static_cast<int>(bound) + offset + 2);
}

// From 128 on the code would mean a bound or a longer delay, so it throws instead of quietly
// changing the time.
std::uint8_t afterMs(unsigned ms) {
    if (ms >= 0x80) {
        throw std::out_of_range("afterMs: 128 ms or more");
    }
    return static_cast<std::uint8_t>(ms);
}

RunReport runExchange(std::string_view input) {
    const Script script = decode(input);
    test::FakeClock clock;
    ObservingPort port(clock, script.wake);
    test::RecordingView view;
    PrinterLink link(port, clock);
    // Must be the same limit that predict reads from the script, or the two would disagree about
    // when a reply is too long.
    link.bounds().maxReplyBytes = script.maxReplyBytes;

    Observed seen{port, view, clock.now(), {}, kUnchanged, {}};
    if (script.sendCommand) {
        // The chunks are handed over before the call because they are tied to its next write, the
        // command frame.
        port.replyToNextWrite(script.chunks);
        test::sendCommand(link, view, std::string(kCommands[script.command]), seen.result);
        // The printer's script starts with the command's write.
        for (const auto& e : port.events) {
            if (e.kind == ObservingPort::Event::Write) {
                seen.trigger = e.at;
                break;
            }
        }
    } else {
        port.arrive(script.chunks);
        seen.returned = link.ReadReply().text();
    }
    seen.end = clock.now();

    RunReport report;
    const Prediction expected = predict(script, seen.trigger);
    report.path = expected.path;
    report.violations = check(script, expected, seen);
    return report;
}

std::string describeInput(std::string_view input) {
    return describe(decode(input));
}

InputBuilder InputBuilder::readReply() {
    InputBuilder b;
    // The s suffix keeps both zero bytes; as a plain literal the string would end at the first and
    // be empty, and bytes_[1] would not exist for the setters below.
    b.bytes_ = "\0\0"s;
    return b;
}

InputBuilder InputBuilder::sendCommand(std::size_t commandIndex) {
    InputBuilder b;
    // One is added because 0 stands for ReadReply in decode.
    b.bytes_ = {static_cast<char>(commandIndex % kCommands.size() + 1), '\0'};
    return b;
}

InputBuilder& InputBuilder::replyLimit(std::size_t limitIndex) {
    // Replaces the low three bits and keeps the wake bits; wakeEarly does the reverse, so the two
    // can be called in either order.
    bytes_[1] = static_cast<char>((bytes_[1] & ~7) | limitIndex % kReplyLimits.size());
    return *this;
}

InputBuilder& InputBuilder::wakeEarly(WakeEarly how) {
    bytes_[1] = static_cast<char>((bytes_[1] & 7) | static_cast<int>(how) << 3);
    return *this;
}

InputBuilder& InputBuilder::chunk(std::uint8_t delay, std::string_view bytes) {
    return add(delay, bytes, false);
}

// The bytes are given without ETX and checksum, which decode adds. After sendCommand the first
// chunk must begin with the ACK, since decode leaves that byte out of the sum.
InputBuilder& InputBuilder::sealed(std::uint8_t delay, std::string_view bytes) {
    return add(delay, bytes, true);
}

InputBuilder& InputBuilder::add(std::uint8_t delay, std::string_view bytes, bool seal) {
    // The length has seven bits; the eighth is the seal.
    if (bytes.size() > 0x7F) {
        throw std::length_error("InputBuilder: more than 127 bytes in one chunk");
    }
    bytes_ += static_cast<char>(delay);
    bytes_ += static_cast<char>(bytes.size() | (seal ? 0x80 : 0));
    bytes_ += bytes;
    return *this;
}

std::vector<SeedInput> seedInputs() {
    const std::string ack(1, ACK);
    const std::string nak(1, NAK);
    const std::string ok = "\x02*15+0000";
    const std::string okEnd = std::string(1, ETX) + frameSum(ok + ETX);
    // Flipping one bit makes sure the sum is wrong whatever the right one is.
    const std::string badEnd = std::string(1, ETX) + static_cast<char>(frameSum(ok + ETX) ^ 1);
    // For ok the bytes up to and including ETX add up to 384, or 0x180, so the checksum byte is
    // 0x80.
    const auto whole = [](const std::string& text) { return text + ETX + frameSum(text + ETX); };
    const std::string okFrame = whole(ok);
    const std::string statusFrame = whole("\x02*15!0000|00000000");
    const auto command = [](std::size_t index) { return InputBuilder::sendCommand(index); };
    const auto ms = afterMs;
    // Each entry is a name, the input and the path that predict gives for it, so a change to the
    // path texts has to be repeated here. The seeds at a bound come in pairs: offset 0 is still in
    // time because the deadline itself counts, and 1 ms later is too late.
    return {
        {"good_reply", command(0).chunk(ms(2), ack).sealed(ms(30), ok).bytes(), "reply ACK"},
        {"error_code", command(1).chunk(ms(2), ack).sealed(ms(30), "\x02*01-0123").bytes(),
         "reply ACK"},
        {"status_change", command(5).chunk(ms(2), ack).sealed(ms(30), "\x02*34!0040").bytes(),
         "reply ACK"},
        {"short_reply", command(0).chunk(ms(2), ack).sealed(ms(30), "\x02*").bytes(), "reply ACK"},
        {"ack_and_reply_in_one_read", command(0).sealed(ms(2), ack + ok).bytes(), "reply ACK"},
        {"ack_zero_junk", command(0).chunk(ms(2), ack + "\0junk"s).sealed(ms(30), ok).bytes(),
         "reply ACK"},
        {"split_reply",
         command(2)
             .chunk(ms(2), ack)
             .chunk(ms(40), "\x02*0")
             .chunk(ms(5), "2+00")
             .sealed(ms(5), "00")
             .bytes(),
         "reply ACK"},
        {"etx_and_sum_alone",
         command(0)
             .chunk(ms(2), ack)
             .chunk(ms(30), ok)
             .chunk(ms(1), okEnd.substr(0, 1))
             .chunk(ms(1), okEnd.substr(1))
             .bytes(),
         "reply ACK"},
        {"bad_checksum", command(0).chunk(ms(2), ack).chunk(ms(30), ok + badEnd).bytes(),
         "reply NAK (checksum)"},
        {"nak_answer", command(3).chunk(ms(2), nak).bytes(), "answer NAK"},
        {"other_answer", command(4).chunk(ms(2), "?").bytes(), "answer other"},
        {"no_answer", command(0).bytes(), "no answer"},
        {"answer_at_bound",
         command(0).chunk(atBound(Bound::FirstAnswer), ack).sealed(ms(30), ok).bytes(),
         "reply ACK"},
        {"answer_too_late", command(0).chunk(atBound(Bound::FirstAnswer, 1), ack).bytes(),
         "no answer"},
        {"no_reply", command(0).chunk(ms(2), ack).bytes(), "no reply"},
        {"reply_after_printing",
         command(1)
             .chunk(ms(2), ack)
             .sealed(atBound(Bound::FirstReplyByte), "\x02*01+0000")
             .bytes(),
         "reply ACK"},
        {"reply_gap_at_bound",
         command(0)
             .chunk(ms(2), ack)
             .chunk(ms(30), "\x02*15+")
             .sealed(atBound(Bound::ReplyGap), "0000")
             .bytes(),
         "reply ACK"},
        {"reply_breaks_off",
         command(0)
             .chunk(ms(2), ack)
             .chunk(ms(30), "\x02*15+")
             .sealed(atBound(Bound::ReplyGap, 1), "0000")
             .bytes(),
         "reply NAK (broke off)"},
        {"reply_too_long",
         command(0).replyLimit(4).chunk(ms(2), ack).chunk(ms(30), ok + "+0000").bytes(),
         "reply NAK (too long)"},
        {"wake_early_good_reply",
         command(0).wakeEarly(WakeEarly::OneMsEarly).chunk(ms(2), ack).sealed(ms(30), ok).bytes(),
         "reply ACK"},
        {"wake_half_way_no_reply",
         command(0).wakeEarly(WakeEarly::HalfWay).chunk(ms(2), ack).bytes(), "no reply"},
        {"wake_every_second_gap_at_bound",
         command(0)
             .wakeEarly(WakeEarly::EverySecond)
             .chunk(ms(2), ack)
             .chunk(ms(30), "\x02*15+")
             .sealed(atBound(Bound::ReplyGap), "0000")
             .bytes(),
         "reply ACK"},
        {"read_reply_good", InputBuilder::readReply().sealed(ms(0), ok).bytes(), "reply ACK"},
        {"read_reply_split",
         InputBuilder::readReply().chunk(ms(0), "\x02*1").sealed(ms(5), "5+0000").bytes(),
         "reply ACK"},
        {"read_reply_unended", InputBuilder::readReply().chunk(ms(0), "\x02zz").bytes(),
         "reply NAK (broke off)"},
        {"read_reply_nothing", InputBuilder::readReply().bytes(), "no reply"},
        {"two_frames_in_one_read",
         command(0).chunk(ms(2), ack).chunk(ms(30), statusFrame + okFrame).bytes(),
         "reply ACK (two frames)"},
        {"ack_reply_and_next_frame", command(0).chunk(ms(2), ack + okFrame + statusFrame).bytes(),
         "reply ACK (two frames)"},
        {"read_reply_three_frames",
         InputBuilder::readReply().chunk(ms(0), statusFrame + okFrame + okFrame).bytes(),
         "reply ACK (two frames)"},
        {"stray_bytes_before_two_frames",
         InputBuilder::readReply().chunk(ms(0), "z" + statusFrame + okFrame).bytes(),
         "reply NAK (checksum)"},
    };
}

}  // namespace comdireta::fuzz
