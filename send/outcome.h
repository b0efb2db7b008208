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

// The command that SendCommand has just run, judged. A PortFailed exchange
// throws the port's error.
Outcome judgeCommand(const ExchangeResult& result);

// A frame the printer sent on its own, as ReadReply read it, judged as the
// window's poll judges it. Nothing read (it came to nothing within the gap
// bound) has no outcome: verdict NoReply, nothing else.
Outcome judgeUnsolicited(const ReplyRead& read);

}  // namespace comdireta::send
