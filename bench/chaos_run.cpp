// comdireta-chaos: thousands of commands through the tool's own serial port
// and printer exchange, against comdireta-sim drawing random faults.
//
// Every command's outcome must fall into one class of a closed set; every
// frame the sim sent with a good checksum must be accepted by the tool exactly
// once (checked against the sim's own log, read as it comes); no command or
// read may outlast its bounds. Between commands the program does what the
// window's poll does: it reads whatever the printer still sends. It waits
// there until the sim's log shows the printer idle, so the next command never
// meets bytes of the last one, and a seed draws the same faults for the same
// commands on every run (how the bytes fall into reads still varies).
//
// Disconnects: every --hangup-every commands the sim is told (`fault hangup`
// on its standard input) to close its device half-way through the next reply;
// with --reopen it opens a new one behind the same --link, and the next
// command opens the port again.
//
// --monitor PATH puts comdireta-monitor between the tool and the sim: the
// tool's port opens the monitor's side, and every byte is checked across it,
// one device at a time: what the tool wrote is what the monitor read from it
// and what the sim read, and what the sim sent is what the monitor read from
// it (at a hang-up, whatever was still in flight may be cut short with the
// device). The monitor ends with the sim's device (status 2, the tool's side
// hung up, as on a real line) and is started again on the new one.
//
// Exit status: 0 without violations, 1 with, 2 for a bad command line,
// 3 when something hung past its bound (a watchdog ends the run).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "af_com_port.h"
#include "escape.h"
#include "exchange.h"
#include "frame.h"
#include "support/child_process.h"
#include "trace_format.h"
#include "virtual_printer.h"

// Starts the sim as a child process, sends it commands through the real port and exchange code,
// and counts each broken rule as a violation. For each command ChaosRun tells SimModel what to
// expect, sends, classifies the result, and reads on until the model, fed from the sim's log, is
// idle. It then compares the ACKs recorded by RecordingPort with those the model saw. One thread
// does this work, and a second one, the watchdog's, ends the process when a send or read blocks.
// With a monitor, the bytes are gathered per device and compared once at the end.
extern char** environ;

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The six commands the window's buttons send.
const char* const kCommands[] = {
    "*15",
    "*01",
    "*02|1|00000000000001|1,00|Un|T12,00%|teste",
    "*06|1|11,00",
    "*07|volte sempre!!!",
    "*34",
};
// Derived from the array, so a command added there joins the rotation by itself. runCommand()
// takes index i % 6: command 7 is entry 1, "*01".
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];
// classify() compares the whole error text with this. If the port's wording changed, each hang-up
// would come out as unclassified.
constexpr const char* kDisconnected = "Device COM1 was disconnected";
// Two readers depend on this prefix: SimModel counts devices by it, and readSim() opens a new byte
// segment at it.
constexpr const char* kAnnounce = "comdireta-sim: printer on ";
// What `result` holds before a command: SendCommand writes it only with a code or "#21".
constexpr const char* kUnset = "(unset)";

// ---------------------------------------------------------------------------
// The command line

struct Options {
    int commands = 10000;
    std::uint64_t seed = 1;
    std::string sim = COMDIRETA_SIM_PATH;
    double faultProbability = 0.3;
    int hangupEvery = 100;  // 0: never
    // This bound, the next two and the margin add up to what one command may take: with the
    // defaults 500 + 1000 + 300 + 250 = 2050 ms.
    milliseconds firstAnswer{500};
    milliseconds firstReplyByte{1000};
    milliseconds replyGap{300};
    // Handed to the sim, and also part of how long settle() waits for the sim to become idle.
    milliseconds simAnswerTimeout{400};
    milliseconds margin{250};
    std::string keepLog;  // write the sim's log here too
    std::string monitor;  // comdireta-monitor to put between the tool and the sim
};

const char* const kUsage =
    "usage: comdireta-chaos [options]\n"
    "  --commands N             commands to send (default 10000)\n"
    "  --seed N                 the sim's seed for its fault draw (default 1)\n"
    "  --sim PATH               comdireta-sim to run (default: the one of this build)\n"
    "  --fault-probability P    chance of a random fault per command (default 0.3)\n"
    "  --hangup-every N         a disconnect every N commands, 0 for none (default 100)\n"
    "  --first-answer-ms N      the tool's bound for ACK/NAK (default 500)\n"
    "  --first-reply-byte-ms N  the tool's bound for the reply's first byte (default 1000)\n"
    "  --reply-gap-ms N         the tool's bound between reply bytes (default 300)\n"
    "  --sim-answer-timeout-ms N  how long the sim waits for ACK/NAK (default 400)\n"
    "  --margin-ms N            allowed beyond a bound before it counts as outlasted (default "
    "250)\n"
    "  --keep-log FILE          also write the sim's log to FILE\n"
    "  --monitor PATH           run comdireta-monitor PATH between the tool and the sim,\n"
    "                           and check every byte across it\n";

// Never returns, so the parsing code can call it in the middle of an expression path without
// handling a failed value.
[[noreturn]] void usageError(const std::string& text) {
    std::fprintf(stderr, "comdireta-chaos: %s\n%s", text.c_str(), kUsage);
    std::exit(2);
}

// The whole text must be consumed: "12x" stops at the x and is refused, as are an empty text, a
// leading plus, a value too large for T and a minus sign for an unsigned T.
template <typename T>
T number(const std::string& option, const std::string& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        usageError(option + ": not a number: " + text);
    }
    return value;
}

// Takes both "--seed 5" and "--seed=5". When an option is given twice, the later value wins.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool inline_ = false;
        // Splits at the first equals sign, so a value may hold more of them: "--sim=/a=b" gives
        // the option "--sim" and the value "/a=b".
        if (const auto eq = option.find('='); eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            inline_ = true;
        }
        // Handled before a value is fetched, because this option has none.
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // The next argument is taken as the value whatever it looks like, so "--seed --commands"
        // fails as not a number and not as a missing value.
        if (!inline_) {
            if (i + 1 >= argc) {
                usageError(option + " needs a value");
            }
            value = argv[++i];
        }
        // A lambda, so that the text is converted only when the option is one of those in
        // milliseconds. Run for "--sim", it would end the program with a usage error.
        auto ms = [&] { return milliseconds(number<long>(option, value)); };
        if (option == "--commands") {
            o.commands = number<int>(option, value);
        } else if (option == "--seed") {
            o.seed = number<std::uint64_t>(option, value);
        } else if (option == "--sim") {
            o.sim = value;
        } else if (option == "--fault-probability") {
            o.faultProbability = number<double>(option, value);
            if (o.faultProbability < 0 || o.faultProbability > 1) {
                usageError("--fault-probability: from 0 to 1");
            }
        } else if (option == "--hangup-every") {
            o.hangupEvery = number<int>(option, value);
        } else if (option == "--first-answer-ms") {
            o.firstAnswer = ms();
        } else if (option == "--first-reply-byte-ms") {
            o.firstReplyByte = ms();
        } else if (option == "--reply-gap-ms") {
            o.replyGap = ms();
        } else if (option == "--sim-answer-timeout-ms") {
            o.simAnswerTimeout = ms();
        } else if (option == "--margin-ms") {
            o.margin = ms();
        } else if (option == "--keep-log") {
            o.keepLog = value;
        } else if (option == "--monitor") {
            o.monitor = value;
        } else {
            usageError("unknown option " + option);
        }
    }
    // Zero is allowed for both: no commands still starts the sim and prints a summary, and a zero
    // hang-up interval turns disconnects off.
    if (o.commands < 0 || o.hangupEvery < 0) {
        usageError("counts cannot be negative");
    }
    return o;
}

// ---------------------------------------------------------------------------
// A watchdog: an exchange that blocks past every bound would hang the run
// instead of failing it.

class Watchdog {
public:
    explicit Watchdog(pid_t sim) : sim_(sim), thread_([this] { run(); }) {}
    // The flag changes under the mutex, so the thread cannot test it, miss the notification and
    // then sleep on. The join comes before the mutex and the condition variable are destroyed.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Replaces a deadline set earlier. The notification is needed because the thread may be in its
    // wait without a time limit, or waiting for a later deadline.
    void arm(SteadyClock::time_point deadline, std::string what) {
        {
            std::lock_guard lock(mutex_);
            deadline_ = deadline;
            what_ = std::move(what);
        }
        changed_.notify_all();
    }
    // No notification is needed: a thread still waiting for the old deadline wakes at it, finds
    // none set and goes back to the wait without a limit.
    void disarm() {
        std::lock_guard lock(mutex_);
        deadline_.reset();
    }

private:
    // Holds the mutex except inside the two waits, so the checks after a wait see one consistent
    // state.
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!deadline_) {
                changed_.wait(lock);
                continue;
            }
            // A copy, because deadline_ can be cleared or replaced while the wait has released the
            // mutex.
            const auto deadline = *deadline_;
            changed_.wait_until(lock, deadline);
            // Waking proves nothing by itself: it may be a stop, a new deadline or a spurious
            // wake-up. With a different deadline set, the loop goes round and waits for that one.
            if (!stop_ && deadline_ && *deadline_ == deadline && SteadyClock::now() >= deadline) {
                std::fprintf(stderr, "comdireta-chaos: VIOLATION: hung past every bound: %s\n",
                             what_.c_str());
                ::kill(sim_, SIGTERM);
                // Ends the process without running destructors, since the main thread is stuck and
                // could not be unwound. That is why the sim is signalled by hand just before.
                std::_Exit(3);
            }
        }
    }

    pid_t sim_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Empty while disarmed.
    std::optional<SteadyClock::time_point> deadline_;
    std::string what_;
    bool stop_ = false;
    // Must stay the last member: members are built in this order, and the thread uses the mutex,
    // the condition variable and the flags as soon as it starts.
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// The tool's side, recorded

// The real port, with a record of the answers (ACK, NAK) the exchange wrote.
class RecordingPort : public PortOperations {
public:
    // Keeps a reference, so the port must outlive this object.
    explicit RecordingPort(TAfComPort& port) : port_(port) {}

    void OpenPort() override { port_.OpenPort(); }
    void DiscardInput() override { port_.DiscardInput(); }
    void DiscardOutput() override { port_.DiscardOutput(); }
    // Forwards first and records after, so a write that throws leaves no trace. An answer is a
    // write of exactly one byte; the same byte inside a longer write is not counted.
    void WriteText(const std::string& bytes) override {
        port_.WriteText(bytes);
        if (bytes.size() == 1 && (bytes[0] == ACK || bytes[0] == NAK)) {
            answers.push_back(bytes[0]);
        }
        written += bytes;
    }
    // Goes through WriteText() so that answers written as a single byte are recorded too.
    void WriteByte(char byte) override { WriteText(std::string(1, byte)); }
    int ReceivedCount() override { return port_.ReceivedCount(); }
    std::string ReadAvailable() override { return port_.ReadAvailable(); }
    void unread(const std::string& bytes) override { port_.unread(bytes); }
    bool drain(milliseconds timeout) override { return port_.drain(timeout); }
    bool waitForInput(milliseconds timeout) override { return port_.waitForInput(timeout); }

    // Grows over the whole run. Callers note its size before an exchange and take what was added
    // after it.
    std::string answers;
    // Emptied by collectMonitor() when a device's life ends, so it holds the bytes for the current
    // device.
    std::string written;  // every byte the tool queued

private:
    TAfComPort& port_;
};

// ---------------------------------------------------------------------------
// Outcomes: the closed set

enum class Outcome {
    Success,
    ErrorCode,
    Nak,
    BadChecksum,
    Status,
    NoAnswer,
    NoReply,
    Silent,
    Disconnect,
    Unclassified,
};
// Works only while Unclassified is the last enumerator: its value 9 plus one gives the 10 entries
// that the count arrays and summary loops use.
constexpr int kOutcomeCount = static_cast<int>(Outcome::Unclassified) + 1;

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Success:
            return "success (+0000)";
        case Outcome::ErrorCode:
            return "error code (-NNNN)";
        case Outcome::Nak:
            return "NAK (#21)";
        case Outcome::BadChecksum:
            return "checksum failure";
        case Outcome::Status:
            return "status change (!)";
        case Outcome::NoAnswer:
            return "time-out: no ACK/NAK";
        case Outcome::NoReply:
            return "time-out: no reply";
        case Outcome::Silent:
            return "silent ending";
        case Outcome::Disconnect:
            return "disconnect";
        case Outcome::Unclassified:
            return "UNCLASSIFIED";
    }
    return "?";
}

// Indexed by the enum's value, so the names must stay in the enumerators' order, and a new outcome
// needs its name at the same place.
const char* outcomeShort(Outcome o) {
    static const char* const names[] = {"ok",   "err",  "nak",    "sum",  "stat",
                                        "t/o1", "t/o2", "silent", "disc", "???"};
    return names[static_cast<int>(o)];
}

// An empty code fails on the length, so a reply too short to hold a code does not pass as one.
bool isFourDigits(const std::string& code) {
    return code.size() == 4 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One command's outcome, from what the exchange says happened. Anything that
// is not exactly one of these shapes is unclassified.
Outcome classify(const ExchangeResult& r, const std::optional<std::string>& error,
                 const std::string& frame) {
    // Looked at first, because after an exception the result may be no more than its default
    // value.
    if (error) {
        return *error == kDisconnected ? Outcome::Disconnect : Outcome::Unclassified;
    }
    // The frame the exchange reports must be the one built here from the same command, or the
    // other fields would describe something else.
    if (r.frame != frame) {
        return Outcome::Unclassified;
    }
    const bool noCode = !r.code.has_value();
    switch (r.end) {
        // The code is extracted again from the reply and compared with the reported one; an absent
        // code differs from any text. A plus sign with a code other than kSuccess, or a sign that
        // is neither plus nor minus, ends as unclassified.
        case ExchangeEnd::Replied: {
            const std::string code = resultCode(r.reply);
            if (r.code != code || !isFourDigits(code) || !r.accepted) {
                return Outcome::Unclassified;
            }
            if (statusSign(r.reply) == '+' && code == kSuccess) {
                return Outcome::Success;
            }
            if (statusSign(r.reply) == '-') {
                return Outcome::ErrorCode;
            }
            return Outcome::Unclassified;
        }
        case ExchangeEnd::Rejected:
            // The result must carry the rejection code and must not also claim that the command
            // was accepted.
            return r.code == kRejected && !r.accepted ? Outcome::Nak : Outcome::Unclassified;
        case ExchangeEnd::BadChecksum:
        // Two endings share one class. In both the command was accepted, but no code may be
        // reported from a reply that failed its checks.
        case ExchangeEnd::ShortReply:
            return noCode && r.accepted ? Outcome::BadChecksum : Outcome::Unclassified;
        case ExchangeEnd::StatusChange:
            return noCode && r.accepted && statusSign(r.reply) == '!' ? Outcome::Status
                                                                      : Outcome::Unclassified;
        case ExchangeEnd::NoAnswer:
            // Differs from the next case in the accepted flag: without an ACK the command cannot
            // count as accepted, while a missing reply is possible only after one.
            return noCode && !r.accepted ? Outcome::NoAnswer : Outcome::Unclassified;
        case ExchangeEnd::NoReply:
            return noCode && r.accepted ? Outcome::NoReply : Outcome::Unclassified;
        case ExchangeEnd::OtherAnswer:
            return noCode && !r.accepted ? Outcome::Silent : Outcome::Unclassified;
        // Named so that the switch covers them explicitly; they lead to the unclassified result
        // below.
        case ExchangeEnd::OtherSign:
        case ExchangeEnd::PortFailed:
        case ExchangeEnd::Stopped:
            break;
    }
    return Outcome::Unclassified;
}

// ---------------------------------------------------------------------------
// The sim's log, line by line (grammar in frame_trace/trace_format.h)

using LogLine = trace::TraceRecord;

// Strips the first byte and the last two: of a 10-byte frame it keeps the 7 bytes from index 1.
// The length is tested first because size() - 3 would wrap round for shorter input.
std::string frameText(const std::string& frame) {
    return frame.size() >= 3 ? frame.substr(1, frame.size() - 3) : std::string();
}

// Quoted and escaped in the form the sim's notes use. dropWaiting() compares its result with text
// cut from such a note, so the two forms must stay the same.
std::string shown(const std::string& bytes) {
    return '"' + trace::escapeBytes(bytes) + '"';
}

// What the sim has done, as its log tells it: which fault each command got,
// which frames it still waits an answer for, and which frame each of the
// tool's ACKs answered. It follows the sim's own rules: an ACK or NAK answers
// the oldest frame waiting; a NAK brings a resend or a "refused" note.
class SimModel {
public:
    struct Accepted {
        std::string frame;
        int command;
    };

    using Report = std::function<void(const std::string&)>;
    // Problems go to the callback and reading continues, so one odd line does not stop the model.
    explicit SimModel(Report violation) : violation_(std::move(violation)) {}

    // Must be called before the command is sent: log lines fed from then on are booked under this
    // index, and the frame the sim reads is compared with this text.
    void setCommand(int index, std::string text) {
        command_ = index;
        expectedText_ = std::move(text);
    }

    void feed(const std::string& raw) {
        // Taken out before parsing, since an announcement is not a trace line and would be
        // reported as unreadable.
        if (raw.starts_with(kAnnounce)) {
            ++announces_;
            return;
        }
        const std::optional<trace::ParsedLine> line = trace::parseLine(raw, sim::kSimParties);
        if (!line) {
            violation_("an unreadable line from the sim: " + raw);
            return;
        }
        const LogLine& l = line->record;
        if (l.direction == trace::Direction::ToPrinter) {
            fromTool(l);
        } else if (l.direction == trace::Direction::ToHost) {
            fromSim(l);
        } else {
            // A line with neither direction is a remark: faults, give-ups and refusals are told
            // there.
            remark(l.note);
        }
    }

    // Nothing more will come from the sim until the tool sends again, and
    // the log has caught up with the tool: it has every answer the tool
    // wrote, the sim's own answer to the last command when the tool got one,
    // and every hang-up asked for, with the new device behind the link.
    bool idle(int commandsSent, std::size_t toolAnswers, bool commandAnswered,
              int hangupsAsked) const {
        // The first device is announced without a hang-up, and each hang-up brings one more: after
        // 2 hang-ups there must be 3 announcements.
        return commandFrames_ == commandsSent && !working_ && waiting_.empty() &&
               nakFollowUps_ == 0 && hangups_ == hangupsAsked && announces_ == hangups_ + 1 &&
               toolAnswers_ == static_cast<long>(toolAnswers) &&
               (!commandAnswered || answeredCommand_);
    }
    // The same counters that idle() tests, so a time-out message shows which condition did not
    // hold.
    std::string state() const {
        return "commands seen " + std::to_string(commandFrames_) + ", reply owed " +
               (working_ ? "yes" : "no") + ", frames waiting " + std::to_string(waiting_.size()) +
               ", NAKs unanswered " + std::to_string(nakFollowUps_) + ", devices " +
               std::to_string(announces_) + ", hang-ups " + std::to_string(hangups_) +
               ", tool answers seen " + std::to_string(toolAnswers_) + ", command answered " +
               (answeredCommand_ ? "yes" : "no");
    }

    // Takes the present state as idle, after a lapse has been reported.
    void resync(int commandsSent, std::size_t toolAnswers, int hangupsAsked) {
        // Sets each field to the value idle() looks for. Without this, one lost line would make
        // the wait after each later command run to its limit.
        commandFrames_ = commandsSent;
        hangups_ = hangupsAsked;
        toolAnswers_ = static_cast<long>(toolAnswers);
        working_ = false;
        waiting_.clear();
        nakFollowUps_ = 0;
        announces_ = hangups_ + 1;
        answeredCommand_ = true;
    }

    // Gives "none" when the log has no fault note for the command, so such commands get a row of
    // their own in the summary.
    std::string faultOf(int command) const {
        const auto it = faults_.find(command);
        return it == faults_.end() ? "none" : it->second;
    }
    // Goes up when the sim's log confirms that it has read a hang-up request, not when the request
    // is written.
    int armedSeen() const { return armedSeen_; }

    // Position matters: entry k is compared with entry k of the tool's own list.
    std::vector<Accepted> accepted;          // in the order of the tool's ACKs
    std::map<std::string, int> drawn;        // random draws by fault name
    std::map<std::string, int> goodRefused;  // good frames NAKed once, by fault
    int goodFrames = 0;                      // frames with at least one good sending
    int goodAcceptedOnce = 0;
    int naksSeen = 0;
    std::string seedNote;

private:
    struct Sending {
        std::string bytes;
        bool good;
    };
    struct Waiting {
        std::string text;
        // Holds at least one entry: it is created with the first sending and only resends are
        // added, so back() has something to return.
        std::vector<Sending> sendings;
        // The command current when the frame was sent, which may differ from the one current when
        // it is answered.
        int command;
        bool refusedGood = false;
        // On the line behind a good frame that the tool refused: the tool
        // read the two as one.
        bool behindRefusedGood = false;
        bool anyGood() const {
            return std::any_of(sendings.begin(), sendings.end(),
                               [](const Sending& s) { return s.good; });
        }
    };

    std::string where(const Waiting& w) const {
        return "command " + std::to_string(w.command) + " (fault " + faultOf(w.command) + "), " +
               shown(w.sendings.back().bytes);
    }

    void fromTool(const LogLine& l) {
        if (l.kind == "frame") {
            // A new command also clears answeredCommand_, so idle() cannot take the answer to the
            // previous command for this one's. A checksum result missing from the log counts as a
            // bad one.
            ++commandFrames_;
            answeredCommand_ = false;
            if (l.checksumOk != true || frameText(*l.bytes) != expectedText_) {
                violation_("command " + std::to_string(command_) + ": the sim read " +
                           shown(*l.bytes) + " for " + shown(expectedText_));
            }
        } else if (l.kind == "ack" || l.kind == "nak") {
            const bool ack = l.kind == "ack";
            naksSeen += ack ? 0 : 1;
            // Counted before the answer is judged, so the total still matches what the tool wrote
            // when the answer itself is a violation.
            ++toolAnswers_;
            if (l.note == "unexpected" || waiting_.empty()) {
                violation_("command " + std::to_string(command_) + ": an " + l.kind +
                           " with no frame waiting for it");
                return;
            }
            Waiting& front = waiting_.front();
            // An answer concerns the latest sending, because earlier ones of the same frame were
            // already refused.
            const Sending& last = front.sendings.back();
            if (!ack) {
                // Marks the others in the queue for the later message: if the tool read two frames
                // as one, refusing the first also costs those behind it.
                if (last.good) {
                    front.refusedGood = true;
                    for (Waiting& behind : waiting_) {
                        behind.behindRefusedGood = &behind != &front;
                    }
                }
                // This NAK stays owed until a resend or a "refused" note settles it, and idle()
                // waits for that.
                ++nakFollowUps_;
                return;
            }
            // Reported but still entered in the list below, so that later ACKs keep their places
            // against the tool's list.
            if (!last.good) {
                violation_("the tool accepted a frame with a bad checksum: " + where(front));
            }
            accepted.push_back({last.bytes, command_});
            // A frame and its resends count as one. Sent bad, refused, resent good and then
            // accepted, it adds 1 to the good frames and not 2.
            if (front.anyGood()) {
                ++goodFrames;
                ++goodAcceptedOnce;
                if (front.refusedGood) {
                    ++goodRefused[faultOf(front.command)];
                }
            }
            // Removed last, since `front` and `last` refer into this entry.
            waiting_.pop_front();
        } else {
            violation_("command " + std::to_string(command_) + ": the tool sent " + l.kind + " " +
                       shown(l.bytes.value_or("")));
        }
    }

    void fromSim(const LogLine& l) {
        if (l.kind == "ack") {
            answeredCommand_ = true;
            // After an ACK a reply is owed, except under the ack-only fault, where none follows.
            // Expecting one there would make settle() wait to its limit.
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
                // A resend needs both a waiting frame and an open NAK. It joins the oldest entry
                // and not the end of the queue, so the frame remains one unit.
                if (waiting_.empty() || nakFollowUps_ == 0) {
                    violation_("a resend nobody asked for: " + shown(*l.bytes));
                    return;
                }
                --nakFollowUps_;
                waiting_.front().sendings.push_back(sending);
                return;
            }
            // A status frame sent mid-way comes ahead of the reply, so the reply is still owed
            // after it.
            if (l.note.find("status-mid") == std::string::npos) {
                working_ = false;  // the reply itself
            }
            // Queued at the back because answers are matched from the front. A status frame and
            // the reply behind it make two entries.
            waiting_.push_back({frameText(*l.bytes), {sending}, command_});
        } else if (l.kind == "partial") {
            // A reply cut short ends the work, but it is not queued, so no answer to it is
            // expected.
            working_ = false;
        } else if (l.kind == "hangup") {
            // Frames still waiting can no longer be answered on the closed device. The good ones
            // are reported as lost, and the queue is cleared so that the model can become idle.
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

    // A frame left the sim's queue without an ACK.
    void dropWaiting(const std::string& quotedText, const std::string& why, bool front) {
        auto it = waiting_.begin();
        // A refusal concerns the oldest frame. A give-up may concern another one, so that is
        // looked up by its text, and the first match is taken.
        if (!front) {
            it = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const Waiting& w) { return shown(w.text) == quotedText; });
        }
        // The end test comes first because the iterator is read after it. The text is checked for
        // the front entry too, which was taken without a search.
        if (it == waiting_.end() || shown(it->text) != quotedText) {
            violation_("the sim gave up a frame it was not waiting for: " + quotedText);
            return;
        }
        // Counted as a unit with its resends: one good sending is enough to
        // make it a good frame that the tool never accepted.
        if (it->anyGood()) {
            ++goodFrames;
            violation_(
                "a good frame never accepted (" + why +
                (it->behindRefusedGood ? "; it came behind a good frame that was refused" : "") +
                "): " + where(*it));
        }
        // Erased after the message is built, because the message reads the entry.
        waiting_.erase(it);
    }

    void remark(const std::string& note) {
        static const std::string kFault = "fault ";
        if (note.starts_with(kFault)) {
            // For `fault ack-only for "*15" (random)`, forAt is 14 and reasonAt is 24, which gives
            // the name "ack-only" and the reason "random". The reason is searched from the end
            // because the quoted text may itself contain a bracket.
            const auto forAt = note.find(" for \"");
            const auto reasonAt = note.rfind(" (");
            if (forAt == std::string::npos || reasonAt == std::string::npos) {
                violation_("an unreadable fault note: " + note);
                return;
            }
            const std::string name = note.substr(kFault.size(), forAt - kFault.size());
            const std::string reason = note.substr(reasonAt + 2, note.size() - reasonAt - 3);
            // Booked under the current command. Faults with another reason appear in the table by
            // outcome but not among the random draws.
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
            // Index 13 is the opening quote, right after the 13 characters of the fixed words. The
            // text cut out keeps both quotes, as shown() writes them.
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
            // The refusal note settles the last NAK in place of a resend. The test keeps the
            // counter from going below zero, for example after resync() has cleared it.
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

    // Steps over a backslash together with the character after it, so an escaped quote does not
    // end the text: in "a\"b" with its outer quotes the result is index 5. Without a closing quote
    // it gives the last index, so the text must not be empty.
    static std::size_t closingQuote(const std::string& text, std::size_t open) {
        std::size_t at = open + 1;
        while (at < text.size() && text[at] != '"') {
            at += text[at] == '\\' ? 2 : 1;
        }
        return std::min(at, text.size() - 1);
    }

    Report violation_;
    // Is -1 until the first command is set.
    int command_ = -1;
    std::string expectedText_;
    int commandFrames_ = 0;
    // True from the sim's ACK until the reply, or a cut-off part of it, has been sent.
    bool working_ = false;
    // Oldest first, in the order the sim sent them.
    std::deque<Waiting> waiting_;
    int nakFollowUps_ = 0;
    long toolAnswers_ = 0;
    bool answeredCommand_ = false;
    int announces_ = 0;
    int hangups_ = 0;
    int armedSeen_ = 0;
    std::map<int, std::string> faults_;
};

// ---------------------------------------------------------------------------
// The run

double toMs(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Percentiles {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Takes a copy because it sorts. The index is cut down to a whole number and capped: of 10 values
// the median is the one at index 5, and p99 is at index 9, the largest. No values give zeros.
Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99), values.back()};
}

// Holds the run's counters and borrowed pointers to objects that live in run() and drive(). The
// helpers that use those pointers may be called only while these functions are active.
class ChaosRun {
public:
    // Keeps a reference to the options, which must outlive the run. The model's problems go into
    // the same list as the run's own.
    explicit ChaosRun(const Options& o)
        : o_(o), model_([this](const std::string& text) { violation(text); }) {}

    int run() {
        // An array and not a string literal, because mkdtemp() writes the chosen name into it.
        char dirTemplate[] = "/tmp/comdireta-chaos-XXXXXX";
        if (::mkdtemp(dirTemplate) == nullptr) {
            std::perror("comdireta-chaos: mkdtemp");
            return 1;
        }
        const std::string dir = dirTemplate;
        linkPath_ = dir + "/printer";
        dir_ = dir;
        char probability[32];
        std::snprintf(probability, sizeof probability, "%g", o_.faultProbability);
        // "--log -" sends the log to standard output, where readSim() picks it up, and "--reopen"
        // makes the sim go on after a hang-up with a new device behind the same link.
        const std::vector<std::string> argv = {
            o_.sim,
            "--link",
            linkPath_,
            "--log",
            "-",
            "--no-pace",
            "--work-ms",
            "0",
            "--reopen",
            "--seed",
            std::to_string(o_.seed),
            "--random-faults",
            probability,
            "--answer-timeout-ms",
            std::to_string(o_.simAnswerTimeout.count()),
        };
        for (const std::string& a : argv) {
            simCommand_ += (simCommand_.empty() ? "" : " ") + a;
        }
        if (!o_.keepLog.empty()) {
            keep_.open(o_.keepLog);
        }
        // Starts as a failure, so an exception that skips the assignment below still gives a
        // non-zero exit status.
        int status = 1;
        try {
            // Local to the try block, so it is destroyed before the directory with its link is
            // removed.
            test::ChildProcess sim(argv);
            sim_ = &sim;
            status = drive();
            sim_ = nullptr;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-chaos: %s\n", e.what());
        }
        std::filesystem::remove_all(dir);
        return status;
    }

private:
    struct ToolAccepted {
        std::optional<std::string> frame;  // nullopt: the exchange did not show it
        int command;
    };

    int drive() {
        // With these arguments idle() becomes true at the first announcement: 0 hang-ups and 1
        // device. Until then there may be no link to open.
        if (!waitSim([&] { return model_.idle(0, 0, false, 0); }, 10s)) {
            std::fprintf(stderr, "comdireta-chaos: the sim did not start (%s)\n",
                         model_.state().c_str());
            return 1;
        }
        // Started before the port is set up, because the port then uses the path the monitor
        // provides.
        if (!o_.monitor.empty() && !startMonitor()) {
            return 1;
        }
        TAfComPort port{fixedPorts({{1, o_.monitor.empty() ? linkPath_ : dir_ + "/app"}})};
        port.SelectPort(1);
        RecordingPort recording(port);
        PrinterLink link(recording);
        link.bounds().firstAnswer = o_.firstAnswer;
        link.bounds().firstReplyByte = o_.firstReplyByte;
        link.bounds().replyGap = o_.replyGap;
        // Declared after the port and the link, so it is destroyed first and its thread has ended
        // before they go.
        Watchdog watchdog(sim_->pid());
        port_ = &port;
        recording_ = &recording;
        link_ = &link;
        watchdog_ = &watchdog;

        const auto started = SteadyClock::now();
        // Gives up after 1000 violations, so a run that is broken throughout does not go on to the
        // end.
        for (int i = 0; i < o_.commands && violationCount_ < 1000; ++i) {
            runCommand(i);
            if (sim_->ended()) {
                violation("the sim ended during command " + std::to_string(i));
                break;
            }
        }
        const auto elapsed = SteadyClock::now() - started;
        port.ClosePort();
        if (monitor_) {
            // The log is read only after the monitor has ended, so that it is complete. No device
            // was lost here, which is why collectMonitor() gets false and the bytes must match in
            // full.
            if (monitor_->terminate() != 0) {
                violation("the monitor did not end cleanly on SIGTERM");
            }
            collectMonitor(false);
            checkBytes();
        }
        printSummary(elapsed);
        return violationCount_ == 0 ? 0 : 1;
    }

    void runCommand(int i) {
        const std::string command = kCommands[i % kCommandCount];
        const std::string frame = buildFrame(command);
        // With an interval of 100 these are commands 99, 199 and so on. Zero is tested first,
        // since the remainder by zero is undefined.
        const bool hangup = o_.hangupEvery > 0 && i % o_.hangupEvery == o_.hangupEvery - 1;
        model_.setCommand(i, command);
        if (hangup) {
            // Read before the request is written, so the confirmation shows as an increase over
            // this value.
            const int armed = model_.armedSeen();
            sim_->writeLine("fault hangup");
            ++hangupsAsked_;
            // Armed before the command leaves, or the fault would fall on the next one.
            if (!waitSim([&] { return model_.armedSeen() > armed; }, 5s)) {
                violation("command " + std::to_string(i) + ": the sim did not take `fault hangup`");
            }
        }

        std::optional<std::string> error;
        const std::size_t answersBefore = recording_->answers.size();
        const milliseconds bound = o_.firstAnswer + o_.firstReplyByte + o_.replyGap + o_.margin;
        const auto start = SteadyClock::now();
        // Ten seconds beyond the bound: a command that is merely late returns and is reported as a
        // violation, while one that is stuck ends the program.
        watchdog_->arm(start + bound + 10s, "command " + std::to_string(i) + " " + shown(command));
        ExchangeResult r;
        try {
            r = link_->SendCommand(command);
            // Inside the try as well, so a port failure kept in the result reaches `error` just
            // like one that was thrown.
            r.rethrowFailure();
        } catch (const PortError& e) {
            error = e.what();
        }
        const auto took = SteadyClock::now() - start;
        watchdog_->disarm();
        commandMs_.push_back(toMs(took));

        const Outcome outcome = classify(r, error, frame);
        ++outcomes_[static_cast<int>(outcome)];
        if (outcome == Outcome::Unclassified) {
            std::string what = "command " + std::to_string(i) + " " + shown(command) +
                               ": an outcome outside the set: end " +
                               std::to_string(static_cast<int>(r.end)) + ", result " +
                               shown(r.code.value_or(kUnset)) + ", reply " + shown(r.reply) +
                               (r.accepted ? ", accepted" : ", not accepted");
            if (error) {
                what += ", error " + shown(*error);
            }
            violation(what);
        }
        // Checks both directions: a hang-up that was asked for must show as a disconnect, and a
        // disconnect may not come without one.
        if ((outcome == Outcome::Disconnect) != hangup) {
            violation("command " + std::to_string(i) + ": " + outcomeName(outcome) +
                      (hangup ? " where the sim hung up" : " without a hang-up"));
        }
        if (took > bound) {
            violation("command " + std::to_string(i) + " " + shown(command) + " took " +
                      std::to_string(toMs(took)) + " ms, over its bound of " +
                      std::to_string(bound.count()) + " ms (" + outcomeName(outcome) + ")");
        }
        const std::string answers = recording_->answers.substr(answersBefore);
        if (answers.size() > 1) {
            violation("command " + std::to_string(i) + " answered " +
                      std::to_string(answers.size()) + " times");
        }
        // An entry is added even when the exchange gave no reply to compare. Leaving it out would
        // shift the later entries against the sim's list.
        if (answers == std::string(1, ACK)) {
            std::optional<std::string> accepted;
            if (outcome == Outcome::Success || outcome == Outcome::ErrorCode ||
                outcome == Outcome::Status) {
                accepted = r.reply;
            } else if (outcome == Outcome::BadChecksum) {
                ++shortAccepted_;  // a reply under 5 bytes: ACKed, and shown as a failure
            }
            toolAccepted_.push_back({accepted, i});
        }

        // After these three outcomes the tool got no usable ACK or NAK, so the sim's log is not
        // required to show one either.
        settle(i, outcome != Outcome::NoAnswer && outcome != Outcome::Silent &&
                      outcome != Outcome::Unclassified);
        // Looked up after settle(), when the log has caught up and the command's fault note has
        // been read.
        faultOutcomes_[model_.faultOf(i)][static_cast<int>(outcome)]++;
        crossCheck(i);
        // Also after settle(), which has waited for the new device, so the link leads to something
        // the monitor can open.
        if (hangup && monitor_) {
            restartMonitor(i);
        }
    }

    // What the window's poll does between commands: read whatever still
    // comes, until the sim's log says it owes nothing more.
    void settle(int i, bool commandAnswered) {
        // With the defaults 2 * 400 + 4 * 300 + 5000 = 7000 ms.
        const milliseconds limit = o_.simAnswerTimeout * 2 + o_.replyGap * 4 + 5s;
        const auto deadline = SteadyClock::now() + limit;
        for (;;) {
            readSim();
            bool waiting = false;
            try {
                // A zero time-out asks without waiting. The port is tested first because it may be
                // closed after a hang-up.
                waiting = port_->isOpen() && port_->waitForInput(0ms);
                if (waiting) {
                    pollRead(i);
                }
            } catch (const PortError& e) {
                violation("after command " + std::to_string(i) + ": " + e.what());
            }
            // Both are needed: the log may already be idle while bytes still lie unread on the
            // port, and those would run into the next command.
            if (!waiting &&
                model_.idle(i + 1, recording_->answers.size(), commandAnswered, hangupsAsked_)) {
                return;
            }
            // Rounded up, so that a remaining fraction of a millisecond counts as 1 and not as
            // time run out.
            const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0 || sim_->ended()) {
                violation("after command " + std::to_string(i) + " (fault " + model_.faultOf(i) +
                          ") the sim still owed something after " + std::to_string(limit.count()) +
                          " ms: " + model_.state() + "; the tool wrote " +
                          std::to_string(recording_->answers.size()) + " answers");
                // One lapse is reported once, not again after every command.
                model_.resync(i + 1, recording_->answers.size(), hangupsAsked_);
                return;
            }
            // After a read it goes round at once, since more input may be there. Otherwise it
            // sleeps until the log or the port has something; a closed port is left out by passing
            // a count of 1.
            if (!waiting) {
                pollfd p[2] = {{sim_->outputFd(), POLLIN, 0}, {port_->handle(), POLLIN, 0}};
                ::poll(p, port_->isOpen() ? 2 : 1, static_cast<int>(left.count()));
            }
        }
    }

    void pollRead(int i) {
        const std::size_t answersBefore = recording_->answers.size();
        // There is no allowance for a first byte, because input is already present when this is
        // called. With the defaults this is 300 + 250 = 550 ms.
        const milliseconds bound = o_.replyGap + o_.margin;
        const auto start = SteadyClock::now();
        watchdog_->arm(start + bound + 10s, "reading after command " + std::to_string(i));
        const std::string reply = link_->ReadReply().text();
        const auto took = SteadyClock::now() - start;
        watchdog_->disarm();
        pollMs_.push_back(toMs(took));
        if (took > bound) {
            violation("a read after command " + std::to_string(i) + " took " +
                      std::to_string(toMs(took)) + " ms, over its bound of " +
                      std::to_string(bound.count()) + " ms");
        }
        const std::string answers = recording_->answers.substr(answersBefore);
        if (answers == std::string(1, ACK)) {
            // Entered in the order of the ACKs, together with those from the commands themselves.
            toolAccepted_.push_back({reply, i});
            const char sign = statusSign(reply);
            ++pollReads_[sign == '+' || sign == '-' || sign == '!'
                             ? std::string("accepted, sign ") + sign
                             : std::string("accepted, no sign")];
        } else if (answers == std::string(1, NAK)) {
            ++pollReads_["refused (NAK)"];
        } else if (answers.empty() && reply.empty()) {
            // Nothing was read and nothing was answered, which is allowed. Other mixtures, such as
            // two answers or text without an answer, are violations.
            ++pollReads_["nothing within the gap"];
        } else {
            violation("a read after command " + std::to_string(i) + " answered " + shown(answers) +
                      " and gave " + shown(reply));
        }
    }

    // The tool's ACKs against the frames the sim saw them answer.
    void crossCheck(int i) {
        const auto& sim = model_.accepted;
        // Compares only as far as both lists reach; a difference in length is reported separately
        // below.
        const std::size_t common = std::min(sim.size(), toolAccepted_.size());
        for (std::size_t k = checked_; k < common; ++k) {
            const ToolAccepted& tool = toolAccepted_[k];
            // An entry without a frame is passed over, but it still takes up its place.
            if (tool.frame && *tool.frame != sim[k].frame) {
                violation("command " + std::to_string(tool.command) + ": the tool accepted " +
                          shown(*tool.frame) + " where the sim saw its ACK answer " +
                          shown(sim[k].frame));
            }
        }
        // Remembers how far the lists were compared, so one pair is not reported again after later
        // commands.
        checked_ = common;
        if (sim.size() != toolAccepted_.size()) {
            violation("after command " + std::to_string(i) + " the tool has ACKed " +
                      std::to_string(toolAccepted_.size()) + " frames, the sim saw " +
                      std::to_string(sim.size()) + " ACKs");
        }
        const long toolNaks = static_cast<long>(
            std::count(recording_->answers.begin(), recording_->answers.end(), NAK));
        // A difference already reported is carried along: with 5 NAKs here and 4 in the log the
        // offset becomes 1, and the next check finds 5 equal to 4 + 1.
        if (toolNaks != model_.naksSeen + nakOffset_) {
            violation("after command " + std::to_string(i) + " the tool has sent " +
                      std::to_string(toolNaks) + " NAKs, the sim saw " +
                      std::to_string(model_.naksSeen + nakOffset_));
            nakOffset_ = toolNaks - model_.naksSeen;
        }
    }

    void printSummary(SteadyClock::duration elapsed) {
        // Counts measured commands, so a run that stopped early shows what was really sent.
        const int commands = static_cast<int>(commandMs_.size());
        std::printf("comdireta-chaos: %d commands in %.1f s\n", commands, toMs(elapsed) / 1000);
        std::printf("  sim: %s\n", simCommand_.c_str());
        if (!bytesNote_.empty()) {
            std::printf("  %s\n", bytesNote_.c_str());
        }
        std::printf("  %s\n", model_.seedNote.c_str());
        std::printf(
            "  tool bounds: first answer %ld ms, first reply byte %ld ms, reply gap %ld ms"
            " (+%ld ms margin); a hang-up every %d commands\n\n",
            static_cast<long>(o_.firstAnswer.count()), static_cast<long>(o_.firstReplyByte.count()),
            static_cast<long>(o_.replyGap.count()), static_cast<long>(o_.margin.count()),
            o_.hangupEvery);

        std::printf("  %-26s %8s\n", "outcome", "commands");
        for (int k = 0; k < kOutcomeCount; ++k) {
            std::printf("  %-26s %8d\n", outcomeName(static_cast<Outcome>(k)), outcomes_[k]);
        }
        if (shortAccepted_ > 0) {
            std::printf(
                "  (of the checksum failures, %d were 4-byte replies with a good checksum,"
                " ACKed)\n",
                shortAccepted_);
        }

        const Percentiles c = percentiles(commandMs_);
        const Percentiles r = percentiles(pollMs_);
        std::printf("\n  command time: median %.2f ms, p99 %.1f ms, max %.1f ms (bound %ld ms)\n",
                    c.median, c.p99, c.max,
                    static_cast<long>(
                        (o_.firstAnswer + o_.firstReplyByte + o_.replyGap + o_.margin).count()));
        std::printf("  reads between commands: %zu, median %.2f ms, max %.1f ms (bound %ld ms)\n",
                    pollMs_.size(), r.median, r.max,
                    static_cast<long>((o_.replyGap + o_.margin).count()));
        for (const auto& [what, n] : pollReads_) {
            std::printf("    %-28s %6d\n", what.c_str(), n);
        }

        int drawnTotal = 0;
        for (const auto& [name, n] : model_.drawn) {
            drawnTotal += n;
        }
        std::printf("\n  faults drawn by the sim: %d (plus %d hang-ups asked for)\n", drawnTotal,
                    model_.armedSeen());
        std::printf("  %-16s %6s", "fault", "drawn");
        for (int k = 0; k < kOutcomeCount; ++k) {
            std::printf(" %6s", outcomeShort(static_cast<Outcome>(k)));
        }
        std::printf("\n");
        for (const auto& [name, row] : faultOutcomes_) {
            // Searched and not indexed, so that printing adds no entries. Rows such as "none" have
            // no draw count and show 0.
            const auto d = model_.drawn.find(name);
            std::printf("  %-16s %6d", name.c_str(), d == model_.drawn.end() ? 0 : d->second);
            for (int k = 0; k < kOutcomeCount; ++k) {
                std::printf(" %6d", row[k]);
            }
            std::printf("\n");
        }

        std::printf(
            "\n  cross-check with the sim's log: %d frames sent with a good checksum, %d"
            " accepted exactly once; the tool sent %zu ACKs and %ld NAKs\n",
            model_.goodFrames, model_.goodAcceptedOnce, toolAccepted_.size(),
            static_cast<long>(
                std::count(recording_->answers.begin(), recording_->answers.end(), NAK)));
        if (!model_.goodRefused.empty()) {
            std::printf("  good frames NAKed first, accepted on a resend:");
            for (const auto& [name, n] : model_.goodRefused) {
                std::printf(" %s %d", name.c_str(), n);
            }
            std::printf("\n");
        }
        // The total may be larger than the list below it, which keeps the first 40 texts.
        std::printf("\n  violations: %d\n", violationCount_);
        for (const std::string& v : violations_) {
            std::printf("    %s\n", v.c_str());
        }
        std::fflush(stdout);
    }

    // ---- the monitor in the middle

    // What crossed the line while one device lived.
    struct Segment {
        // What was written at one end and read at the next is kept apart for each hop, so a
        // difference shows on which hop it arose.
        std::string toolWrote, monitorFromApp, monitorFromPrinter, simGot, simSent;
        bool hungUp = false;
    };

    // Turns a log line back into the bytes it stands for. ACK and NAK lines are recognised by
    // their kind, and a line of a kind not listed adds nothing.
    static std::string lineBytes(const trace::TraceRecord& r) {
        if (r.kind == "ack") {
            return std::string(1, ACK);
        }
        if (r.kind == "nak") {
            return std::string(1, NAK);
        }
        static const char* const kWithBytes[] = {"frame", "noise", "incomplete", "raw", "partial"};
        for (const char* kind : kWithBytes) {
            if (r.kind == kind && r.bytes) {
                return *r.bytes;
            }
        }
        return {};
    }

    bool startMonitor() {
        // Numbered, so a restarted monitor does not write over the log of the one before. The
        // application path stays the same, and the tool's port keeps its setting.
        monitorLog_ = dir_ + "/monitor-" + std::to_string(monitorSegment_) + ".log";
        monitor_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{o_.monitor, "--device", linkPath_, "--link", dir_ + "/app",
                                     "--quiet", "--log", monitorLog_});
        // The tool's port must not be opened before this line, which tells that the application
        // side exists.
        if (!monitor_->waitForLine("comdireta-monitor: application side on ", 10s)) {
            std::fprintf(stderr, "comdireta-chaos: the monitor did not start\n");
            return false;
        }
        return true;
    }

    // Reads the log of the monitor that has ended into its segment.
    void collectMonitor(bool hungUp) {
        while (segments_.size() <= static_cast<std::size_t>(monitorSegment_)) {
            segments_.emplace_back();
        }
        // Chosen by number and not as the last one: after a hang-up the sim has already announced
        // its new device, so the last segment belongs to that one.
        Segment& seg = segments_[static_cast<std::size_t>(monitorSegment_)];
        seg.hungUp = hungUp;
        // Takes the bytes and leaves the record empty, so the next device starts from nothing.
        seg.toolWrote = std::exchange(recording_->written, {});
        std::ifstream in(monitorLog_);
        for (std::string line; std::getline(in, line);) {
            const auto parsed = trace::parseLine(line, trace::kMonitorParties);
            if (!parsed) {
                continue;
            }
            const auto& r = parsed->record;
            if (r.direction == trace::Direction::ToPrinter) {
                seg.monitorFromApp += lineBytes(r);
            } else if (r.direction == trace::Direction::ToHost) {
                seg.monitorFromPrinter += lineBytes(r);
            }
        }
    }

    void restartMonitor(int i) {
        const auto status = monitor_->waitForExit(5s);
        // An exit that did not come in time has no status and so differs from 2 as well. The
        // monitor is then ended by force before its log is read.
        if (status != 2) {
            violation("command " + std::to_string(i) + ": the monitor did not end with status 2 " +
                      "when the sim hung up");
            monitor_->terminate();
        }
        collectMonitor(true);
        ++monitorSegment_;
        if (!startMonitor()) {
            violation("command " + std::to_string(i) + ": the monitor did not start again");
        }
    }

    // `part` is all of `whole`, or with a hang-up, the start of it.
    void compare(const std::string& what, std::size_t seg, const std::string& part,
                 const std::string& whole, bool hungUp) {
        // After a hang-up "ab" is accepted against "abc", but not "ax". Without one, both must be
        // equal.
        const bool ok = hungUp ? whole.starts_with(part) : part == whole;
        if (!ok) {
            // Finds the first difference. When one text is the start of the other, this is the
            // shorter length.
            std::size_t at = 0;
            while (at < part.size() && at < whole.size() && part[at] == whole[at]) {
                ++at;
            }
            violation("device " + std::to_string(seg) + ": " + what + " differ from byte " +
                      std::to_string(at) + " (" + std::to_string(part.size()) + " against " +
                      std::to_string(whole.size()) + " bytes)");
        }
    }

    void checkBytes() {
        std::size_t total[2] = {};
        for (std::size_t k = 0; k < segments_.size(); ++k) {
            const Segment& s = segments_[k];
            // The side further down the line is passed as the part, because after a hang-up it is
            // the one that may have received less.
            compare("the bytes the monitor read from the tool and those the tool wrote", k,
                    s.monitorFromApp, s.toolWrote, s.hungUp);
            compare("the bytes the sim read and those the monitor passed on", k, s.simGot,
                    s.monitorFromApp, s.hungUp);
            compare("the bytes the monitor read from the sim and those the sim sent", k,
                    s.monitorFromPrinter, s.simSent, s.hungUp);
            total[0] += s.toolWrote.size();
            total[1] += s.simSent.size();
        }
        bytesNote_ = "monitor in the middle: " + std::to_string(segments_.size()) + " devices, " +
                     std::to_string(total[0]) + " bytes tool>sim, " + std::to_string(total[1]) +
                     " bytes sim>tool checked across it";
    }

    bool readSim() {
        if (monitor_) {
            monitor_->takeLines();  // its standard output must not fill up
        }
        for (const std::string& line : sim_->takeLines()) {
            // Opens the segment before further lines are read, so what follows an announcement is
            // booked to the new device.
            if (line.starts_with(kAnnounce)) {
                segments_.emplace_back();
            } else if (const auto parsed = trace::parseLine(line, sim::kSimParties);
                       parsed && !segments_.empty()) {
                const auto& r = parsed->record;
                if (r.direction == trace::Direction::ToPrinter) {
                    segments_.back().simGot += lineBytes(r);
                } else if (r.direction == trace::Direction::ToHost) {
                    segments_.back().simSent += lineBytes(r);
                }
            }
            if (keep_) {
                keep_ << line << '\n';
            }
            model_.feed(line);
        }
        return !sim_->ended();
    }

    // Reads the sim's log until `done` holds or the time is up.
    bool waitSim(const std::function<bool()>& done, milliseconds timeout) {
        const auto deadline = SteadyClock::now() + timeout;
        for (;;) {
            const bool alive = readSim();
            // Tested before looking at whether the sim still runs, because its last lines may be
            // what fulfils the condition.
            if (done()) {
                return true;
            }
            const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
            if (!alive || left.count() <= 0) {
                return false;
            }
            pollfd p{sim_->outputFd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    void violation(const std::string& text) {
        ++violationCount_;
        // The counter above goes on past this limit; only the stored texts are capped.
        if (violations_.size() < 40) {
            violations_.push_back(text);
        }
    }

    const Options& o_;
    SimModel model_;
    std::string linkPath_;
    std::string simCommand_;
    std::ofstream keep_;
    std::string dir_;
    std::unique_ptr<test::ChildProcess> monitor_;
    std::string monitorLog_;
    // Rises by one at each restart and names both the log file and the segment it belongs to.
    int monitorSegment_ = 0;
    std::vector<Segment> segments_;
    std::string bytesNote_;
    // This and the next four pointers own nothing; drive() and run() own the objects.
    test::ChildProcess* sim_ = nullptr;
    TAfComPort* port_ = nullptr;
    RecordingPort* recording_ = nullptr;
    PrinterLink* link_ = nullptr;
    Watchdog* watchdog_ = nullptr;

    int outcomes_[kOutcomeCount] = {};
    std::map<std::string, std::array<int, kOutcomeCount>> faultOutcomes_;
    std::map<std::string, int> pollReads_;
    std::vector<double> commandMs_;
    std::vector<double> pollMs_;
    std::vector<ToolAccepted> toolAccepted_;
    std::size_t checked_ = 0;
    long nakOffset_ = 0;
    int shortAccepted_ = 0;
    int hangupsAsked_ = 0;
    int violationCount_ = 0;
    std::vector<std::string> violations_;
};

}  // namespace
}  // namespace comdireta

int main(int argc, char** argv) {
    // A named object and not a temporary, because the run keeps a reference to it.
    const comdireta::Options options = comdireta::parseOptions(argc, argv);
    return comdireta::ChaosRun(options).run();
}
