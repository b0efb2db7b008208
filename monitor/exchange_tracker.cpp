#include "exchange_tracker.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "escape.h"
#include "frame.h"

namespace comdireta::monitor {

namespace {

using trace::Direction;
using trace::Token;

bool isAnswerOrFrame(Token::Type type) {
    return type == Token::Type::Frame || type == Token::Type::Ack || type == Token::Type::Nak;
}

std::string frameText(std::string_view frame) {
    return std::string(frame.substr(1, frame.size() >= 3 ? frame.size() - 3 : 0));
}

double millis(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
           1000.0;
}

// Bytes 6 to 9 of a reply, fewer when it ends before byte 9.
std::string resultCode(std::string_view reply) {
    return reply.size() > 5 ? std::string(reply.substr(5, 4)) : std::string();
}

}  // namespace

std::string formatMillis(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", millis(d));
    return text;
}

void ExchangeTracker::emit(Clock::time_point at, trace::TraceRecord record) {
    out_.push_back({at, std::move(record)});
}

void ExchangeTracker::feed(Direction direction, Clock::time_point at, std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    Side& side = sides_[direction == Direction::ToPrinter ? 0 : 1];
    const bool wasMid = side.reader.midFrame();
    const Clock::time_point firstStart = wasMid ? side.frameStart : at;
    const std::vector<Token> tokens = side.reader.feed(bytes);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool together =
            i > 0 && isAnswerOrFrame(tokens[i].type) && isAnswerOrFrame(tokens[i - 1].type);
        onToken(direction, tokens[i], i == 0 ? firstStart : at, at, together);
    }
    if (side.reader.midFrame() && !(wasMid && tokens.empty())) {
        side.frameStart = at;
    }
    side.lastByte = at;
}

void ExchangeTracker::onToken(Direction direction, const Token& token, Clock::time_point start,
                              Clock::time_point at, bool together) {
    const bool toPrinter = direction == Direction::ToPrinter;
    switch (token.type) {
        case Token::Type::Frame: {
            trace::TraceRecord record = trace::frameRecord(direction, token.bytes);
            if (!*record.checksumOk) {
                ++(toPrinter ? stats_.badToPrinter : stats_.badToApp);
            }
            emit(at, std::move(record));
            if (toPrinter) {
                onCommand(token.bytes, at);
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
            emit(at, trace::byteRecord(direction, "noise", token.bytes));
            break;
        case Token::Type::Incomplete:
            emit(at, trace::byteRecord(direction, "incomplete", token.bytes));
            break;
    }
}

void ExchangeTracker::onCommand(const std::string& frame, Clock::time_point at) {
    if (current_ && !current_->done) {
        close(current_, at);
    }
    // A new command ends the wait for answers to the printer's frames, as it
    // does in the printer: an ACK after it answers its reply.
    while (!awaitingApp_.empty()) {
        close(awaitingApp_.front(), at);
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->command = frameText(frame);
    exchange->commandOk = checksumMatches(frame);
    exchange->commandAt = at;
    exchange->deadline = at + settings_.answerTimeout;
    if (!lastNaked_.empty() && lastNaked_ == exchange->command) {
        flag(*exchange, "resent-after-nak");
    }
    lastNaked_.clear();
    current_ = std::move(exchange);
}

bool ExchangeTracker::onPrinterAnswer(bool ack, Clock::time_point at, bool together) {
    if (!current_ || current_->done || current_->answer) {
        return false;
    }
    Exchange& exchange = *current_;
    exchange.answer = ack;
    exchange.answerAt = at;
    if (together) {
        flag(exchange, "frames-together");
    }
    if (!ack) {
        lastNaked_ = exchange.command;
        close(current_, at);
        return true;
    }
    exchange.awaitingReply = true;
    exchange.deadline = at + settings_.workTimeout;
    return true;
}

void ExchangeTracker::onPrinterFrame(const std::string& frame, Clock::time_point start,
                                     Clock::time_point at, bool together) {
    const char sign = statusSign(frame);
    if (current_ && !current_->done && current_->awaitingReply && sign != '!') {
        Exchange& exchange = *current_;
        exchange.awaitingReply = false;
        if (!exchange.reply) {
            exchange.replyStart = start;
            exchange.work = start - exchange.answerAt;
            stats_.workTimes.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(*exchange.work));
        }
        exchange.reply = frame;
        exchange.replyOk = checksumMatches(frame);
        exchange.replyEnd = at;
        exchange.appAnswer.reset();
        exchange.deadline = at + settings_.answerTimeout;
        if (together) {
            flag(exchange, "frames-together");
        }
        awaitingApp_.push_back(current_);
        return;
    }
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
        if (exchange == current_ && !exchange->done) {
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

void ExchangeTracker::close(ExchangePtr pointer, Clock::time_point at) {
    Exchange& e = *pointer;
    if (e.done) {
        return;
    }
    e.done = true;
    awaitingApp_.erase(std::remove(awaitingApp_.begin(), awaitingApp_.end(), pointer),
                       awaitingApp_.end());
    if (current_ == pointer) {
        current_.reset();
    }

    const char sign = e.reply ? statusSign(*e.reply) : 0;
    const std::string code = e.reply ? resultCode(*e.reply) : std::string();
    std::string result;
    if (!e.unsolicited) {
        if (!e.answer) {
            flag(e, "no-answer");
            result = "no-answer";
        } else if (!*e.answer) {
            result = "nak";
        } else if (!e.reply) {
            flag(e, "no-reply");
            result = "no-reply";
        } else if (!e.replyOk) {
            result = "bad-reply";
        } else if (sign == '+' || sign == '-') {
            result = sign + code;
        } else {
            result = "no-sign";
        }
    }
    if (e.reply && (!e.answer || *e.answer) && !e.appAnswer) {
        flag(e, "no-answer");
    }
    if (!e.unsolicited) {
        ++stats_.exchanges;
        ++stats_.byResult[result];
    }

    using Json = nlohmann::ordered_json;
    Json fields = Json::object();
    std::string note;
    auto add = [&note](const std::string& part) { note += (note.empty() ? "" : ", ") + part; };
    if (!e.unsolicited) {
        fields["command"] = trace::escapeBytes(e.command);
        fields["command_checksum"] = e.commandOk ? "ok" : "bad";
        fields["answer"] = e.answer ? Json(*e.answer ? "ack" : "nak") : Json(nullptr);
        fields["answer_ms"] = e.answer ? Json(millis(e.answerAt - e.commandAt)) : Json(nullptr);
        add(e.answer ? std::string("printer ") + (*e.answer ? "ack" : "nak") + " after " +
                           formatMillis(e.answerAt - e.commandAt)
                     : std::string("no answer from the printer"));
    }
    if (e.reply) {
        const std::string signText = sign ? std::string(1, sign) : std::string();
        fields["reply"] = trace::escapeBytes(*e.reply);
        fields["reply_checksum"] = e.replyOk ? "ok" : "bad";
        fields["sign"] = signText;
        fields["code"] = trace::escapeBytes(code);
        std::string part = (e.unsolicited ? (sign == '!' ? "status " : "frame ") : "reply ") +
                           trace::escapeBytes(signText + code) + " checksum " +
                           (e.replyOk ? "ok" : "bad");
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
    record.fields = fields.dump();
    emit(at, std::move(record));
}

void ExchangeTracker::tick(Clock::time_point now) {
    for (int i = 0; i < 2; ++i) {
        Side& side = sides_[i];
        if (side.reader.midFrame() && now >= side.lastByte + settings_.frameTimeout) {
            for (const Token& token : side.reader.abandon()) {
                onToken(i == 0 ? Direction::ToPrinter : Direction::ToHost, token, side.frameStart,
                        now, false);
            }
        }
    }
    std::vector<ExchangePtr> due;
    if (current_ && now >= current_->deadline) {
        due.push_back(current_);
    }
    for (const ExchangePtr& e : awaitingApp_) {
        if (now >= e->deadline) {
            due.push_back(e);
        }
    }
    for (const ExchangePtr& e : due) {
        close(e, now);
    }
}

std::optional<Clock::time_point> ExchangeTracker::nextDeadline() const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point t) {
        if (!next || t < *next) {
            next = t;
        }
    };
    for (const Side& side : sides_) {
        if (side.reader.midFrame()) {
            consider(side.lastByte + settings_.frameTimeout);
        }
    }
    if (current_) {
        consider(current_->deadline);
    }
    for (const ExchangePtr& e : awaitingApp_) {
        consider(e->deadline);
    }
    return next;
}

void ExchangeTracker::finish(Clock::time_point now) {
    for (int i = 0; i < 2; ++i) {
        for (const Token& token : sides_[i].reader.abandon()) {
            onToken(i == 0 ? Direction::ToPrinter : Direction::ToHost, token, sides_[i].frameStart,
                    now, false);
        }
    }
    if (current_) {
        close(current_, now);
    }
    while (!awaitingApp_.empty()) {
        const ExchangePtr e = awaitingApp_.front();
        awaitingApp_.pop_front();
        close(e, now);
    }
}

}  // namespace comdireta::monitor
