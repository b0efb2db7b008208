// One exchange judged: what the shared exchange (PrinterLink) says happened,
// turned into a verdict, a result code and the reply, for a program that has
// no window.
#pragma once

#include <string>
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

// An exchange that ended as `end`, with `reply` (the reply, what came instead
// of ACK or NAK, or nothing), judged (verdictOf).
Outcome judge(ExchangeEnd end, const std::string& reply);

// The command that SendCommand has just run, judged.
Outcome judgeCommand(const ExchangeResult& result);

// A frame the printer sent on its own, as ReadReply read it, judged as the
// window's poll judges it. Nothing read (it came to nothing within the gap
// bound) has no outcome: verdict NoReply, nothing else.
Outcome judgeUnsolicited(const ReplyRead& read);

}  // namespace comdireta::send
