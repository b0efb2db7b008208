// The facts of the sim's log records, for a program to read: what the notes
// say for a person, as fields (trace_record.h) that the JSON form carries
// (--json). A program reads these, never the notes' wording.
//
//   fault        the fault applied (its name as --fault takes it): on the
//                note that says which fault a command got, and on every
//                record whose bytes the fault shaped
//   command      on that note: the command's text (escaped as in the log)
//   chosen       on that note: how ("random", "next command", "for PREFIX",
//                "every command")
//   reply_to     on the reply frame (or the partial one before a hang-up):
//                the command it answers
//   resend       on a frame sent again after a NAK: which resend (1, 2, ...)
//   gave_up      on the note that the sim stopped waiting for the answer to a
//                frame: the frame's text; with why: "refused" (NAKed on
//                every sending; resends: how many), "no_answer" (none within
//                answer_timeout_ms), "next_command" (a command came first)
//   busy         on a NAK to a command that came while the last one was
//                still being worked on: that one's text
//   unexpected   true on an ACK or NAK from the tool with no frame waiting
//   request      on the note of a request: the line (escaped); ignored: why
//                it was not taken; armed: the fault a `fault` request armed
//   device       on the note of a new device: its path; link: the --link
//   random_faults, seed  on the note of the random draw
//   resends      on the gave_up note of a refused frame: how many
//   answer_timeout_ms  on the gave_up note of an unanswered frame
//   replay       true on a frame sent as a recording had it (--replay)
//   replay_file, recorded, different  on the note that a replay starts: the
//                --replay file, the commands it recorded, how many of them
//                differ
//   replaced     on the note of a `fault` request that took the place of one
//                armed before: that one's name (armed: the new one)
//   dropped      on the note that nobody read the line: the bytes dropped
//   client       on the notes of a device server's client coming, going or
//                refused: its address; reason: the system's word on a
//                connection that broke; served: the client being served
//                when another was refused
//   setting, asked, taken  on the note of a setting an RFC 2217 client
//                asked for: "baud_rate", "data_size", "parity", "stop_size"
//                or "control", the value asked (0 asks what is set), the
//                value taken (RFC 2217's numbers)
//   purge        on the note of a purge: "receive", "transmit" or "both"
//   byte_us      on the note that the line's pace changed: a byte's time
#pragma once

#include <string>
#include <utility>

#include "record_fields.h"
#include "trace_record.h"

namespace comdireta::sim {

// The fields' names, for the sim that writes them and every program of ours
// that reads them (bench/chaos/ among them).
namespace field {
inline constexpr char kFault[] = "fault";
inline constexpr char kCommand[] = "command";
inline constexpr char kChosen[] = "chosen";
inline constexpr char kReplyTo[] = "reply_to";
inline constexpr char kResend[] = "resend";
inline constexpr char kResends[] = "resends";
inline constexpr char kGaveUp[] = "gave_up";
inline constexpr char kWhy[] = "why";
inline constexpr char kBusy[] = "busy";
inline constexpr char kUnexpected[] = "unexpected";
inline constexpr char kRequest[] = "request";
inline constexpr char kIgnored[] = "ignored";
inline constexpr char kArmed[] = "armed";
inline constexpr char kDevice[] = "device";
inline constexpr char kLink[] = "link";
inline constexpr char kRandomFaults[] = "random_faults";
inline constexpr char kSeed[] = "seed";
inline constexpr char kReplay[] = "replay";
inline constexpr char kReplayFile[] = "replay_file";
inline constexpr char kRecorded[] = "recorded";
inline constexpr char kDifferent[] = "different";
inline constexpr char kReplaced[] = "replaced";
inline constexpr char kDropped[] = "dropped";
inline constexpr char kAnswerTimeoutMs[] = "answer_timeout_ms";
inline constexpr char kClient[] = "client";
inline constexpr char kReason[] = "reason";
inline constexpr char kServed[] = "served";
inline constexpr char kSetting[] = "setting";
inline constexpr char kAsked[] = "asked";
inline constexpr char kTaken[] = "taken";
inline constexpr char kPurge[] = "purge";
inline constexpr char kByteUs[] = "byte_us";
}  // namespace field

// The values of `why` on a gave_up note, and of `chosen` for a random draw.
namespace why {
inline constexpr char kRefused[] = "refused";
inline constexpr char kNoAnswer[] = "no_answer";
inline constexpr char kNextCommand[] = "next_command";
}  // namespace why
inline constexpr char kChosenRandom[] = "random";

using trace::Fields;
using trace::FieldValue;

inline trace::TraceRecord withFields(trace::TraceRecord record, const Fields& fields) {
    record.fields = fields.json();
    return record;
}

inline trace::TraceRecord noteWith(std::string text, const Fields& fields) {
    return withFields(trace::noteRecord(std::move(text)), fields);
}

}  // namespace comdireta::sim
