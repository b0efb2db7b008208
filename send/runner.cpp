#include "runner.h"

namespace comdireta::send {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How often a pause looks at the stop request.
constexpr auto kStopCheck = 50ms;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

Runner::Runner(PortOperations& port, Output& output, Summary& summary, const RunOptions& options,
               const std::function<bool()>& stopAsked, UnmetHandler onUnmet)
    : port_(port),
      output_(output),
      summary_(summary),
      options_(options),
      stopAsked_(stopAsked),
      onUnmet_(std::move(onUnmet)),
      link_(port_) {
    link_.bounds() = options_.bounds;
}

bool Runner::run(const std::vector<Step>& steps) {
    port_.OpenPort();
    bool goOn = true;
    for (int round = 1; goOn && round <= options_.repeat; ++round) {
        for (const Step& step : steps) {
            if (stopAsked_()) {
                stopped_ = true;
                goOn = false;
                break;
            }
            if (step.kind == Step::Kind::Wait) {
                readUnsolicited(SteadyClock::now() + step.wait);
                continue;
            }
            // SendCommand throws away whatever waits: what the printer sent
            // since the last command is read first.
            readUnsolicited(SteadyClock::now());
            const Verdict verdict = runCommand(step, round);
            // We answered a damaged reply with NAK, so the printer sends it
            // again; after a status frame its reply is still to come. The
            // window's poll reads them while its message box is open; here
            // the line is read until it has been quiet for the gap bound.
            if (verdict == Verdict::BadChecksum || verdict == Verdict::Status) {
                readUnsolicited(SteadyClock::now(), options_.bounds.replyGap);
            }
            if (!allMet_ && !options_.keepGoing) {
                goOn = false;
                break;
            }
        }
    }
    stopped_ = stopped_ || stopAsked_();
    readUnsolicited(SteadyClock::now());
    return allMet_;
}

Verdict Runner::runCommand(const Step& step, int round) {
    const auto start = SteadyClock::now();
    const ExchangeResult result = link_.SendCommand(step.bytes);
    const double ms = msSince(start);

    CommandReport report;
    report.command = step.bytes;
    report.outcome = judgeCommand(result);
    report.ms = ms;
    report.expectation = step.expectation;
    report.met = meets(step.expectation, report.outcome.verdict, report.outcome.code);
    report.round = round;
    report.line = step.line;
    summary_.addCommand(step.bytes, report.outcome.verdict, report.met, ms);
    output_.command(report);
    if (!report.met) {
        allMet_ = false;
        if (onUnmet_) {
            onUnmet_(report);
        }
    }
    return report.outcome.verdict;
}

void Runner::readUnsolicited(SteadyClock::time_point until, std::chrono::milliseconds quiet) {
    until += quiet;
    // A printer that never stops sending must not hold the run for ever: once
    // the time is up (or a stop is asked), a few more frames that wait are
    // read, the rest is left to the next command's discard.
    constexpr int kFramesPastTime = 8;
    int pastTime = 0;
    int framesRead = 0;
    for (;;) {
        // After a stop request a frame already arriving is still read and
        // answered; nothing more is waited for.
        const bool stopping = stopAsked_();
        const auto now = SteadyClock::now();
        if ((stopping || now >= until) && ++pastTime > kFramesPastTime) {
            return;
        }
        const auto left =
            stopping || now >= until
                ? 0ms
                : std::min<std::chrono::milliseconds>(
                      kStopCheck, std::chrono::ceil<std::chrono::milliseconds>(until - now));
        if (!port_.waitForInput(left)) {
            if (stopping || SteadyClock::now() >= until) {
                return;
            }
            continue;
        }
        const auto start = SteadyClock::now();
        const ReplyRead reply = link_.ReadReply();
        const double ms = msSince(start);
        if (reply.kind == ReplyRead::Kind::Nothing) {
            continue;  // it came to nothing within the gap bound; nothing was answered
        }
        UnsolicitedReport report;
        report.outcome = judgeUnsolicited(reply);
        report.ms = ms;
        summary_.addUnsolicited();
        output_.unsolicited(report);
        if (++framesRead <= kFramesPastTime) {
            until = std::max(until, SteadyClock::now() + quiet);
        }
    }
}

}  // namespace comdireta::send
