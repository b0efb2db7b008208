/*
 * Plays the printer's side of a framed dialogue: checks the host's frames, answers with ACK or
 * NAK, sends a reply after a work time, and spoils or replays answers when told to. Nothing here
 * sleeps or writes to a device: receive() and tick() are given the time, and output queues up as
 * timed transmissions until takeTransmissions() fetches it. An accepted command usually moves from
 * onFrame() into working_, then through sendReply() into waiting_, where its frame stays until an
 * ACK, one NAK too many, a timeout or the next command removes it. Output goes through transmit(),
 * whose lineFreeAt_ keeps one send behind another. Once hungUp_ is set, receive(), tick() and the
 * send requests do nothing.
 */
#include "virtual_printer.h"

#include <algorithm>
#include <utility>

#include "deadline.h"
#include "escape.h"
#include "frame.h"
#include "log_fields.h"
#include "printer_answers.h"
#include "token_record.h"

namespace comdireta::sim {

namespace {

// Bytes that can never start or answer a frame, with a zero byte among them,
// which a reader that treats its input as a C string stops at.
const std::string kNoise("\xff\x00\xfe\x7f\x80", 5);

// A field holding ETX: a reader that takes the first ETX for the end of the
// frame takes the wrong byte for the checksum.
const std::string kEtxField("|\x03|", 3);

std::string quotedText(std::string_view text) {
    return '"' + escapeBytes(text) + '"';
}

std::string quotedFrame(std::string_view frame) {
    return quotedText(frameText(frame));
}

// The last byte is the checksum, so adding one leaves length and text as they were while the sum
// no longer matches. The frame must not be empty.
std::string corrupted(std::string frame) {
    frame.back() = static_cast<char>(frame.back() + 1);
    return frame;
}

// Only these three kinds change the reply's text. The other faults change how or when the frame is
// sent, so they start from the normal answer.
std::string replyText(const std::string& command, const Scenario& scenario) {
    switch (scenario.kind) {
        case FaultKind::Error:
            return errorText(command, scenario.code);
        case FaultKind::Short:
            return replyPrefix(command).substr(0, 1);
        case FaultKind::EtxInside:
            return answerText(command) + kEtxField;
        default:
            return answerText(command);
    }
}

std::string faultNote(const Scenario& scenario) {
    return "fault " + scenario.name();
}

Fields faultFields(const Scenario& scenario) {
    return {{field::kFault, scenario.name()}};
}

// The reply to `command`, and the fault that shaped it when its note says so.
Fields replyFields(std::string_view command, const Scenario* fault = nullptr) {
    Fields fields = {{field::kReplyTo, escapeBytes(command)}};
    if (fault != nullptr) {
        fields[field::kFault] = fault->name();
    }
    return fields;
}

// Shared by the three places that give up on a frame: the next command arriving, too many NAKs,
// and the answer timeout.
Fields gaveUpFields(std::string_view frame, const char* why) {
    return {{field::kGaveUp, escapeBytes(frameText(frame))}, {field::kWhy, why}};
}

}  // namespace

// The first scheduled status is due one full interval after construction. With an interval of zero
// nextStatus_ equals now, which is harmless because tick() tests the interval first.
VirtualPrinter::VirtualPrinter(PrinterSettings settings, FaultPlan& plan, Clock::time_point now)
    : settings_(settings),
      plan_(plan),
      lastByte_(now),
      lineFreeAt_(now),
      nextStatus_(now + settings.statusEvery) {}

// Hands the queue over and leaves it empty, so a transmission is given out once.
std::vector<Transmission> VirtualPrinter::takeTransmissions() {
    return std::exchange(transmissions_, {});
}

// Holds what arrived and the printer's own notes. Records of sent bytes are not here: they travel
// with their transmission, so that they can be logged when it goes out.
std::vector<trace::TraceRecord> VirtualPrinter::takeLog() {
    return std::exchange(log_, {});
}

void VirtualPrinter::note(std::string text) {
    log_.push_back(trace::noteRecord(std::move(text)));
}

// Returns when the last byte is off the line, which callers use to start timeouts. With 1 ms per
// byte, 10 bytes asked for at 0 while the line is busy until 5 start at 5 and return 15. Without
// pacing the start itself is returned. Empty bytes take no time but still queue behind earlier
// sends.
Clock::time_point VirtualPrinter::transmit(Clock::time_point at, std::string bytes,
                                           std::vector<trace::TraceRecord> log, bool oneWrite,
                                           bool hangUpAfter) {
    const Clock::time_point start = std::max(at, lineFreeAt_);
    lineFreeAt_ = start;
    if (settings_.pace) {
        lineFreeAt_ += settings_.byteTime * static_cast<long>(bytes.size());
    }
    transmissions_.push_back({start, std::move(bytes), oneWrite, hangUpAfter, std::move(log), {}});
    return lineFreeAt_;
}

void VirtualPrinter::receive(Clock::time_point now, std::string_view bytes) {
    if (hungUp_) {
        return;
    }
    // An empty read must not count as activity, or it would postpone the timeout of a
    // half-received frame.
    if (!bytes.empty()) {
        lastByte_ = now;
    }
    for (Token& token : reader_.feed(bytes)) {
        handle(now, std::move(token));
    }
    // An answer just handled may have left the printer idle, so a status frame that is owed can go
    // now instead of at the next tick.
    settle(now);
}

void VirtualPrinter::handle(Clock::time_point now, Token token) {
    switch (token.type) {
        case Token::Type::Frame:
            onFrame(now, token.bytes);
            break;
        case Token::Type::Ack:
            onAnswer(now, true);
            break;
        case Token::Type::Nak:
            onAnswer(now, false);
            break;
        case Token::Type::Noise:
        case Token::Type::Incomplete:
        case Token::Type::Oversized:
            // Bytes that are no frame, written as every program writes them.
            log_.push_back(trace::tokenRecord(trace::Direction::ToPrinter, token));
            break;
    }
}

// The order of the checks matters. A frame with a bad checksum or one that comes while a command
// runs is refused before anything changes: waiting frames stay, no recorded answer is used up and
// no fault is chosen.
void VirtualPrinter::onFrame(Clock::time_point now, const std::string& frame) {
    if (!checksumMatches(frame)) {
        // The sum covers everything before the last byte, which is the checksum that was received.
        const std::string sum = CalcChecksum(std::string_view(frame).substr(0, frame.size() - 1));
        log_.push_back(
            trace::frameRecord(trace::Direction::ToPrinter, frame, "expected " + escapeBytes(sum)));
        transmit(now, std::string(1, NAK),
                 {trace::byteRecord(trace::Direction::ToHost, "nak", {})});
        return;
    }
    log_.push_back(trace::frameRecord(trace::Direction::ToPrinter, frame));
    const std::string command = frameText(frame);

    // A command counts as running while its work time lasts or, in a replay, while part of its
    // recorded answer is still to be sent. Only one of the two names the command, hence the
    // choice.
    if (working_ || answerPending()) {
        const std::string& running = working_ ? working_->command : replayedCommand_;
        note("busy with " + quotedText(running) + ": command refused");
        transmit(now, std::string(1, NAK),
                 {withFields(trace::byteRecord(trace::Direction::ToHost, "nak", {}, "busy"),
                             {{field::kBusy, escapeBytes(running)}})});
        return;
    }
    // The host has moved on. Left in the list, an old frame would take the ACK meant for the new
    // reply, since onAnswer() credits the oldest entry.
    for (const Waiting& waiting : waiting_) {
        log_.push_back(
            noteWith("no answer to " + quotedFrame(waiting.frame) + " before the next command",
                     gaveUpFields(waiting.frame, why::kNextCommand)));
    }
    waiting_.clear();
    // The busy check has passed, so no part of the answer itself is left here, only sends recorded
    // after it. They would otherwise mix with the new command's traffic.
    if (!replaying_.empty()) {
        note("replay: " + std::to_string(replaying_.size()) +
             " recorded sends after the answer to " + quotedText(replayedCommand_) +
             " left out: the next command came first");
        replaying_.clear();
    }
    // A recorded answer takes over completely: no fault is chosen for the command and working_
    // stays empty.
    if (settings_.replay && playRecorded(now, command)) {
        return;
    }

    const FaultPlan::Choice choice = plan_.choose(command);
    const Scenario& scenario = choice.scenario;
    if (scenario.kind != FaultKind::None) {
        log_.push_back(noteWith(
            "fault " + scenario.name() + " for " + quotedFrame(frame) + " (" + choice.reason + ")",
            {{field::kFault, scenario.name()},
             {field::kCommand, escapeBytes(command)},
             {field::kChosen, choice.reason}}));
    }
    const std::string ack(1, ACK);
    switch (scenario.kind) {
        case FaultKind::Nak:
            transmit(now, std::string(1, NAK),
                     {withFields(trace::byteRecord(trace::Direction::ToHost, "nak", {},
                                                   faultNote(scenario)),
                                 faultFields(scenario))});
            return;
        // Nothing goes on the line and working_ stays empty, so the note above is the only trace
        // of the command's fate.
        case FaultKind::Silent:
            return;
        case FaultKind::AckOnly:
            transmit(now, ack,
                     {withFields(trace::byteRecord(trace::Direction::ToHost, "ack", {},
                                                   faultNote(scenario)),
                                 faultFields(scenario))});
            return;
        case FaultKind::OneWrite: {
            // The reply is built at once, without the work time, because it has to share a single
            // write with the ACK. As working_ is never set, tick() will not send it again.
            const std::string reply = buildFrame(replyText(command, scenario));
            const Clock::time_point end = transmit(
                now, ack + reply,
                {withFields(
                     trace::byteRecord(trace::Direction::ToHost, "ack", {}, faultNote(scenario)),
                     faultFields(scenario)),
                 withFields(
                     trace::frameRecord(trace::Direction::ToHost, reply, faultNote(scenario)),
                     replyFields(command, &scenario))},
                true);
            waitForAnswer(reply, end);
            return;
        }
        default:
            break;
    }
    // The work time runs from the end of the ACK on the line, not from the command's arrival.
    const Clock::time_point ackEnd =
        transmit(now, ack, {trace::byteRecord(trace::Direction::ToHost, "ack", {})});
    // The status frame queues behind the ACK and ahead of the reply, under the command's own
    // prefix. It enters waiting_ first too, so the host's first ACK is credited to it and the
    // second to the reply.
    if (scenario.kind == FaultKind::StatusMid) {
        sendStatusFrame(now, replyPrefix(command), kSuccess, faultNote(scenario), &scenario);
    }
    working_ = Working{command, scenario, ackEnd + settings_.workTime};
}

// Returns false when the recording has no answer for the command, and onFrame() then goes on as if
// there were no replay. Recorded times are offsets, so every send gets the command's arrival as
// its base.
bool VirtualPrinter::playRecorded(Clock::time_point now, const std::string& command) {
    std::optional<RecordedAnswer> recorded = settings_.replay->take(command);
    if (!recorded) {
        note("replay: " + quotedText(command) + " is not in the recording: the usual answer");
        return false;
    }
    replayedCommand_ = command;
    for (std::size_t i = 0; i < recorded->sends.size(); ++i) {
        // The first answerLength sends are the answer and keep the printer busy; those after it do
        // not.
        replaying_.push_back({now, std::move(recorded->sends[i]), i < recorded->answerLength});
    }
    replayResends_.assign(recorded->resends.begin(), recorded->resends.end());
    // Sends already due go out now instead of waiting for the next tick.
    playDue(now);
    return true;
}

Clock::duration VirtualPrinter::lineTime(std::size_t bytes) const {
    return settings_.pace ? Clock::duration(settings_.byteTime * static_cast<long>(bytes))
                          : Clock::duration::zero();
}

// A reply that took longer than its line time came in pieces. Where the gaps
// were is not recorded, only its first and last byte: spread evenly, no gap
// is longer than the longest real one was, and the reply starts and ends
// when it did.
bool VirtualPrinter::spread(const RecordedSend& send) const {
    const auto n = static_cast<long>(send.bytes.size());
    // A single byte has no gaps to spread, and playSend() divides by n - 1. At 1 ms per byte, 6
    // bytes arriving from 5 to 30 ms took 25 ms, more than 6, so they are spread.
    return send.firstAt && n > 1 && send.at - *send.firstAt > settings_.byteTime * n;
}

// When a send's transmission starts, for its last byte (a spread one: its
// first) to arrive when it did in the recording.
Clock::time_point VirtualPrinter::replayStart(const Replayed& r) const {
    // At 1 ms per byte, 10 bytes whose last arrived at 30 ms start at 20. A spread send whose
    // first byte arrived at 5 ms starts at 4. The result can lie before now, and the send then
    // goes out at once.
    if (spread(r.send)) {
        return r.base + *r.send.firstAt - lineTime(1);
    }
    return r.base + r.send.at - lineTime(r.send.bytes.size());
}

// Looking at the front is enough, because the answer's sends are queued before the others.
bool VirtualPrinter::answerPending() const {
    return !replaying_.empty() && replaying_.front().answers;
}

// Stops at the first send that is not due, so a later one cannot overtake it and the recorded
// order holds.
void VirtualPrinter::playDue(Clock::time_point now) {
    while (!replaying_.empty() && replayStart(replaying_.front()) <= now) {
        const Replayed next = std::move(replaying_.front());
        replaying_.pop_front();
        playSend(now, next);
    }
}

// Only frames are entered in waiting_. A recorded ACK, NAK or noise expects no answer, so those
// cases return early.
void VirtualPrinter::playSend(Clock::time_point now, const Replayed& r) {
    using Kind = RecordedSend::Kind;
    const RecordedSend& send = r.send;
    switch (send.kind) {
        case Kind::Ack:
        case Kind::Nak:
            transmit(now, send.bytes,
                     {trace::byteRecord(trace::Direction::ToHost,
                                        send.kind == Kind::Ack ? "ack" : "nak", {}, "replay")});
            return;
        case Kind::Noise:
        case Kind::Incomplete:
            transmit(now, send.bytes,
                     {trace::byteRecord(
                         trace::Direction::ToHost, "noise", send.bytes,
                         send.kind == Kind::Noise ? "replay" : "replay, incomplete frame")});
            return;
        case Kind::Frame:
            break;
    }
    Clock::time_point end;
    if (spread(send)) {
        const std::size_t n = send.bytes.size();
        const Clock::duration span = send.at - *send.firstAt;
        const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(span).count() / 1000;
        std::vector<trace::TraceRecord> log = {
            trace::frameRecord(trace::Direction::ToHost, send.bytes,
                               "replay, over " + std::to_string(ms) + " ms as recorded")};
        for (std::size_t i = 0; i < n; ++i) {
            // Byte i gets its share of the span: 6 bytes from 5 to 30 ms arrive at 5, 10, 15, 20,
            // 25 and 30. Multiplying before dividing keeps the rounding small. One byte's line
            // time is taken off because transmit() wants the start, not the arrival.
            const Clock::time_point arrival =
                r.base + *send.firstAt + span * static_cast<long>(i) / static_cast<long>(n - 1);
            // The exchange gives the record to the first byte and an empty log to the rest, so the
            // frame is logged once.
            end = transmit(std::max(now, arrival - lineTime(1)), send.bytes.substr(i, 1),
                           std::exchange(log, {}));
        }
    } else {
        end = transmit(now, send.bytes,
                       {trace::frameRecord(trace::Direction::ToHost, send.bytes, "replay")});
    }
    waitForAnswer(send.bytes, end);
    // Marks the entry just added, so that a NAK is met with the recorded resends.
    waiting_.back().replayed = true;
}

// working_ must be set; tick() checks it. The command is moved out and cleared first, so the
// printer no longer counts as working when the reply goes out.
void VirtualPrinter::sendReply(Clock::time_point now) {
    const Working work = std::move(*working_);
    working_.reset();
    const Scenario& scenario = work.scenario;
    const std::string frame = buildFrame(replyText(work.command, scenario));
    const std::string fault = faultNote(scenario);
    Clock::time_point end;
    switch (scenario.kind) {
        case FaultKind::Corrupt:
        case FaultKind::CorruptAlways: {
            const std::string bad = corrupted(frame);
            end = transmit(now, bad,
                           {withFields(trace::frameRecord(trace::Direction::ToHost, bad, fault),
                                       replyFields(work.command, &scenario))});
            break;
        }
        case FaultKind::Split:
            end = sendPieces(now, frame, work.command, scenario);
            break;
        case FaultKind::Noise:
            // The noise is a transmission of its own and carries the fault in its record. The
            // frame behind it is intact and logged as a normal reply.
            transmit(
                now, kNoise,
                {withFields(trace::byteRecord(trace::Direction::ToHost, "noise", kNoise, fault),
                            faultFields(scenario))});
            end = transmit(now, frame,
                           {withFields(trace::frameRecord(trace::Direction::ToHost, frame),
                                       replyFields(work.command))});
            break;
        case FaultKind::HangUp: {
            // Half the frame, but at least one byte: 9 bytes are cut to 4.
            const std::size_t cut = std::max<std::size_t>(1, frame.size() / 2);
            transmit(now, frame.substr(0, cut), {}, false, true);
            // What the tool had when the device closed, not what was meant.
            transmissions_.back().logAtHangUp =
                [fault, whole = frame.size(), fields = replyFields(work.command, &scenario)](
                    std::string_view delivered, std::size_t unread) {
                    // Runs after sendReply() has returned, so its values are captured by copy.
                    // With 3 of 4 written bytes read from a 9-byte frame, the note says 3 of 9
                    // bytes and 1 more not read.
                    std::string note = fault + ": " + std::to_string(delivered.size()) + " of " +
                                       std::to_string(whole) + " bytes, then the device closes";
                    if (unread > 0) {
                        note += "; " + std::to_string(unread) + " more written and not read";
                    }
                    return std::vector<trace::TraceRecord>{
                        withFields(trace::byteRecord(trace::Direction::ToHost, "partial",
                                                     std::string(delivered), note),
                                   fields)};
                };
            // The frame is not entered in waiting_, since no answer can come any more.
            hungUp_ = true;
            return;
        }
        case FaultKind::EtxInside:
        case FaultKind::Short:
        case FaultKind::Error:
            end = transmit(now, frame,
                           {withFields(trace::frameRecord(trace::Direction::ToHost, frame, fault),
                                       replyFields(work.command, &scenario))});
            break;
        // Also covers status-mid, whose fault was played and logged with the status frame, so the
        // reply is logged as a plain one.
        default:
            end = transmit(now, frame,
                           {withFields(trace::frameRecord(trace::Direction::ToHost, frame),
                                       replyFields(work.command))});
            break;
    }
    // The intact frame is kept even when a corrupted one was sent. After a NAK the plain corrupt
    // fault therefore resends it correctly, while corrupt-always spoils each resend again.
    waitForAnswer(frame, end, scenario.kind == FaultKind::CorruptAlways);
}

// Cuts the frame by the scenario's sizes, with the remainder as a last piece: sizes 1 and 3 turn 9
// bytes into 1+3+5. Sizes beyond the frame's end are ignored, and a piece that is too long is
// shortened.
Clock::time_point VirtualPrinter::sendPieces(Clock::time_point now, const std::string& frame,
                                             const std::string& command, const Scenario& scenario) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (const std::size_t size : scenario.pieces) {
        if (at < frame.size()) {
            pieces.push_back(frame.substr(at, size));
            at += size;
        }
    }
    if (at < frame.size()) {
        pieces.push_back(frame.substr(at));
    }
    std::string sizes;
    for (const std::string& piece : pieces) {
        sizes += (sizes.empty() ? "" : "+") + std::to_string(piece.size());
    }
    const std::string note = faultNote(scenario) + ": pieces " + sizes + ", " +
                             std::to_string(settings_.pieceGap.count()) + " ms apart";
    Clock::time_point end = now;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::vector<trace::TraceRecord> log;
        if (i == 0) {
            log.push_back(withFields(trace::frameRecord(trace::Direction::ToHost, frame, note),
                                     replyFields(command, &scenario)));
        }
        // The gap counts from the end of the piece before, so it is real silence even on a slow
        // line. Only the first piece carries the record, which shows the whole frame.
        end = transmit(i == 0 ? now : end + settings_.pieceGap, pieces[i], std::move(log));
    }
    return end;
}

// The timeout starts when the last byte is sent, so a long frame on a slow line does not use up
// the host's time. Sent until 100 ms with a timeout of 2000, it is due at 2100.
void VirtualPrinter::waitForAnswer(std::string frame, Clock::time_point sentUntil,
                                   bool corruptResends) {
    waiting_.push_back(
        {std::move(frame), corruptResends, false, 0, sentUntil + settings_.answerTimeout});
}

// An ACK or NAK does not say which frame it means, so it is credited to the oldest one waiting.
void VirtualPrinter::onAnswer(Clock::time_point now, bool ack) {
    const char* kind = ack ? "ack" : "nak";
    if (waiting_.empty()) {
        log_.push_back(
            withFields(trace::byteRecord(trace::Direction::ToPrinter, kind, {}, "unexpected"),
                       {{field::kUnexpected, true}}));
        return;
    }
    log_.push_back(trace::byteRecord(trace::Direction::ToPrinter, kind, {}));
    Waiting& waiting = waiting_.front();
    if (ack) {
        waiting_.pop_front();
        return;
    }
    // With a limit of 3, the first three NAKs bring resends and the fourth gives up. With 0 the
    // first NAK does.
    if (waiting.resends >= settings_.maxResends) {
        // NAKs can come faster than the resends they ask for go out: the
        // verdict waits behind them on the line, so that the log tells it in
        // the order it happened.
        Fields fields = gaveUpFields(waiting.frame, why::kRefused);
        fields[field::kResends] = waiting.resends;
        transmit(now, {},
                 {noteWith(quotedFrame(waiting.frame) + " refused after " +
                               std::to_string(waiting.resends) + " resends; giving up",
                           fields)});
        // The entry goes last because the note above still reads it through the reference.
        waiting_.pop_front();
        return;
    }
    ++waiting.resends;
    std::string note = "resend " + std::to_string(waiting.resends);
    Fields fields = {{field::kResend, waiting.resends}};
    Clock::time_point start = now;
    if (waiting.replayed && !replayResends_.empty()) {
        // The recorded resend, after the recorded delay; once they run out
        // the last one again.
        const RecordedSend resend = std::move(replayResends_.front());
        replayResends_.pop_front();
        // Keeping the recorded bytes in the entry is what lets the last resend be repeated once
        // the recorded ones run out.
        waiting.frame = resend.bytes;
        // The recorded time counts from the NAK to the last byte: 40 ms for 10 bytes at 1 ms each
        // means a start 30 ms from now. It is never earlier than now.
        start = std::max(now, now + resend.at - lineTime(resend.bytes.size()));
        note += ", replay";
        fields[field::kReplay] = true;
    }
    // Works on a copy, so the stored frame stays intact and each resend carries the same wrong
    // checksum.
    std::string bytes = waiting.frame;
    if (waiting.corruptResends) {
        bytes = corrupted(bytes);
        note += ", fault corrupt-always";
        fields[field::kFault] = "corrupt-always";
    }
    const Clock::time_point end =
        transmit(start, bytes,
                 {withFields(trace::frameRecord(trace::Direction::ToHost, bytes, note), fields)});
    // Each resend gives the host a full timeout again, counted from the resend's end.
    waiting.deadline = end + settings_.answerTimeout;
}

void VirtualPrinter::tick(Clock::time_point now) {
    if (hungUp_) {
        return;
    }
    if (working_ && now >= working_->due) {
        sendReply(now);
        // The reply may have been the one that hangs up, after which nothing more may be sent.
        if (hungUp_) {
            return;
        }
    }
    playDue(now);
    // Every entry is checked, not just the front: a resend can push an older frame's deadline past
    // that of a newer one.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now >= it->deadline) {
            Fields fields = gaveUpFields(it->frame, why::kNoAnswer);
            fields[field::kAnswerTimeoutMs] = settings_.answerTimeout.count();
            log_.push_back(noteWith("no answer to " + quotedFrame(it->frame) + " within " +
                                        std::to_string(settings_.answerTimeout.count()) +
                                        " ms; giving up",
                                    fields));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    // The timeout measures silence since the last byte, not the age of the frame, so a slow but
    // steady sender is not cut off. What the reader gives up is handled like other input.
    if (reader_.midFrame() && now >= lastByte_ + settings_.frameTimeout) {
        for (Token& token : reader_.abandon()) {
            handle(now, std::move(token));
        }
    }
    // A flag, not a count: intervals that pass while the printer is busy lead to one status frame.
    // The next is counted from now, so a late tick causes no burst.
    if (settings_.statusEvery.count() > 0 && now >= nextStatus_) {
        statusOwed_ = true;
        nextStatus_ = now + settings_.statusEvery;
    }
    settle(now);
}

// A scheduled status frame waits for the printer to be idle: one in the middle
// of a command is what the status-mid fault is for.
void VirtualPrinter::settle(Clock::time_point now) {
    // The flag is cleared as the frame is sent, so one owed status goes out once.
    if (statusOwed_ && !busy() && !hungUp_) {
        statusOwed_ = false;
        sendStatus(now, kSuccess, "every " + std::to_string(settings_.statusEvery.count()) + " ms");
    }
}

// Tells the caller when tick() next has work, or nothing if no time is pending. Its conditions
// must match those in tick(): a time listed here that tick() does not clear would wake the caller
// again and again.
std::optional<Clock::time_point> VirtualPrinter::nextDeadline() const {
    if (hungUp_) {
        return std::nullopt;
    }
    std::optional<Clock::time_point> next;
    if (working_) {
        earliest(next, working_->due);
    }
    if (!replaying_.empty()) {
        // Only the front counts, since playDue() sends strictly in order.
        earliest(next, replayStart(replaying_.front()));
    }
    for (const Waiting& waiting : waiting_) {
        earliest(next, waiting.deadline);
    }
    if (reader_.midFrame()) {
        earliest(next, lastByte_ + settings_.frameTimeout);
    }
    // An owed status is waiting for the printer to be idle, not for a time, so waking at the next
    // interval would bring nothing.
    if (settings_.statusEvery.count() > 0 && !statusOwed_) {
        earliest(next, nextStatus_);
    }
    return next;
}

void VirtualPrinter::sendStatus(Clock::time_point now, std::string_view code, std::string note) {
    if (hungUp_) {
        return;
    }
    // During the work time the status goes out under the running command's prefix, otherwise under
    // a fixed one.
    sendStatusFrame(now, working_ ? replyPrefix(working_->command) : "*34", code, std::move(note));
}

// Shared by requested, scheduled and status-mid frames. Each expects an answer like a reply does,
// with the same resends and timeout.
void VirtualPrinter::sendStatusFrame(Clock::time_point now, std::string_view prefix,
                                     std::string_view code, std::string note,
                                     const Scenario* fault) {
    const std::string frame = buildFrame(statusText(prefix, code));
    trace::TraceRecord record =
        trace::frameRecord(trace::Direction::ToHost, frame, std::move(note));
    if (fault != nullptr) {
        record = withFields(std::move(record), faultFields(*fault));
    }
    const Clock::time_point end = transmit(now, frame, {std::move(record)});
    waitForAnswer(frame, end);
}

// A requested frame is sent even while a command is running. It takes its place in waiting_ in the
// order sent.
void VirtualPrinter::sendFrame(Clock::time_point now, std::string_view text) {
    if (hungUp_) {
        return;
    }
    const std::string frame = buildFrame(text);
    const Clock::time_point end =
        transmit(now, frame, {trace::frameRecord(trace::Direction::ToHost, frame, "request")});
    waitForAnswer(frame, end);
}

// Raw bytes are not entered in waiting_: an ACK that comes back for them is credited to an older
// frame or logged as unexpected.
void VirtualPrinter::sendRaw(Clock::time_point now, std::string bytes) {
    if (hungUp_ || bytes.empty()) {
        return;
    }
    // The record is made first because the next line moves the bytes away.
    trace::TraceRecord entry = trace::byteRecord(trace::Direction::ToHost, "raw", bytes, "request");
    transmit(now, std::move(bytes), {std::move(entry)});
}

}  // namespace comdireta::sim
