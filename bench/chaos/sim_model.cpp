// The model of comdireta-sim that the chaos run holds the sim's log against.

#include "sim_model.h"

#include <algorithm>
#include <optional>

#include "escape.h"
#include "line_facts.h"
#include "trace_format.h"
#include "virtual_printer.h"

namespace comdireta::chaos {

std::string shown(const std::string& bytes) {
    return '"' + trace::escapeBytes(bytes) + '"';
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
    if (l.direction == trace::Direction::ToPrinter) {
        fromTool(l);
    } else if (l.direction == trace::Direction::ToHost) {
        fromSim(l);
    } else {
        remark(l.note);
    }
}

bool SimModel::idle(int commandsSent, std::size_t toolAnswers, bool commandAnswered,
                    int hangupsAsked) const {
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
    return "command " + std::to_string(w.command) + " (fault " + faultOf(w.command) + "), " +
           shown(w.sendings.back().bytes);
}

void SimModel::fromTool(const trace::TraceRecord& l) {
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
        ++toolAnswers_;
        if (l.note == "unexpected" || waiting_.empty()) {
            violation_("command " + std::to_string(command_) + ": an " + l.kind +
                       " with no frame waiting for it");
            return;
        }
        Waiting& front = waiting_.front();
        const Sending& last = front.sendings.back();
        if (!ack) {
            if (last.good) {
                front.refusedGood = true;
                for (Waiting& behind : waiting_) {
                    behind.behindRefusedGood = &behind != &front;
                }
            }
            ++nakFollowUps_;
            return;
        }
        if (!last.good) {
            violation_("the tool accepted a frame with a bad checksum: " + where(front));
        }
        accepted.push_back({last.bytes, command_});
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

void SimModel::fromSim(const trace::TraceRecord& l) {
    if (l.kind == "ack") {
        answeredCommand_ = true;
        working_ = l.note.find("fault ack-only") == std::string::npos;
    } else if (l.kind == "nak") {
        answeredCommand_ = true;
        if (l.note.starts_with("busy")) {
            violation_("command " + std::to_string(command_) +
                       " reached the sim while it was still busy");
        }
    } else if (l.kind == "frame") {
        const Sending sending{*l.bytes, l.checksumOk == true};
        if (l.note.starts_with("resend")) {
            if (waiting_.empty() || nakFollowUps_ == 0) {
                violation_("a resend nobody asked for: " + shown(*l.bytes));
                return;
            }
            --nakFollowUps_;
            waiting_.front().sendings.push_back(sending);
            return;
        }
        if (l.note.find("status-mid") == std::string::npos) {
            working_ = false;  // the reply itself
        }
        waiting_.push_back({frameText(*l.bytes), {sending}, command_});
    } else if (l.kind == "partial") {
        working_ = false;
    } else if (l.kind == "hangup") {
        ++hangups_;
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

void SimModel::dropWaiting(const std::string& quotedText, const std::string& why, bool front) {
    auto it = waiting_.begin();
    if (!front) {
        it = std::find_if(waiting_.begin(), waiting_.end(),
                          [&](const Waiting& w) { return shown(w.text) == quotedText; });
    }
    if (it == waiting_.end() || shown(it->text) != quotedText) {
        violation_("the sim gave up a frame it was not waiting for: " + quotedText);
        return;
    }
    // Counted as a unit with its resends: one good sending is enough to
    // make it a good frame that the tool never accepted.
    if (it->anyGood()) {
        ++goodFrames;
        violation_("a good frame never accepted (" + why +
                   (it->behindRefusedGood ? "; it came behind a good frame that was refused" : "") +
                   "): " + where(*it));
    }
    waiting_.erase(it);
}

void SimModel::remark(const std::string& note) {
    static const std::string kFault = "fault ";
    if (note.starts_with(kFault)) {
        const auto forAt = note.find(" for \"");
        const auto reasonAt = note.rfind(" (");
        if (forAt == std::string::npos || reasonAt == std::string::npos) {
            violation_("an unreadable fault note: " + note);
            return;
        }
        const std::string name = note.substr(kFault.size(), forAt - kFault.size());
        const std::string reason = note.substr(reasonAt + 2, note.size() - reasonAt - 3);
        faults_[command_] = name;
        if (reason == "random") {
            ++drawn[name];
        }
        return;
    }
    if (note == "request \"fault hangup\"") {
        ++armedSeen_;
        return;
    }
    if (note.starts_with("no answer to \"")) {
        const auto close = closingQuote(note, 13);
        const std::string quoted = note.substr(13, close - 13 + 1);
        dropWaiting(quoted,
                    note.find("before the next command") != std::string::npos
                        ? "cut short by the next command"
                        : "the sim gave up waiting for an answer",
                    false);
        return;
    }
    if (note.starts_with("\"") && note.find("refused after") != std::string::npos) {
        const auto close = closingQuote(note, 0);
        if (nakFollowUps_ > 0) {
            --nakFollowUps_;
        }
        dropWaiting(note.substr(0, close + 1), "NAKed on every sending", true);
        return;
    }
    if (note.starts_with("busy with")) {
        violation_("the sim was busy when command " + std::to_string(command_) + " came");
        return;
    }
    if (note.starts_with("random faults with probability")) {
        seedNote = note;
    }
}

std::size_t SimModel::closingQuote(const std::string& text, std::size_t open) {
    std::size_t at = open + 1;
    while (at < text.size() && text[at] != '"') {
        at += text[at] == '\\' ? 2 : 1;
    }
    return std::min(at, text.size() - 1);
}

}  // namespace comdireta::chaos
