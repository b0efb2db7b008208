/*
 * Stores each command's expectation and verdict as text in the order reported, while the wrapped
 * output gets the original report unchanged.
 */
#include "run_report.h"

#include "verdict.h"

namespace comdireta::send {

void RunReport::command(const CommandReport& report) {
    commands_.emplace_back(report.command,
                           report::Expectation{expectationName(report.expectation),
                                               verdictName(report.outcome.verdict), report.met});
    inner_.command(report);
}

std::string RunReport::page(const std::vector<trace::TimedRecord>& records,
                            const report::ReportContext& context) const {
    // The session is built anew from the records at each call, so the kept commands are attached
    // to a fresh one.
    report::Session session = report::sessionOfRecords("comdireta-send", "the run", records);
    report::attachExpectations(session, commands_);
    return report::htmlReport(session, context);
}

}  // namespace comdireta::send
