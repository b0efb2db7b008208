// One exchange judged: what the shared exchange (PrinterLink) did, seen
// through the view it reports to, turned into a verdict, a result code and
// the reply, for a program that has no window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange.h"
#include "verdict.h"

namespace comdireta::send {

struct Outcome {
    Verdict verdict = Verdict::NoAnswer;
    std::string code;   // bytes 6 to 9 of the reply; empty when it carries none
    std::string reply;  // the reply as it came, or what came instead; empty when nothing did

    bool operator==(const Outcome&) const = default;
};

// Stands where the window's memos and message boxes stand; returns at once
// from every message (nobody is there to close a box).
class OutcomeView : public LinkView {
public:
    void appendCommandLine(const std::string& frame) override { accepted_ = !frame.empty(); }
    void appendReplyLine(const std::string& reply) override { reply_ = reply; }
    void showMessage(const std::string& text, const std::string& bytes) override {
        message_ = text;
        messageBytes_ = bytes;
    }

    // Forgets the last command.
    void reset();

    // The command that SendCommand has just run. `taken`: every byte the
    // exchange read (the answer first), for the replies it does not hand
    // over itself.
    Outcome judgeCommand(std::string_view taken) const;

private:
    bool accepted_ = false;
    std::string reply_;
    std::string message_;
    std::string messageBytes_;
};

// A frame the printer sent on its own, as ReadReply gave it back ("#21" for
// a damaged one, whose bytes are `taken`), judged as the window's poll
// judges it. An empty reply (nothing came after all) has no outcome: verdict
// NoReply, nothing else.
Outcome judgeUnsolicited(const std::string& reply, std::string_view taken);

}  // namespace comdireta::send
