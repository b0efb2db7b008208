// A model of comdireta-sim, fed its log line by line: which fault each
// command got, which frames the sim still waits an answer for, and which
// frame each of the tool's ACKs answered. It follows the sim's own rules: an
// ACK or NAK answers the oldest frame waiting; a NAK brings a resend or the
// sim giving the frame up. Whatever breaks those rules (a good frame never
// accepted, a bad one accepted, an answer with nothing waiting) goes to the
// violation callback.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "trace_record.h"

namespace comdireta::chaos {

// The first line of every device the sim opens (not a log record).
inline constexpr const char* kAnnounce = "comdireta-sim: printer on ";

class SimModel {
public:
    struct Accepted {
        std::string frame;
        int command;
    };

    using Report = std::function<void(const std::string&)>;
    explicit SimModel(Report violation) : violation_(std::move(violation)) {}

    // The command about to be sent: its index and text.
    void setCommand(int index, std::string text) {
        command_ = index;
        expectedText_ = std::move(text);
    }

    // One line of the sim's standard output: its announcement of a device, or a
    // record of its log in JSON (--json), read by its kind and its fields
    // (sim/log_fields.h), never by the wording of its notes.
    void feed(const std::string& raw);

    // Nothing more will come from the sim until the tool sends again, and
    // the log has caught up with the tool: it has every answer the tool
    // wrote, the sim's own answer to the last command when the tool got one,
    // and every hang-up asked for, with the new device behind the link.
    bool idle(int commandsSent, std::size_t toolAnswers, bool commandAnswered,
              int hangupsAsked) const;
    std::string state() const;

    // Takes the present state as idle, after a lapse has been reported.
    void resync(int commandsSent, std::size_t toolAnswers, int hangupsAsked);

    // The fault the sim applied to a command, "none" without one.
    std::string faultOf(int command) const;
    // `fault hangup` requests the sim has taken.
    int armedSeen() const { return armedSeen_; }

    std::vector<Accepted> accepted;          // in the order of the tool's ACKs
    std::map<std::string, int> drawn;        // random draws by fault name
    std::map<std::string, int> goodRefused;  // good frames NAKed once, by fault
    int goodFrames = 0;                      // frames with at least one good sending
    int goodAcceptedOnce = 0;
    int naksSeen = 0;
    std::string seedNote;  // the sim's own line about its random draw

private:
    struct Sending {
        std::string bytes;
        bool good;
    };
    struct Waiting {
        std::string text;
        std::vector<Sending> sendings;
        int command;
        bool refusedGood = false;
        // On the line behind a good frame that the tool refused: the tool
        // read the two as one.
        bool behindRefusedGood = false;
        bool anyGood() const;
    };

    using Json = nlohmann::json;

    std::string where(const Waiting& w) const;
    void fromTool(const trace::TraceRecord& l, const Json& fields);
    void fromSim(const trace::TraceRecord& l, const Json& fields);
    // A frame (its text) left the sim's queue without an ACK: the front one,
    // or any.
    void dropWaiting(const std::string& text, const std::string& why, bool front);
    void remark(const trace::TraceRecord& l, const Json& fields);

    Report violation_;
    int command_ = -1;
    std::string expectedText_;
    int commandFrames_ = 0;
    bool working_ = false;
    std::deque<Waiting> waiting_;
    int nakFollowUps_ = 0;
    long toolAnswers_ = 0;
    bool answeredCommand_ = false;
    int announces_ = 0;
    int hangups_ = 0;
    int armedSeen_ = 0;
    std::map<int, std::string> faults_;
};

// A frame's bytes as the log quotes them.
std::string shown(const std::string& bytes);

}  // namespace comdireta::chaos
