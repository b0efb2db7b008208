// Reads the traffic of both directions of the line and tells what it was:
// one trace record per frame, ACK, NAK, run of noise or frame given up, and
// after each exchange one summary record.
//
// It reads no clock and touches no device: the monitor's event loop feeds
// it each read, of the relay or of the tap, with the moment it was read, and
// calls tick() when nextDeadline() falls due; a reader of a recorded trace
// feeds it each record at its time (the session report); tests drive it
// directly.
//
// An exchange, by the protocol's rules: the program sends a command frame; the
// printer answers ACK or NAK; after an ACK the printer works and sends a reply
// frame; the program answers that with ACK or NAK (NAK: the printer sends it
// again). The summary record (kind "exchange", the command text as its bytes)
// says, in its note for a person and in its fields for a program:
//   command, command_checksum          the text and its frame's verdict
//   answer, answer_ms                  the printer's ACK or NAK, after the
//                                      command's last byte
//   sign, code, reply, reply_checksum  the reply (byte 5, bytes 6 to 9)
//   work_ms                            the printer's working time: its ACK to
//                                      the reply's first byte
//   app_answer, app_answer_ms          the program's answer, after the reply's
//                                      last byte
//   flags                              command-resent (the program sent the
//                                      same command again after the
//                                      printer's NAK; resent-after-nak
//                                      before), reply-naked (the program
//                                      NAKed a reply), reply-resent (the
//                                      printer sent its reply again after
//                                      the program's NAK), noise (bytes
//                                      outside any frame came during it),
//                                      unfinished (the monitor ended, or the
//                                      line went, before the answer or reply
//                                      came: no fault of the printer's),
//                                      reply-without-command (a printer frame
//                                      that no command asked for; its own
//                                      summary), no-answer (an ACK or NAK that
//                                      never came within the answer time),
//                                      no-reply (no reply within the work time
//                                      or before the next command),
//                                      frames-together (an answer or frame that
//                                      came in the same read as another one)
// Times are measured between the reads that carried the bytes, so they are
// as exact as the reads are prompt.
//
// A frame ('!' sign) that comes while a reply is awaited is a status frame of
// its own, not the reply.
//
// Commands that come in one read (a program that writes two frames in one go)
// are answered in order: the printer's first ACK or NAK goes to the first of
// them, its first reply to the first it ACKed. A command in a read of its own
// ends every exchange still open, and the printer's answer to a command ends
// the wait for answers to the frames it sent before (as the printer stops
// waiting when it takes a command): a pairing that went wrong (an answer read
// before the frame it answers, on a late line) stays with the exchange it
// slipped into and does not shift the ones after it.
//
// feedBoth() is for two lines read in the same wake (a Y cable): which of
// their bytes came first is unknown, so an ACK or NAK that nothing awaits yet
// is taken after a frame that the other line completes in the same wake,
// the frame it can answer.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange_end.h"
#include "frame_reader.h"
#include "trace_record.h"

namespace comdireta::trace {

using Clock = std::chrono::steady_clock;

struct TrackerSettings {
    // The printer's ACK or NAK to a command, and the program's to a reply.
    std::chrono::milliseconds answerTimeout{2000};
    // From the printer's ACK to its reply.
    std::chrono::milliseconds workTimeout{10000};
    // A frame begun and not continued for this long is given up.
    std::chrono::milliseconds frameTimeout{500};
    // Keep each exchange's summary as a value too (takeSummaries()), for a
    // reader of a whole trace; a monitor that runs for weeks keeps none.
    bool keepSummaries = false;
    // The trace records of every token and summary (take()); a reader that
    // wants the values alone is spared making them.
    bool records = true;
};

// One exchange as it ended: what the summary record says, as values, with
// the moments its parts crossed the line (the reads that carried them).
struct ExchangeSummary {
    bool unsolicited = false;  // a printer frame without a command
    std::string command;       // the text between STX and ETX
    bool commandOk = true;
    Clock::time_point commandAt;
    std::optional<bool> answer;  // the printer's: true ACK
    Clock::time_point answerAt;
    std::optional<std::string> reply;  // the whole frame
    bool replyOk = false;
    char sign = 0;     // the reply's byte 5; 0 when it has none
    std::string code;  // the reply's bytes 6 to 9
    Clock::time_point replyStart;
    Clock::time_point replyEnd;
    std::optional<Clock::duration> work;
    std::optional<bool> appAnswer;  // the program's: true ACK
    Clock::time_point appAnswerAt;
    std::string result;  // resultName()'s, or "unfinished"; empty for an unsolicited frame
    std::vector<std::string> flags;
    Clock::time_point closedAt;
};

// The counts the exit summary is made of.
struct TrackerStats {
    int exchanges = 0;
    // By result, as resultName() names it.
    std::map<std::string, int> byResult;
    int naksFromPrinter = 0;
    int naksFromApp = 0;
    int badToPrinter = 0;  // frames with a failing checksum, app>printer
    int badToApp = 0;      // printer>app
    std::vector<std::chrono::microseconds> workTimes;
};

struct TrackedRecord {
    Clock::time_point at;
    TraceRecord record;
};

class ExchangeTracker {
public:
    explicit ExchangeTracker(TrackerSettings settings = {}) : settings_(settings) {}

    // One read: ToPrinter for what the program sent, ToHost for the printer's.
    void feed(Direction direction, Clock::time_point at, std::string_view bytes);
    // One read of each line, in the same wake.
    void feedBoth(Clock::time_point at, std::string_view fromApp, std::string_view fromPrinter);

    // Gives up what has timed out by now.
    void tick(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;

    // The line is gone or the monitor ends: frames begun are given up and the
    // exchange under way is summed up as it stands.
    void finish(Clock::time_point now);

    std::vector<TrackedRecord> take() { return std::exchange(out_, {}); }
    // In the order they ended; empty unless the settings keep them.
    std::vector<ExchangeSummary> takeSummaries() { return std::exchange(summaries_, {}); }
    const TrackerStats& stats() const { return stats_; }

private:
    struct Exchange {
        std::string command;  // the text between STX and ETX
        bool commandOk = true;
        bool unsolicited = false;  // a printer frame without a command
        Clock::time_point commandAt;
        std::optional<bool> answer;  // printer's: true ACK
        Clock::time_point answerAt;
        bool awaitingReply = false;  // after the ACK, and again after the app's NAK
        std::optional<std::string> reply;
        bool replyOk = false;
        Clock::time_point replyStart;
        Clock::time_point replyEnd;
        std::optional<Clock::duration> work;
        std::optional<bool> appAnswer;
        Clock::time_point appAnswerAt;
        std::vector<std::string> flags;
        bool cutShort = false;  // closed by finish(): the monitor ended, or the line went
        bool done = false;
        Clock::time_point deadline;
    };
    using ExchangePtr = std::shared_ptr<Exchange>;

    struct Side {
        FrameReader reader;
        Clock::time_point frameStart;  // read that began the frame in progress
        Clock::time_point lastByte;
    };

    // One read cut into tokens, not yet taken in.
    struct Cut {
        Direction direction;
        std::vector<Token> tokens;
        Clock::time_point firstStart;  // the read that began tokens[0]
    };

    Cut cut(Direction direction, Clock::time_point at, std::string_view bytes);
    void take(const Cut& cut, std::size_t i, Clock::time_point at);
    // previous: the token before it in the same read, if any.
    void onToken(Direction direction, const Token& token, Clock::time_point start,
                 Clock::time_point at, const Token* previous);
    void onCommand(const std::string& frame, Clock::time_point at, bool pipelined);
    // False when nothing awaited the answer.
    bool onPrinterAnswer(bool ack, Clock::time_point at, bool together);
    bool printerAnswerAwaited() const;
    void onPrinterFrame(const std::string& frame, Clock::time_point start, Clock::time_point at,
                        bool together);
    bool onAppAnswer(bool ack, Clock::time_point at);
    // How the exchange of a command ended, as the line showed it.
    static ExchangeEnd endOf(const Exchange& exchange);
    // By value: closing takes it out of commands_ and awaitingApp_.
    void close(ExchangePtr exchange, Clock::time_point at);
    void flag(Exchange& exchange, const std::string& name);
    void emit(Clock::time_point at, TraceRecord record);

    TrackerSettings settings_;
    Side sides_[2];                        // [0] app>printer, [1] printer>app
    std::deque<ExchangePtr> commands_;     // exchanges of commands still open, in order sent
    std::deque<ExchangePtr> awaitingApp_;  // printer frames the program still owes an answer
    std::string lastNaked_;                // the command the printer last refused
    TrackerStats stats_;
    std::vector<TrackedRecord> out_;
    std::vector<ExchangeSummary> summaries_;
};

// The name of a watched exchange's result, as its summary record and the
// exit summary give it: "+0000" or "-0010" (the reply's sign and result
// code), "nak", "no-answer", "no-reply", "bad-reply" (the reply's checksum
// failed and no good one followed) or "no-sign" (a checked reply without a
// result sign; its summary line says "reply no-sign" where there is neither
// sign nor code to show). An exchange cut short by the end has the result
// "unfinished" instead of "no-answer" or "no-reply" (close()). The monitor sees the line from
// outside: what came instead of ACK or NAK is noise to it, an answer that never came, and a
// program's lost port or stop shows on the line only as the answer or reply that never came; a
// status frame is never taken for a reply.
std::string resultName(ExchangeEnd end, std::string_view reply);

// "1.234 ms"
std::string formatMillis(Clock::duration d);

}  // namespace comdireta::trace
