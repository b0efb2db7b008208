/*
 * Rebuilds the exchanges on the line by replaying a trace's bytes through the exchange tracker and
 * turning the summaries it gives back into report entries with times, fault bits and a verdict.
 * Both addTrace and sessionOfRecords widen the time range, push the source, pair the records and
 * then sort, and pairing depends on the source's index being settled. Wire bytes are appended
 * trace by trace and exchanges refer to them by index, so the wire list must not be reordered.
 * attachExpectations comes last, on a paired and sorted session, and replaces the verdict that
 * pairing gave.
 */
#include "session.h"

#include <algorithm>

#include "exchange.h"
#include "exchange_tracker.h"
#include "frame.h"

namespace comdireta::report {

namespace {

using trace::Direction;

// Counts whole microseconds before dividing, which keeps three decimals: 1234567 ns becomes 1234
// us and then 1.234 ms.
double millis(WallTime::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
           1000.0;
}

// The bytes of a record that crossed the line, or nullopt for a remark, a
// summary or bytes that never reached the other end (the monitor's dropped).
std::optional<std::string> lineBytes(const trace::TraceRecord& r) {
    // Tested before the kind, so that a remark cannot put bytes on the line whatever its kind
    // says.
    if (r.direction == Direction::Remark) {
        return std::nullopt;
    }
    // The byte is made from the kind, so an ack or nak record needs no bytes of its own.
    if (r.kind == "ack") {
        return std::string(1, ACK);
    }
    if (r.kind == "nak") {
        return std::string(1, NAK);
    }
    // A record of these kinds without bytes gives nullopt, and pairInto then neither feeds it nor
    // stores it.
    if ((r.kind == "frame" || r.kind == "noise" || r.kind == "raw" || r.kind == "partial") &&
        r.bytes) {
        return r.bytes;
    }
    return std::nullopt;
}

// Translates the tracker's words into fault bits. Bits are OR-ed in, so a fault named by both a
// flag and the result counts once; a flag not listed here sets no bit but stays readable in
// e.flags.
void addFlagFaults(Exchange& e) {
    auto set = [&e](Fault f) { e.faults |= static_cast<std::uint16_t>(f); };
    for (const std::string& flag : e.flags) {
        if (flag == "command-resent" || flag == "reply-resent") {
            set(Fault::Resend);
        } else if (flag == "reply-naked") {
            set(Fault::BadChecksum);
        } else if (flag == "noise") {
            set(Fault::Noise);
        } else if (flag == "no-answer") {
            set(Fault::NoAnswer);
        } else if (flag == "no-reply") {
            set(Fault::NoReply);
        } else if (flag == "unfinished") {
            set(Fault::Unfinished);
        }
    }
    if (e.result == "nak") {
        set(Fault::Nak);
    } else if (e.result == "bad-reply") {
        set(Fault::BadChecksum);
    }
}

// A good result is a sign and four more characters, with code 0000. "+0000" passes, "-0010" fails
// on its code, and "nak" fails on its length.
bool endedWell(const Exchange& e) {
    return !e.unsolicited && e.result.size() == 5 && (e.result[0] == '+' || e.result[0] == '-') &&
           e.code == "0000";
}

// Appends one trace's wire records, remarks and exchanges to the session; `source` is the index
// stored in each new exchange.
void pairInto(Session& session, std::size_t source,
              const std::vector<trace::TimedRecord>& records) {
    if (records.empty()) {
        return;
    }
    // The earliest time is searched for rather than taken from the first record, so no record lies
    // before the origin.
    WallTime origin = records.front().at;
    for (const trace::TimedRecord& r : records) {
        origin = std::min(origin, r.at);
    }
    // The tracker counts on its own clock, so wall times go in as offsets from the origin and
    // wall() adds the origin back. A record 250 ms after the origin is fed as 250 ms past the
    // clock's epoch.
    const auto steady = [origin](WallTime t) {
        return trace::Clock::time_point{} +
               std::chrono::duration_cast<trace::Clock::duration>(t - origin);
    };
    const auto wall = [origin](trace::Clock::time_point t) {
        return origin + std::chrono::duration_cast<WallTime::duration>(t.time_since_epoch());
    };
    // The window's own bounds: an answer or reply the sender would still
    // have waited for is not taken for a missing one.
    const ExchangeBounds bounds;
    trace::TrackerSettings settings;
    settings.answerTimeout = bounds.firstAnswer;
    settings.workTimeout = bounds.firstReplyByte;
    settings.frameTimeout = bounds.replyGap;
    settings.keepSummaries = true;
    settings.records = false;
    trace::ExchangeTracker tracker(settings);

    // Kept as an index because the push_back calls below may reallocate the vector and invalidate
    // an iterator.
    const std::size_t wireStart = session.wire.size();
    std::vector<WallTime> lost;
    // Lets time-outs expire between records, in order and each at its own moment. With a deadline
    // at 500 ms and the next record at 900 ms, the tracker is ticked at 500 before it sees the
    // record. A deadline equal to `now` expires too. The loop relies on tick() moving the deadline
    // on.
    const auto advance = [&tracker](trace::Clock::time_point now) {
        while (const auto due = tracker.nextDeadline()) {
            if (*due > now) {
                break;
            }
            tracker.tick(*due);
        }
    };
    for (const trace::TimedRecord& r : records) {
        const auto now = steady(r.at);
        advance(now);
        // The lost line ends whatever was under way. Its time is kept so that the exchange it hit
        // can be marked once the summaries are out.
        if (r.record.kind == "hangup") {
            lost.push_back(r.at);
            tracker.finish(now);
            continue;
        }
        if (const auto bytes = lineBytes(r.record)) {
            session.wire.push_back(
                {r.at, r.record.direction, r.record.kind, *bytes, r.record.checksumOk});
            tracker.feed(r.record.direction, now, *bytes);
            continue;
        }
        // Records of these two kinds hold the writer's own pairing, which is worked out afresh
        // here, so they are not shown as remarks.
        if (r.record.direction == Direction::Remark && r.record.kind != "exchange" &&
            r.record.kind != "summary") {
            session.remarks.push_back({r.at, r.record.kind, r.record.note});
        }
    }
    // Deadlines up to the last record still expire. A later one does not, since the trace cannot
    // tell what came by then, and finish() closes what is left open.
    const auto lastAt = steady(records.back().at);
    advance(lastAt);
    tracker.finish(lastAt);

    // Taken after the last push_back, so it stays valid. Searching from here leaves out earlier
    // traces, whose times may overlap this one's.
    const auto wireFirst = session.wire.begin() + static_cast<std::ptrdiff_t>(wireStart);
    for (const trace::ExchangeSummary& s : tracker.takeSummaries()) {
        Exchange e;
        e.unsolicited = s.unsolicited;
        e.command = s.command;
        e.source = source;
        e.start = wall(s.unsolicited ? s.replyStart : s.commandAt);
        e.end = e.start;
        // The end only moves forward from the start, so an exchange with no answer, reply or later
        // part has a length of 0.
        const auto reach = [&e](WallTime t) { e.end = std::max(e.end, t); };
        if (s.answer) {
            e.answerAt = wall(s.answerAt);
            e.answerAck = *s.answer;
            e.ackMs = millis(*e.answerAt - e.start);
            reach(*e.answerAt);
        }
        if (s.reply) {
            e.replyAt = wall(s.replyStart);
            reach(wall(s.replyEnd));
            e.code = s.code;
        }
        if (s.work) {
            e.workMs = millis(std::chrono::duration_cast<WallTime::duration>(*s.work));
        }
        if (s.appAnswer) {
            e.appAnswerAt = wall(s.appAnswerAt);
            e.appAnswerAck = *s.appAnswer;
            reach(*e.appAnswerAt);
        }
        e.wholeMs = millis(e.end - e.start);
        // An unsolicited frame gets a word in place of a result: "status" for the sign '!',
        // otherwise "frame".
        e.result = s.unsolicited ? (s.sign == '!' ? "status" : "frame") : s.result;
        e.flags = s.flags;
        addFlagFaults(e);
        if (s.unsolicited && s.sign == '!') {
            e.faults |= static_cast<std::uint16_t>(Fault::StatusFrame);
        }
        // The reply's checksum is looked at only when there was a reply.
        if (!s.commandOk || (s.reply && !s.replyOk)) {
            e.faults |= static_cast<std::uint16_t>(Fault::BadChecksum);
        }
        // The line lost while it was under way, or right after its last part.
        for (const WallTime t : lost) {
            // For an exchange from 100 to 180 ms, a hangup at 180 counts, one at 90 does not, and
            // one at 200 counts only if the exchange was left unfinished.
            if (t >= e.start && (e.has(Fault::Unfinished) || t <= e.end)) {
                e.faults |= static_cast<std::uint16_t>(Fault::PortLost);
                reach(t);
            }
        }
        e.good = endedWell(e);
        // Both ends are inclusive in time and become a half-open index range: with records at 10,
        // 20, 20 and 30 ms, an exchange from 20 to 30 gets indexes 1 to 4. The binary searches
        // need this trace's records in time order. A record exactly on the border of two exchanges
        // falls into both.
        const auto from =
            std::lower_bound(wireFirst, session.wire.end(), e.start,
                             [](const WireRecord& w, WallTime t) { return w.at < t; });
        const auto to = std::upper_bound(from, session.wire.end(), e.end,
                                         [](WallTime t, const WireRecord& w) { return t < w.at; });
        e.wireBegin = static_cast<std::size_t>(from - session.wire.begin());
        e.wireEnd = static_cast<std::size_t>(to - session.wire.begin());
        session.exchanges.push_back(std::move(e));
    }
}

// Stretches the source's range over its records and then the session's over the source's. A trace
// without records leaves both as they were.
void widen(Session& session, Source& source, const std::vector<trace::TimedRecord>& records) {
    for (const trace::TimedRecord& r : records) {
        source.first = source.first ? std::min(*source.first, r.at) : r.at;
        source.last = source.last ? std::max(*source.last, r.at) : r.at;
    }
    if (source.first) {
        session.first = session.first ? std::min(*session.first, *source.first) : *source.first;
        session.last = session.last ? std::max(*session.last, *source.last) : *source.last;
    }
}

// Stable, so entries with equal times keep the order in which their traces were added.
void order(Session& session) {
    std::stable_sort(session.exchanges.begin(), session.exchanges.end(),
                     [](const Exchange& a, const Exchange& b) { return a.start < b.start; });
    std::stable_sort(session.remarks.begin(), session.remarks.end(),
                     [](const Remark& a, const Remark& b) { return a.at < b.at; });
}

}  // namespace

void addTrace(Session& session, const std::string& path, const trace::RecordedTrace& recorded) {
    Source source;
    source.path = path;
    source.writer = recorded.writer;
    source.json = recorded.json;
    source.records = recorded.records.size();
    source.skipped = recorded.skipped;
    // The first trace added to a session without a program sets it. A trace by another writer is
    // listed but neither paired nor counted in the session's time range.
    if (session.program.empty()) {
        session.program = recorded.writer;
    } else if (session.program != recorded.writer) {
        source.leftOut = "written by " + recorded.writer + ", not by " + session.program +
                         ": one report shows one program's view of the line";
        session.sources.push_back(std::move(source));
        return;
    }
    widen(session, source, recorded.records);
    session.sources.push_back(std::move(source));
    pairInto(session, session.sources.size() - 1, recorded.records);
    order(session);
}

// Leaves the session's program alone, so an unreadable first file does not decide whose traces are
// accepted.
void addUnread(Session& session, const std::string& path, std::string why) {
    Source source;
    source.path = path;
    source.leftOut = std::move(why);
    session.sources.push_back(std::move(source));
}

Session sessionOfRecords(const std::string& program, const std::string& name,
                         const std::vector<trace::TimedRecord>& records) {
    Session session;
    session.program = program;
    Source source;
    source.path = name;
    source.writer = program;
    source.live = true;
    source.records = records.size();
    widen(session, source, records);
    session.sources.push_back(std::move(source));
    // Index 0 is right because the session is new and has this one source.
    pairInto(session, 0, records);
    order(session);
    return session;
}

// Walks the exchanges and the commands side by side, moving to the next command only on a match.
// With commands *15 and *99 and exchanges *15, *07 and *99, the *07 gets no expectation and *99
// still finds its own. Relies on the exchanges being in time order.
void attachExpectations(Session& session,
                        const std::vector<std::pair<std::string, Expectation>>& commands) {
    std::size_t next = 0;
    for (Exchange& e : session.exchanges) {
        if (e.unsolicited || next == commands.size()) {
            continue;
        }
        // A command sent again after a NAK is one exchange; a frame that no
        // command of the run was is left without an expectation.
        if (commands[next].first != e.command) {
            continue;
        }
        // Overwrites the verdict from pairing: a command expected to fail is good when it does,
        // although its code is not 0000.
        e.expectation = commands[next++].second;
        e.good = e.expectation->met;
        if (!e.good) {
            e.faults |= static_cast<std::uint16_t>(Fault::Unmet);
        }
        if (e.expectation->verdict == "port-lost") {
            e.faults |= static_cast<std::uint16_t>(Fault::PortLost);
        }
        if (e.expectation->verdict == "status") {
            e.faults |= static_cast<std::uint16_t>(Fault::StatusFrame);
        }
    }
    // Commands the line never saw (the port was lost, or the run stopped,
    // before the frame left): shown at the end, with nothing on the line.
    const WallTime end = session.last.value_or(WallTime{});
    // These take the session's last time, or the clock's epoch when there were no records, and are
    // not sorted again, so they stay at the end in command order.
    for (; next < commands.size(); ++next) {
        Exchange e;
        e.command = commands[next].first;
        e.start = end;
        e.end = end;
        e.result = commands[next].second.verdict;
        e.expectation = commands[next].second;
        e.good = e.expectation->met;
        e.faults = e.good ? 0 : static_cast<std::uint16_t>(Fault::Unmet);
        if (e.expectation->verdict == "port-lost") {
            e.faults |= static_cast<std::uint16_t>(Fault::PortLost);
        }
        // Equal bounds make an empty range.
        e.wireBegin = e.wireEnd = session.wire.size();
        session.exchanges.push_back(std::move(e));
    }
}

// Takes a single bit; a combination of bits matches no case and gives "?".
const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::Nak:
            return "NAK";
        case Fault::Resend:
            return "resend";
        case Fault::BadChecksum:
            return "bad checksum";
        case Fault::NoAnswer:
            return "no answer";
        case Fault::NoReply:
            return "no reply";
        case Fault::StatusFrame:
            return "status frame";
        case Fault::Noise:
            return "noise";
        case Fault::PortLost:
            return "port lost";
        case Fault::Unfinished:
            return "unfinished";
        case Fault::Unmet:
            return "expectation unmet";
    }
    return "?";
}

// Non-ASCII symbols are spelled as UTF-8 bytes, so the result does not depend on the character set
// the compiler assumes.
const char* faultSymbol(Fault fault) {
    switch (fault) {
        case Fault::Nak:
            return "\xE2\x8A\x98";  // ⊘
        case Fault::Resend:
            return "\xE2\x86\xBB";  // ↻
        case Fault::BadChecksum:
            return "\xE2\x88\x91";  // ∑
        case Fault::NoAnswer:
            return "\xE2\x8C\x9B";  // ⌛
        case Fault::NoReply:
            return "\xE2\x80\xA6";  // …
        case Fault::StatusFrame:
            return "!";
        case Fault::Noise:
            return "~";
        case Fault::PortLost:
            return "\xE2\x9C\x82";  // ✂
        case Fault::Unfinished:
            return "\xE2\x80\xA5";  // ‥
        case Fault::Unmet:
            return "\xE2\x9C\x97";  // ✗
    }
    return "?";
}

}  // namespace comdireta::report
