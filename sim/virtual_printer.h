// The printer's side of the exchange: a state machine that is told the time
// and the bytes that came, and answers with what to write and when.
//
// It reads no clock and touches no device; main.cpp feeds it and carries out
// its transmissions, and tests can drive it directly.
//
// A good command frame gets ACK, and after the working time (counted from the
// end of the ACK) a reply frame. Each frame the sim sends (reply, status,
// `send`) then waits for the tool's answer: ACK ends the wait, NAK brings the
// same frame again, at most maxResends times; without an answer within
// answerTimeout of the frame's last byte it gives up. ACK and NAK answer the
// oldest frame still waiting. A command that comes while the reply to the last
// one is still being worked on gets NAK (the printer is busy); one that comes
// while a frame waits for its answer ends that wait.
//
// Line model: with pacing, a transmission of n bytes holds the line for
// n byte times, and the next one starts no earlier than that; without, the
// line is free again at once. Every transmission carries its start time.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_plan.h"
#include "frame_reader.h"
#include "line_timing.h"
#include "replay_book.h"
#include "trace_record.h"

namespace comdireta::sim {

using Clock = std::chrono::steady_clock;

// How the sim's log names the two ends and itself: tool>sim, sim>tool, sim.
inline const trace::Parties kSimParties{"tool", "sim", "sim"};

struct PrinterSettings {
    std::chrono::milliseconds workTime{50};
    bool pace = true;
    std::chrono::microseconds byteTime = kByteTime;
    std::chrono::milliseconds answerTimeout{2000};
    int maxResends = 3;
    std::chrono::milliseconds pieceGap{20};       // between the pieces of a split reply
    std::chrono::milliseconds statusEvery{0};     // 0: no scheduled status frames
    std::chrono::milliseconds frameTimeout{500};  // a frame begun and left unfinished
    // --replay: commands the recording has get what the printer sent after
    // them, at the recorded times after the command (and no fault); the book
    // outlives the printer.
    ReplayBook* replay = nullptr;
};

struct Transmission {
    Clock::time_point start;
    std::string bytes;
    bool oneWrite = false;                // all in one write() call, never byte by byte
    bool hangUpAfter = false;             // close the device once these bytes are out
    std::vector<trace::TraceRecord> log;  // written when the first byte goes out (no bytes:
                                          // when all before it is out)
    // hangUpAfter: the log lines, written when the device closes, of the
    // bytes the tool had read by then (`unread`: written, not read).
    std::function<std::vector<trace::TraceRecord>(std::string_view delivered, std::size_t unread)>
        logAtHangUp;
};

class VirtualPrinter {
public:
    VirtualPrinter(PrinterSettings settings, FaultPlan& plan, Clock::time_point now);

    void receive(Clock::time_point now, std::string_view bytes);

    // Does whatever has fallen due by now.
    void tick(Clock::time_point now);

    // The line's pace from now on (an RFC 2217 client set another speed).
    void setByteTime(std::chrono::microseconds byteTime) { settings_.byteTime = byteTime; }

    // When tick() next has something to do; nullopt: only input or a request
    // can change anything.
    std::optional<Clock::time_point> nextDeadline() const;

    // An unsolicited '!' frame: with the running command's prefix while one
    // runs, "*34" otherwise.
    void sendStatus(Clock::time_point now, std::string_view code, std::string note = "request");
    // An unsolicited frame STX + text + ETX + checksum.
    void sendFrame(Clock::time_point now, std::string_view text);
    // Bytes as they are, waiting for no answer.
    void sendRaw(Clock::time_point now, std::string bytes);

    std::vector<Transmission> takeTransmissions();
    std::vector<trace::TraceRecord> takeLog();

    // A hang-up has been decided: the sim takes no more input.
    bool hungUp() const { return hungUp_; }

private:
    struct Working {
        std::string command;
        Scenario scenario;
        Clock::time_point due;
    };
    struct Waiting {
        std::string frame;  // as it is sent again after a NAK
        bool corruptResends = false;
        bool replayed = false;  // NAKs bring the recording's resends while it has any
        int resends = 0;
        Clock::time_point deadline;
    };
    // A recorded send still to come, in the order recorded.
    struct Replayed {
        Clock::time_point base;  // when the command came
        RecordedSend send;
        bool answers;  // part of the command's answer: the printer is busy until it is out
    };

    void handle(Clock::time_point now, Token token);
    void onFrame(Clock::time_point now, const std::string& frame);
    void onAnswer(Clock::time_point now, bool ack);
    bool playRecorded(Clock::time_point now, const std::string& command);
    void playDue(Clock::time_point now);
    void playSend(Clock::time_point now, const Replayed& replayed);
    Clock::time_point replayStart(const Replayed& replayed) const;
    bool spread(const RecordedSend& send) const;
    Clock::duration lineTime(std::size_t bytes) const;
    void sendReply(Clock::time_point now);
    void sendStatusFrame(Clock::time_point now, std::string_view prefix, std::string_view code,
                         std::string note, const Scenario* fault = nullptr);
    Clock::time_point sendPieces(Clock::time_point now, const std::string& frame,
                                 const std::string& command, const Scenario& scenario);
    void waitForAnswer(std::string frame, Clock::time_point sentUntil, bool corruptResends = false);
    void settle(Clock::time_point now);
    bool answerPending() const;
    bool busy() const { return working_.has_value() || !waiting_.empty() || answerPending(); }
    void note(std::string text);

    // Queues bytes to go out at `at` or when the line is free; returns when
    // their last byte has gone.
    Clock::time_point transmit(Clock::time_point at, std::string bytes,
                               std::vector<trace::TraceRecord> log, bool oneWrite = false,
                               bool hangUpAfter = false);

    PrinterSettings settings_;
    FaultPlan& plan_;
    FrameReader reader_;
    Clock::time_point lastByte_;
    Clock::time_point lineFreeAt_;
    Clock::time_point nextStatus_;
    bool statusOwed_ = false;
    bool hungUp_ = false;
    std::optional<Working> working_;
    std::deque<Waiting> waiting_;
    std::deque<Replayed> replaying_;
    std::deque<RecordedSend> replayResends_;  // of the command replayed last
    std::string replayedCommand_;
    std::vector<Transmission> transmissions_;
    std::vector<trace::TraceRecord> log_;
};

}  // namespace comdireta::sim
