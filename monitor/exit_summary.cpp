/*
 * Puts the tracker's totals into words and fields, so that each record can be read by a person or
 * a program without the other half. exitSummary() only reads the statistics and returns the
 * records in a fixed order; writing them out is left to the caller.
 */
#include "exit_summary.h"

#include "record_fields.h"
#include "statistics.h"

namespace comdireta::monitor {

namespace {

trace::TraceRecord summary(std::string note, const trace::Fields& fields) {
    trace::TraceRecord record;
    record.kind = "summary";
    record.note = std::move(note);
    record.fields = fields.json();
    return record;
}

// Microseconds with a fraction, as the mean of two times may have.
using Micros = std::chrono::duration<double, std::micro>;

// Takes fractional microseconds so that a median between two times survives: 50100.5 us gives
// 50.1005 ms.
double ms(Micros d) {
    return d.count() / 1000.0;
}

}  // namespace

std::vector<trace::TraceRecord> exitSummary(const TrackerStats& stats,
                                            const trace::Parties& parties) {
    const std::string toPrinter = parties.directionName(trace::Direction::ToPrinter);
    const std::string toApp = parties.directionName(trace::Direction::ToHost);
    std::vector<trace::TraceRecord> out;

    std::string results;
    trace::Fields byResult;
    // The first result is led in by a colon and the rest by commas, so with no results the note is
    // just "0 exchanges".
    for (const auto& [result, count] : stats.byResult) {
        results += (results.empty() ? ": " : ", ") + result + ' ' + std::to_string(count);
        byResult[result] = count;
    }
    out.push_back(summary(std::to_string(stats.exchanges) +
                              (stats.exchanges == 1 ? " exchange" : " exchanges") + results,
                          {{"exchanges", stats.exchanges}, {"by_result", byResult}}));
    // Named by the way a NAK travels, not by what it refuses: one from the printer goes towards
    // the app.
    out.push_back(
        summary("NAKs: " + toApp + ' ' + std::to_string(stats.naksFromPrinter) + ", " + toPrinter +
                    ' ' + std::to_string(stats.naksFromApp),
                {{"naks_to_app", stats.naksFromPrinter}, {"naks_to_printer", stats.naksFromApp}}));
    out.push_back(
        summary("checksum failures: " + toPrinter + ' ' + std::to_string(stats.badToPrinter) +
                    ", " + toApp + ' ' + std::to_string(stats.badToApp),
                {{"bad_to_printer", stats.badToPrinter}, {"bad_to_app", stats.badToApp}}));
    const auto& t = stats.workTimes;
    // Without times there is nothing to take a minimum or median of, so the record keeps its place
    // with a count of 0 and no work fields.
    if (t.empty()) {
        out.push_back(summary("working time: no replies", {{"replies", 0}}));
    } else {
        const auto min = percentile(t, 0);
        const auto middle = median(t);
        const auto p95 = percentile(t, 0.95);
        const auto max = percentile(t, 1);
        char text[160];
        std::snprintf(text, sizeof text,
                      "working time: min %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms",
                      ms(min), ms(middle), ms(p95), ms(max));
        // The fields keep the full value where the note rounds to three decimals. The count covers
        // first replies to commands; resent replies and unsolicited frames add no working time.
        out.push_back(summary(text, {{"replies", t.size()},
                                     {"work_min_ms", ms(min)},
                                     {"work_median_ms", ms(middle)},
                                     {"work_p95_ms", ms(p95)},
                                     {"work_max_ms", ms(max)}}));
    }
    return out;
}

}  // namespace comdireta::monitor
