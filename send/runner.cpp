#include "runner.h"

namespace comdireta::send {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

Runner::Runner(PortOperations& port, Output& output, Summary& summary, const RunOptions& options,
               const StopRequest* stop, RunHooks hooks)
    : port_(port),
      output_(output),
      summary_(summary),
      options_(options),
      stop_(stop),
      hooks_(std::move(hooks)),
      link_(port_) {
    link_.bounds() = options_.bounds;
    link_.watchStop(stop_, [this](StopEvent event) {
        if (event == StopEvent::FinishingReply) {
            finishingReply_ = true;
            tell(StopMoment::FinishingReply);
        } else {
            tell(StopMoment::Stopping);
        }
    });
}

bool Runner::stopAsked() {
    if (stop_ == nullptr || !stop_->requested()) {
        return false;
    }
    tell(StopMoment::Stopping);
    return true;
}

void Runner::tell(StopMoment moment) {
    if (hooks_.onStop) {
        hooks_.onStop(moment);
    }
}

void Runner::replyOver() {
    if (finishingReply_) {
        finishingReply_ = false;
        tell(StopMoment::ReplyFinished);
    }
}

bool Runner::run(const std::vector<Step>& steps) {
    port_.OpenPort();
    bool goOn = true;
    for (int round = 1; goOn && round <= options_.repeat; ++round) {
        for (const Step& step : steps) {
            if (stopAsked()) {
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
            if (verdict == Verdict::BadReply || verdict == Verdict::Status) {
                readUnsolicited(SteadyClock::now(), options_.bounds.replyGap);
            }
            if (!allMet_ && !options_.keepGoing) {
                goOn = false;
                break;
            }
        }
    }
    stopped_ = stopped_ || stopAsked();
    readUnsolicited(SteadyClock::now());
    return allMet_;
}

Verdict Runner::runCommand(const Step& step, int round) {
    const auto start = SteadyClock::now();
    ExchangeResult result;
    try {
        result = link_.SendCommand(step.bytes);
        result.rethrowFailure();
    } catch (const PortError&) {
        replyOver();
        // The command went out, or was about to: it counts, with what became
        // of it, before the port's error ends the run.
        report(step, round, judge(ExchangeEnd::PortFailed, {}), msSince(start));
        throw;
    }
    replyOver();
    return report(step, round, judgeCommand(result), msSince(start));
}

Verdict Runner::report(const Step& step, int round, const Outcome& outcome, double ms) {
    CommandReport report;
    report.command = step.bytes;
    report.outcome = outcome;
    report.ms = ms;
    report.expectation = step.expectation;
    report.met = meets(step.expectation, outcome.verdict, outcome.code);
    report.round = round;
    report.line = step.line;
    summary_.addCommand(step.bytes, outcome.verdict, report.met, ms);
    output_.command(report);
    if (!report.met) {
        allMet_ = false;
        const bool ownMessage =
            outcome.verdict == Verdict::PortLost || outcome.verdict == Verdict::Interrupted;
        if (hooks_.onUnmet && !ownMessage) {
            hooks_.onUnmet(report);
        }
    }
    return outcome.verdict;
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
        // answered; nothing more is waited for. The port's wait ends at the
        // request, so a long pause ends with it.
        const bool stopping = stopAsked();
        const auto now = SteadyClock::now();
        if ((stopping || now >= until) && ++pastTime > kFramesPastTime) {
            return;
        }
        const auto left = stopping || now >= until
                              ? 0ms
                              : std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (!port_.waitForInput(left)) {
            if (stopping || SteadyClock::now() >= until) {
                return;
            }
            continue;
        }
        const auto start = SteadyClock::now();
        const ReplyRead reply = link_.ReadReply();
        replyOver();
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
