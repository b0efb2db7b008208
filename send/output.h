// What comdireta-send prints on standard output: a line per command, a line
// per frame the printer sent on its own, and the summary at the end. Every
// line is flushed as it is written, so a program at the other end of a pipe
// sees each command when it is done.
//
// Text, one record a line, fields separated by one tab (no field holds a
// tab: bytes are escaped as the trace escapes them):
//
//   VERDICT  "COMMAND"  CODE  MS  "REPLY"
//   ok	"*15"	0000	71.2	"\x02*15+0000\x03\x80"
//   status	-	0000	1.3	"\x02*34!0000|00000000\x03\x0f"
//
//   VERDICT  ok, error, nak, bad-reply, no-answer, no-reply, status,
//            port-lost, interrupted (verdict.h)
//   COMMAND  the text sent, quoted; - for a frame the printer sent on its own
//   CODE     the reply's result code (bytes 6 to 9), - when it carries none
//   MS       milliseconds the command took (for a frame of the printer's own:
//            reading it), one decimal
//   REPLY    the reply as it came, quoted; what came instead of an ACK for a
//            no-answer; - when nothing came (port-lost and interrupted: -)
//
//   summary	sent=3	met=2	unmet=1	ok=2	error=1	nak=0	bad-reply=0
//            no-answer=0	no-reply=0	status=0	port-lost=0	interrupted=0
//            unsolicited=0	exit=1
//   time	"*15"	count=30	min=71.0	median=71.2	max=73.9
//
// (the summary is one line; a time line per command text, in the order first
// sent.)
//
// JSON Lines: one object a line, bytes escaped the same way (never raw):
//
//   {"type":"command","verdict":"ok","command":"*15","code":"0000","ms":71.204,
//    "reply":"\\x02*15+0000\\x03\\x80","expected":"0000","met":true,"round":1,"line":1}
//   {"type":"unsolicited","verdict":"status","command":null,"code":"0000",
//    "ms":1.3,"reply":"..."}
//   {"type":"summary","sent":3,"met":2,"unmet":1,"verdicts":{"ok":2,...},
//    "unsolicited":0,"interrupted":false,"port_error":null,"exit":1,
//    "times":[{"command":"*15","count":30,"min_ms":..,"median_ms":..,"max_ms":..}]}
//
// code and reply are null where the text form writes -.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "outcome.h"
#include "summary.h"
#include "verdict.h"

namespace comdireta::send {

struct CommandReport {
    std::string command;  // bytes sent
    Outcome outcome;
    double ms = 0;
    Expectation expectation;
    bool met = false;
    int round = 1;  // 1 to --repeat
    int line = 0;   // the script's line, or the command's place on the command line
};

struct UnsolicitedReport {
    Outcome outcome;
    double ms = 0;
};

struct RunEnd {
    int exitStatus = 0;
    bool interrupted = false;
    std::string portError;  // the port's failure, as on standard error; empty when none
};

class Output {
public:
    virtual ~Output() = default;
    virtual void command(const CommandReport& report) = 0;
    virtual void unsolicited(const UnsolicitedReport& report) = 0;
    virtual void summary(const Summary& summary, const RunEnd& end) = 0;
};

std::unique_ptr<Output> makeTextOutput(std::FILE* out);
std::unique_ptr<Output> makeJsonOutput(std::FILE* out);

}  // namespace comdireta::send
