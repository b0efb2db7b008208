/*
 * Follows the traffic between the program and the printer and turns it into trace records, one for
 * each token and one for each exchange when it ends. Bytes are cut into tokens by a reader for
 * each direction, and onToken() records each token and hands frames and answers to the handler for
 * their direction. The handlers share two lists: commands_ holds the open commands, awaitingApp_
 * the printer's frames that the program has yet to answer, and an exchange whose reply waits for
 * its answer is in both. close() is the one way out: it takes an exchange off both lists, counts
 * it and writes its record. Time moves only through the caller, who passes it to each call, runs
 * tick() by nextDeadline() and calls finish() at the end.
 */
#include "exchange_tracker.h"

#include <algorithm>
#include <cstdio>

#include "deadline.h"
#include "escape.h"
#include "frame.h"
#include "record_fields.h"
#include "token_record.h"

namespace comdireta::monitor {

namespace {

using trace::Direction;

// Noise and broken frames are left out, so that a frame or answer next to one does not count as
// sent together with it.
bool isAnswerOrFrame(Token::Type type) {
    return type == Token::Type::Frame || type == Token::Type::Ack || type == Token::Type::Nak;
}

// Cuts to whole microseconds before dividing: 1234567 ns becomes 1234 us and then 1.234 ms.
double millis(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
           1000.0;
}

}  // namespace

// The word an exchange is counted under in byResult. A reply gives its sign and code, such as
// "+0000"; the three ends with a sound reply but no usable sign and code share "no-sign", and what
// breaks out of the switch shares "no-answer".
std::string resultName(ExchangeEnd end, std::string_view reply) {
    switch (end) {
        case ExchangeEnd::Replied:
            return statusSign(reply) + resultCode(reply);
        case ExchangeEnd::Rejected:
            return "nak";
        case ExchangeEnd::NoReply:
            return "no-reply";
        case ExchangeEnd::BadChecksum:
            return "bad-reply";
        case ExchangeEnd::StatusChange:
        case ExchangeEnd::OtherSign:
        case ExchangeEnd::ShortReply:
            return "no-sign";
        case ExchangeEnd::NoAnswer:
        case ExchangeEnd::OtherAnswer:
        case ExchangeEnd::PortFailed:
        case ExchangeEnd::Stopped:
            break;
    }
    return "no-answer";
}

// The order of the tests matters: each relies on the ones before it. The answer is read only once
// it is known to be there, and a reply's content is looked at only when its checksum holds. A set
// answer that is false is a NAK, not a missing one.
ExchangeEnd ExchangeTracker::endOf(const Exchange& e) {
    if (!e.answer) {
        return ExchangeEnd::NoAnswer;
    }
    if (!*e.answer) {
        return ExchangeEnd::Rejected;
    }
    if (!e.reply) {
        return ExchangeEnd::NoReply;
    }
    if (!e.replyOk) {
        return ExchangeEnd::BadChecksum;
    }
    return checkedReplyEnd(*e.reply);
}

std::string formatMillis(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", millis(d));
    return text;
}

void ExchangeTracker::emit(Clock::time_point at, trace::TraceRecord record) {
    out_.push_back({at, std::move(record)});
}

ExchangeTracker::Cut ExchangeTracker::cut(Direction direction, Clock::time_point at,
                                          std::string_view bytes) {
    Side& side = sides_[direction == Direction::ToPrinter ? 0 : 1];
    // Read before feed(), which changes it: the first token belongs to the earlier start only if a
    // frame was already open.
    const bool wasMid = side.reader.midFrame();
    Cut out{direction, side.reader.feed(bytes), wasMid ? side.frameStart : at};
    // A frame that merely goes on keeps its start; one opened by this read starts now. Opened at
    // 10 ms, continued at 12 and finished at 15 by a read that also opens another, the first keeps
    // 10 as its start and the second gets 15.
    if (side.reader.midFrame() && !(wasMid && out.tokens.empty())) {
        side.frameStart = at;
    }
    side.lastByte = at;
    return out;
}

// Only the first token can have begun in an earlier read, so the rest start at this one. Its
// neighbour is passed only within the read, since that is what "together" means.
void ExchangeTracker::take(const Cut& cut, std::size_t i, Clock::time_point at) {
    onToken(cut.direction, cut.tokens[i], i == 0 ? cut.firstStart : at, at,
            i == 0 ? nullptr : &cut.tokens[i - 1]);
}

void ExchangeTracker::feed(Direction direction, Clock::time_point at, std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const Cut read = cut(direction, at, bytes);
    for (std::size_t i = 0; i < read.tokens.size(); ++i) {
        take(read, i, at);
    }
}

void ExchangeTracker::feedBoth(Clock::time_point at, std::string_view fromApp,
                               std::string_view fromPrinter) {
    // A silent line is not fed: cut() would move its lastByte and so put off the timeout of a
    // frame that has stalled there.
    const Cut app = fromApp.empty() ? Cut{Direction::ToPrinter, {}, at}
                                    : cut(Direction::ToPrinter, at, fromApp);
    const Cut printer = fromPrinter.empty() ? Cut{Direction::ToHost, {}, at}
                                            : cut(Direction::ToHost, at, fromPrinter);
    auto isAnswer = [](const Token& t) {
        return t.type == Token::Type::Ack || t.type == Token::Type::Nak;
    };
    auto frameAhead = [](const Cut& c, std::size_t from) {
        return std::any_of(c.tokens.begin() + static_cast<std::ptrdiff_t>(from), c.tokens.end(),
                           [](const Token& t) { return t.type == Token::Type::Frame; });
    };
    std::size_t a = 0;
    std::size_t p = 0;
    // Merges the two token lists, keeping the order within each. The choice is made anew for each
    // token, because take() changes which answers are awaited: a program's ACK held back for a
    // printer frame can go as soon as that frame is taken.
    while (a < app.tokens.size() || p < printer.tokens.size()) {
        bool appNext = p == printer.tokens.size();
        if (!appNext && a < app.tokens.size()) {
            // The program's bytes first, as the relay reads them, unless an
            // answer would then find nothing to answer while the other line
            // still brings the frame it answers.
            const bool appWaits =
                isAnswer(app.tokens[a]) && awaitingApp_.empty() && frameAhead(printer, p);
            const bool printerWaits =
                isAnswer(printer.tokens[p]) && !printerAnswerAwaited() && frameAhead(app, a);
            // When both lines hold an answer with nothing to answer, the program's goes first, so
            // the loop still moves on.
            appNext = !appWaits || printerWaits;
        }
        if (appNext) {
            take(app, a++, at);
        } else {
            take(printer, p++, at);
        }
    }
}

void ExchangeTracker::onToken(Direction direction, const Token& token, Clock::time_point start,
                              Clock::time_point at, const Token* previous) {
    const bool toPrinter = direction == Direction::ToPrinter;
    const bool together =
        previous && isAnswerOrFrame(token.type) && isAnswerOrFrame(previous->type);
    switch (token.type) {
        case Token::Type::Frame: {
            trace::TraceRecord record = trace::frameRecord(direction, token.bytes);
            // Has to be read before the record is moved into out_ below.
            if (!*record.checksumOk) {
                ++(toPrinter ? stats_.badToPrinter : stats_.badToApp);
            }
            emit(at, std::move(record));
            if (toPrinter) {
                onCommand(token.bytes, at, previous && previous->type == Token::Type::Frame);
            } else {
                onPrinterFrame(token.bytes, start, at, together);
            }
            break;
        }
        case Token::Type::Ack:
        case Token::Type::Nak: {
            const bool ack = token.type == Token::Type::Ack;
            if (!ack) {
                ++(toPrinter ? stats_.naksFromApp : stats_.naksFromPrinter);
            }
            // The position is kept because the handler below may close exchanges and append their
            // records, after which this one is no longer the last and a reference to it could
            // dangle.
            const std::size_t index = out_.size();
            emit(at, trace::byteRecord(direction, ack ? "ack" : "nak", {}));
            const bool expected =
                toPrinter ? onAppAnswer(ack, at) : onPrinterAnswer(ack, at, together);
            if (!expected) {
                out_[index].record.note = "nothing awaits it";
            }
            break;
        }
        case Token::Type::Noise:
        case Token::Type::Incomplete:
        case Token::Type::Oversized:
            emit(at, trace::tokenRecord(direction, token));
            // The exchange it came in says so, also where --quiet hides it.
            if (!commands_.empty()) {
                flag(*commands_.back(), "noise");
            } else if (!awaitingApp_.empty()) {
                flag(*awaitingApp_.back(), "noise");
            }
            break;
    }
}

// A command in a read of its own closes the exchanges before it with whatever result they have
// reached; one that directly follows another frame in the same read leaves them open beside it.
void ExchangeTracker::onCommand(const std::string& frame, Clock::time_point at, bool pipelined) {
    if (pipelined && !commands_.empty()) {
        // Written in one go with the one before: the printer answers both,
        // in order.
        flag(*commands_.back(), "frames-together");
    } else {
        while (!commands_.empty()) {
            close(commands_.front(), at);
        }
        // A new command ends the wait for answers to the printer's frames, as
        // it does in the printer: an ACK after it answers its reply.
        while (!awaitingApp_.empty()) {
            close(awaitingApp_.front(), at);
        }
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->command = frameText(frame);
    exchange->commandOk = checksumMatches(frame);
    exchange->commandAt = at;
    exchange->deadline = at + settings_.answerTimeout;
    if (pipelined && !commands_.empty()) {
        flag(*exchange, "frames-together");
    }
    // Only the very next command counts as a resend, as the memory is cleared either way: A
    // refused and then A is flagged, but A refused, then B, then A is not.
    if (!lastNaked_.empty() && lastNaked_ == exchange->command) {
        flag(*exchange, "command-resent");
    }
    lastNaked_.clear();
    commands_.push_back(std::move(exchange));
}

// The same test by which onPrinterAnswer() finds its command, so feedBoth() can tell beforehand
// whether an answer would be accepted.
bool ExchangeTracker::printerAnswerAwaited() const {
    return std::any_of(commands_.begin(), commands_.end(),
                       [](const ExchangePtr& e) { return !e->answer; });
}

bool ExchangeTracker::onPrinterAnswer(bool ack, Clock::time_point at, bool together) {
    // Answers carry no reference to their command, so the oldest one without an answer gets it.
    const auto it = std::find_if(commands_.begin(), commands_.end(),
                                 [](const ExchangePtr& e) { return !e->answer; });
    if (it == commands_.end()) {
        return false;
    }
    // A copy of the pointer, not the iterator: closing the exchanges below also erases from
    // commands_, which invalidates iterators into it.
    const ExchangePtr exchange = *it;
    // The printer has taken a command, and with it, as a printer does, given
    // up waiting for answers to the frames it sent before: an answer read
    // from now on is for what comes next, whatever was read out of turn.
    while (!awaitingApp_.empty()) {
        close(awaitingApp_.front(), at);
    }
    exchange->answer = ack;
    exchange->answerAt = at;
    if (together) {
        flag(*exchange, "frames-together");
    }
    if (!ack) {
        lastNaked_ = exchange->command;
        close(exchange, at);
        return true;
    }
    // From here a frame without the '!' sign is taken as this command's reply, and the longer or
    // shorter wait for the work replaces the one for the answer.
    exchange->awaitingReply = true;
    exchange->deadline = at + settings_.workTimeout;
    return true;
}

void ExchangeTracker::onPrinterFrame(const std::string& frame, Clock::time_point start,
                                     Clock::time_point at, bool together) {
    const char sign = statusSign(frame);
    const auto working = std::find_if(commands_.begin(), commands_.end(),
                                      [](const ExchangePtr& e) { return e->awaitingReply; });
    // A frame with '!' is a status message of the printer's own and is not taken for a reply, even
    // while a command waits for one.
    if (working != commands_.end() && sign != '!') {
        Exchange& exchange = **working;
        exchange.awaitingReply = false;
        if (exchange.reply) {
            // Sent again after the program's NAK.
            flag(exchange, "reply-resent");
        } else {
            exchange.replyStart = start;
            // Measured to the reply's first byte, so sending it does not count: acknowledged at
            // 100 ms, with a reply from 150 to 155 ms, gives 50 ms. A resent reply leaves this
            // figure as it is.
            exchange.work = start - exchange.answerAt;
            stats_.workTimes.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(*exchange.work));
        }
        exchange.reply = frame;
        exchange.replyOk = checksumMatches(frame);
        exchange.replyEnd = at;
        // The earlier NAK was for the copy before; this one needs an answer of its own.
        exchange.appAnswer.reset();
        exchange.deadline = at + settings_.answerTimeout;
        if (together) {
            flag(exchange, "frames-together");
        }
        awaitingApp_.push_back(*working);
        return;
    }
    // Has no command and so goes only into awaitingApp_; it is closed by an answer, a timeout or
    // the next command.
    auto exchange = std::make_shared<Exchange>();
    exchange->unsolicited = true;
    exchange->reply = frame;
    exchange->replyOk = checksumMatches(frame);
    exchange->replyStart = start;
    exchange->replyEnd = at;
    exchange->deadline = at + settings_.answerTimeout;
    if (sign != '!') {
        flag(*exchange, "reply-without-command");
    }
    if (together) {
        flag(*exchange, "frames-together");
    }
    awaitingApp_.push_back(std::move(exchange));
}

bool ExchangeTracker::onAppAnswer(bool ack, Clock::time_point at) {
    if (awaitingApp_.empty()) {
        return false;
    }
    ExchangePtr exchange = awaitingApp_.front();
    awaitingApp_.pop_front();
    exchange->appAnswer = ack;
    exchange->appAnswerAt = at;
    if (!ack) {
        flag(*exchange, "reply-naked");
        // The exchange has left awaitingApp_ but is still in commands_, where onPrinterFrame()
        // finds it again by awaitingReply. An unsolicited frame is in no such list, so its NAK
        // closes it and a repeat starts a new exchange.
        if (!exchange->unsolicited && !exchange->done) {
            // The printer sends it again.
            exchange->awaitingReply = true;
            exchange->deadline = at + settings_.answerTimeout;
            return true;
        }
    }
    close(exchange, at);
    return true;
}

void ExchangeTracker::flag(Exchange& exchange, const std::string& name) {
    if (std::find(exchange.flags.begin(), exchange.flags.end(), name) == exchange.flags.end()) {
        exchange.flags.push_back(name);
    }
}

// The pointer is taken by value, since callers pass elements of the very lists erased from below;
// a reference would die with the element. A second call for the same exchange does nothing, which
// tick() relies on.
void ExchangeTracker::close(ExchangePtr pointer, Clock::time_point at) {
    Exchange& e = *pointer;
    if (e.done) {
        return;
    }
    e.done = true;
    for (auto* list : {&commands_, &awaitingApp_}) {
        list->erase(std::remove(list->begin(), list->end(), pointer), list->end());
    }

    const char sign = e.reply ? statusSign(*e.reply) : 0;
    const std::string code = e.reply ? resultCode(*e.reply) : std::string();
    std::string result;
    if (!e.unsolicited) {
        const ExchangeEnd end = endOf(e);
        if (e.cutShort && (end == ExchangeEnd::NoAnswer || end == ExchangeEnd::NoReply)) {
            // Cut short by the end, not left unanswered by the printer.
            flag(e, "unfinished");
            result = "unfinished";
        } else {
            if (end == ExchangeEnd::NoAnswer) {
                flag(e, "no-answer");
            } else if (end == ExchangeEnd::NoReply) {
                flag(e, "no-reply");
            }
            result = resultName(end, e.reply ? *e.reply : std::string());
        }
    }
    // The program's silence, as opposed to the printer's above; both use the flag "no-answer", and
    // the result tells them apart.
    if (e.reply && (!e.answer || *e.answer) && !e.appAnswer) {
        flag(e, e.cutShort ? "unfinished" : "no-answer");
    }
    // Unsolicited frames are left out of both counts, so the counts in byResult add up to
    // exchanges.
    if (!e.unsolicited) {
        ++stats_.exchanges;
        ++stats_.byResult[result];
    }

    using Json = trace::FieldValue;
    trace::Fields fields;
    std::string note;
    auto add = [&note](const std::string& part) { note += (note.empty() ? "" : ", ") + part; };
    if (!e.unsolicited) {
        fields["command"] = escapeBytes(e.command);
        fields["command_checksum"] = e.commandOk ? "ok" : "bad";
        // Null stands for an answer that did not come, distinct from "nak".
        fields["answer"] = e.answer ? Json(*e.answer ? "ack" : "nak") : Json(nullptr);
        fields["answer_ms"] = e.answer ? Json(millis(e.answerAt - e.commandAt)) : Json(nullptr);
        add(e.answer ? std::string("printer ") + (*e.answer ? "ack" : "nak") + " after " +
                           formatMillis(e.answerAt - e.commandAt)
                     : std::string("no answer from the printer"));
    }
    if (e.reply) {
        const std::string signText = sign ? std::string(1, sign) : std::string();
        // The exit summary's word for a reply without a sign and code.
        const std::string shown = signText + code;
        fields["reply"] = escapeBytes(*e.reply);
        fields["reply_checksum"] = e.replyOk ? "ok" : "bad";
        fields["sign"] = signText;
        fields["code"] = escapeBytes(code);
        std::string part = (e.unsolicited ? (sign == '!' ? "status " : "frame ") : "reply ") +
                           (shown.empty() ? std::string("no-sign") : escapeBytes(shown)) +
                           " checksum " + (e.replyOk ? "ok" : "bad");
        if (e.work) {
            part += ", working time " + formatMillis(*e.work);
        }
        add(part);
    } else if (e.answer && *e.answer) {
        add("no reply");
    }
    fields["work_ms"] = e.work ? Json(millis(*e.work)) : Json(nullptr);
    if (e.reply) {
        fields["app_answer"] = e.appAnswer ? Json(*e.appAnswer ? "ack" : "nak") : Json(nullptr);
        // Counted from the end of the latest copy of the reply, as the program can judge a frame
        // only once it is whole.
        fields["app_answer_ms"] =
            e.appAnswer ? Json(millis(e.appAnswerAt - e.replyEnd)) : Json(nullptr);
        add(e.appAnswer ? std::string("app ") + (*e.appAnswer ? "ack" : "nak") + " after " +
                              formatMillis(e.appAnswerAt - e.replyEnd)
                        : std::string("no answer from the app"));
    }
    if (!e.unsolicited) {
        fields["result"] = result;
    }
    fields["flags"] = e.flags;
    // A complete note reads, for example, "printer ack after 2.000 ms, reply +0000 checksum ok,
    // working time 50.000 ms, app ack after 1.000 ms; flags: reply-naked reply-resent".
    if (!e.flags.empty()) {
        std::string list;
        for (const std::string& f : e.flags) {
            list += (list.empty() ? "" : " ") + f;
        }
        note += "; flags: " + list;
    }

    trace::TraceRecord record;
    record.kind = "exchange";
    if (!e.unsolicited) {
        record.bytes = e.command;
    }
    record.note = std::move(note);
    record.fields = fields.json();
    emit(at, std::move(record));
}

// Stalled frames are given up before the deadlines are checked, so that what is left of them can
// still be flagged in an exchange that ends in this same call.
void ExchangeTracker::tick(Clock::time_point now) {
    for (int i = 0; i < 2; ++i) {
        Side& side = sides_[i];
        if (side.reader.midFrame() && now >= side.lastByte + settings_.frameTimeout) {
            for (const Token& token : side.reader.abandon()) {
                onToken(i == 0 ? Direction::ToPrinter : Direction::ToHost, token, side.frameStart,
                        now, nullptr);
            }
        }
    }
    // Collected first, because close() erases from the lists being walked. An exchange in both
    // lists is collected twice, and the second close() returns at once.
    std::vector<ExchangePtr> due;
    for (const auto* list : {&commands_, &awaitingApp_}) {
        for (const ExchangePtr& e : *list) {
            if (now >= e->deadline) {
                due.push_back(e);
            }
        }
    }
    for (const ExchangePtr& e : due) {
        close(e, now);
    }
}

// Uses the same sums as tick(), which compares with >=, so a call at exactly this time finds
// something due. Empty means that nothing is pending and no wake-up is needed.
std::optional<Clock::time_point> ExchangeTracker::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const Side& side : sides_) {
        if (side.reader.midFrame()) {
            earliest(next, side.lastByte + settings_.frameTimeout);
        }
    }
    for (const auto* list : {&commands_, &awaitingApp_}) {
        for (const ExchangePtr& e : *list) {
            earliest(next, e->deadline);
        }
    }
    return next;
}

void ExchangeTracker::finish(Clock::time_point now) {
    for (int i = 0; i < 2; ++i) {
        for (const Token& token : sides_[i].reader.abandon()) {
            onToken(i == 0 ? Direction::ToPrinter : Direction::ToHost, token, sides_[i].frameStart,
                    now, nullptr);
        }
    }
    // The mark has to be set before close(), which then writes "unfinished" in place of a missing
    // answer or reply. close() also removes the entry, and that ends the loop.
    for (auto* list : {&commands_, &awaitingApp_}) {
        while (!list->empty()) {
            list->front()->cutShort = true;
            close(list->front(), now);
        }
    }
}

}  // namespace comdireta::monitor
