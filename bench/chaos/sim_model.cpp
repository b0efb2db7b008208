// The model of comdireta-sim that the chaos run holds the sim's log against.

#include "sim_model.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "escape.h"
#include "frame.h"
#include "line_facts.h"
#include "log_fields.h"
#include "trace_format.h"
#include "virtual_printer.h"

namespace comdireta::chaos {

// Follows the sim's log one line at a time and models the line: the frames awaiting an answer, the
// NAKs still owed a follow-up, and running totals. feed() parses a record and hands it by
// direction to fromTool, fromSim or remark, which share the same queue and counters. Breaches go
// to the violation callback and feeding can go on. setCommand has to run before a command's lines
// arrive, because they are booked under the current index and text. idle() tells when the model
// has settled, and resync() forces it into that state.
std::string shown(const std::string& bytes) {
    return '"' + escapeBytes(bytes) + '"';
}

bool SimModel::Waiting::anyGood() const {
    return std::any_of(sendings.begin(), sendings.end(), [](const Sending& s) { return s.good; });
}

void SimModel::feed(const std::string& raw) {
    if (raw.starts_with(kAnnounce)) {
        ++announces_;
        return;
    }
    const std::optional<trace::ParsedLine> line = trace::parseLine(raw, sim::kSimParties);
    if (!line) {
        violation_("an unreadable line from the sim: " + raw);
        return;
    }
    const trace::TraceRecord& l = line->record;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
    // so the test below catches both bad JSON and JSON of another type.
    const Json fields = l.fields.empty() ? Json::object() : Json::parse(l.fields, nullptr, false);
    if (!fields.is_object()) {
        violation_("unreadable fields from the sim: " + raw);
        return;
    }
    if (l.direction == trace::Direction::ToPrinter) {
        fromTool(l, fields);
    } else if (l.direction == trace::Direction::ToHost) {
        fromSim(l, fields);
    } else {
        remark(l, fields);
    }
}

bool SimModel::idle(int commandsSent, std::size_t toolAnswers, bool commandAnswered,
                    int hangupsAsked) const {
    // Counts must match exactly, so a surplus blocks idle just as a shortfall does. The first
    // device adds one announcement and each hang-up another: after two hang-ups, three are
    // expected.
    return commandFrames_ == commandsSent && !working_ && waiting_.empty() && nakFollowUps_ == 0 &&
           hangups_ == hangupsAsked && announces_ == hangups_ + 1 &&
           toolAnswers_ == static_cast<long>(toolAnswers) && (!commandAnswered || answeredCommand_);
}

std::string SimModel::state() const {
    return "commands seen " + std::to_string(commandFrames_) + ", reply owed " +
           (working_ ? "yes" : "no") + ", frames waiting " + std::to_string(waiting_.size()) +
           ", NAKs unanswered " + std::to_string(nakFollowUps_) + ", devices " +
           std::to_string(announces_) + ", hang-ups " + std::to_string(hangups_) +
           ", tool answers seen " + std::to_string(toolAnswers_) + ", command answered " +
           (answeredCommand_ ? "yes" : "no");
}

// Sets each value that idle() tests so that it holds for these same arguments. Frames still
// waiting are dropped without being counted in goodFrames; the fault map and the tallies stay.
void SimModel::resync(int commandsSent, std::size_t toolAnswers, int hangupsAsked) {
    commandFrames_ = commandsSent;
    hangups_ = hangupsAsked;
    toolAnswers_ = static_cast<long>(toolAnswers);
    working_ = false;
    waiting_.clear();
    nakFollowUps_ = 0;
    announces_ = hangups_ + 1;
    answeredCommand_ = true;
}

std::string SimModel::faultOf(int command) const {
    const auto it = faults_.find(command);
    return it == faults_.end() ? "none" : it->second;
}

std::string SimModel::where(const Waiting& w) const {
    // back() needs at least one sending, which holds because fromSim queues each entry with its
    // first one.
    return "command " + std::to_string(w.command) + " (fault " + faultOf(w.command) + "), " +
           shown(w.sendings.back().bytes);
}

void SimModel::fromTool(const trace::TraceRecord& l, const Json& fields) {
    if (l.kind == "frame") {
        ++commandFrames_;
        answeredCommand_ = false;
        if (l.checksumOk != true || frameText(*l.bytes) != expectedText_) {
            violation_("command " + std::to_string(command_) + ": the sim read " + shown(*l.bytes) +
                       " for " + shown(expectedText_));
        }
    } else if (l.kind == "ack" || l.kind == "nak") {
        const bool ack = l.kind == "ack";
        naksSeen += ack ? 0 : 1;
        // Counted before the check for a waiting frame, so that stray answers also keep the total
        // in step with the tool's own count in idle().
        ++toolAnswers_;
        if (fields.value(sim::field::kUnexpected, false) || waiting_.empty()) {
            violation_("command " + std::to_string(command_) + ": an " + l.kind +
                       " with no frame waiting for it");
            return;
        }
        Waiting& front = waiting_.front();
        const Sending& last = front.sendings.back();
        if (!ack) {
            if (last.good) {
                front.refusedGood = true;
                // Marks the frames queued behind the front at this moment; later arrivals stay
                // unmarked. The front's own mark is cleared, even if an earlier refusal had set
                // it.
                for (Waiting& behind : waiting_) {
                    behind.behindRefusedGood = &behind != &front;
                }
            }
            // The refused frame stays at the front. The follow-up owed is settled by a resend, a
            // give-up for refusal or a hang-up.
            ++nakFollowUps_;
            return;
        }
        if (!last.good) {
            violation_("the tool accepted a frame with a bad checksum: " + where(front));
        }
        accepted.push_back({last.bytes, command_});
        // Looks at all sendings, not just the last: a good frame that is NAKed, resent damaged and
        // then ACKed is a violation above, yet still counts as good and accepted here.
        if (front.anyGood()) {
            ++goodFrames;
            ++goodAcceptedOnce;
            if (front.refusedGood) {
                ++goodRefused[faultOf(front.command)];
            }
        }
        waiting_.pop_front();
    } else {
        violation_("command " + std::to_string(command_) + ": the tool sent " + l.kind + " " +
                   shown(l.bytes.value_or("")));
    }
}

void SimModel::fromSim(const trace::TraceRecord& l, const Json& fields) {
    if (l.kind == "ack") {
        answeredCommand_ = true;
        // An ACK means a reply is owed, except under the "ack-only" fault; there working_ must
        // stay false or idle() could not become true.
        working_ = fields.value(sim::field::kFault, "") != "ack-only";
    } else if (l.kind == "nak") {
        answeredCommand_ = true;
        if (fields.contains(sim::field::kBusy)) {
            violation_("command " + std::to_string(command_) +
                       " reached the sim while it was still busy");
        }
    } else if (l.kind == "frame") {
        const Sending sending{*l.bytes, l.checksumOk == true};
        // A resend joins the front entry instead of queueing a new one, so a frame and its repeats
        // are counted once. It uses up one owed follow-up.
        if (fields.contains(sim::field::kResend)) {
            if (waiting_.empty() || nakFollowUps_ == 0) {
                violation_("a resend nobody asked for: " + shown(*l.bytes));
                return;
            }
            --nakFollowUps_;
            waiting_.front().sendings.push_back(sending);
            return;
        }
        // Only a frame marked as a reply settles the debt; other frames are queued and leave
        // working_ alone.
        if (fields.contains(sim::field::kReplyTo)) {
            working_ = false;
        }
        waiting_.push_back({frameText(*l.bytes), {sending}, command_});
    } else if (l.kind == "partial") {
        // A partial settles the reply but queues nothing, so an answer to it would find no entry
        // of its own.
        working_ = false;
    } else if (l.kind == "hangup") {
        ++hangups_;
        // Only frames with a good sending are reported and counted; damaged ones vanish with the
        // queue.
        for (const Waiting& w : waiting_) {
            if (w.anyGood()) {
                ++goodFrames;
                violation_("a good frame lost in a hang-up: " + where(w));
            }
        }
        waiting_.clear();
        nakFollowUps_ = 0;
    }
}

// A frame left the sim's queue without an ACK.
void SimModel::dropWaiting(const std::string& text, const std::string& why, bool front) {
    // For a refusal the front entry itself must carry the text; otherwise the oldest entry with
    // that text is taken.
    auto it = waiting_.begin();
    if (!front) {
        it = std::find_if(waiting_.begin(), waiting_.end(),
                          [&](const Waiting& w) { return w.text == text; });
    }
    // The end test comes first, since an empty queue leaves nothing to dereference.
    if (it == waiting_.end() || it->text != text) {
        violation_("the sim gave up a frame it was not waiting for: " + shown(text));
        return;
    }
    // Counted as a unit with its resends: one good sending is enough to
    // make it a good frame that the tool never accepted.
    if (it->anyGood()) {
        // goodAcceptedOnce is not raised here, so the gap between the two totals is the number of
        // good frames lost or given up.
        ++goodFrames;
        violation_("a good frame never accepted (" + why +
                   (it->behindRefusedGood ? "; it came behind a good frame that was refused" : "") +
                   "): " + where(*it));
    }
    waiting_.erase(it);
}

void SimModel::remark(const trace::TraceRecord& l, const Json& fields) {
    if (fields.contains(sim::field::kChosen)) {
        const std::string name = fields.value(sim::field::kFault, "");
        // A later choice for the same command replaces the earlier one. Only random choices enter
        // the drawn tally.
        faults_[command_] = name;
        if (fields[sim::field::kChosen] == sim::kChosenRandom) {
            ++drawn[name];
        }
    } else if (fields.value(sim::field::kArmed, "") == "hangup") {
        ++armedSeen_;
    } else if (fields.contains(sim::field::kGaveUp)) {
        const std::optional<std::string> text =
            unescapeBytes(fields.value(sim::field::kGaveUp, std::string()));
        const std::string why = fields.value(sim::field::kWhy, "");
        if (!text) {
            violation_("an unreadable frame in the sim's give-up: " + l.fields);
        } else if (why == sim::why::kRefused) {
            // Giving up after a refusal settles one owed NAK, and the guard keeps the counter from
            // going below zero.
            if (nakFollowUps_ > 0) {
                --nakFollowUps_;
            }
            dropWaiting(*text, "NAKed on every sending", true);
        } else {
            // These give-ups can concern a frame anywhere in the queue, hence the search by text,
            // and they leave the NAK counter as it is.
            dropWaiting(*text,
                        why == sim::why::kNextCommand ? "cut short by the next command"
                                                      : "the sim gave up waiting for an answer",
                        false);
        }
    } else if (fields.contains(sim::field::kSeed)) {
        seedNote = l.note;
    }
}

}  // namespace comdireta::chaos
