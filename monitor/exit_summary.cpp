#include "exit_summary.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace comdireta::monitor {

namespace {

using Json = nlohmann::ordered_json;

trace::TraceRecord summary(std::string note, Json fields) {
    trace::TraceRecord record;
    record.kind = "summary";
    record.note = std::move(note);
    record.fields = fields.dump();
    return record;
}

double ms(Micros d) {
    return d.count() / 1000.0;
}

}  // namespace

std::chrono::microseconds percentile(std::vector<std::chrono::microseconds> times, double q) {
    if (times.empty()) {
        return {};
    }
    std::sort(times.begin(), times.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(times.size())));
    return times[std::clamp<std::size_t>(rank, 1, times.size()) - 1];
}

Micros median(std::vector<std::chrono::microseconds> times) {
    if (times.empty()) {
        return {};
    }
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? Micros(times[n / 2]) : (Micros(times[n / 2 - 1]) + times[n / 2]) / 2;
}

std::vector<trace::TraceRecord> exitSummary(const TrackerStats& stats,
                                            const trace::Parties& parties) {
    const std::string toPrinter = parties.directionName(trace::Direction::ToPrinter);
    const std::string toApp = parties.directionName(trace::Direction::ToHost);
    std::vector<trace::TraceRecord> out;

    std::string results;
    Json byResult = Json::object();
    for (const auto& [result, count] : stats.byResult) {
        results += (results.empty() ? ": " : ", ") + result + ' ' + std::to_string(count);
        byResult[result] = count;
    }
    out.push_back(summary(std::to_string(stats.exchanges) +
                              (stats.exchanges == 1 ? " exchange" : " exchanges") + results,
                          {{"exchanges", stats.exchanges}, {"by_result", byResult}}));
    out.push_back(
        summary("NAKs: " + toApp + ' ' + std::to_string(stats.naksFromPrinter) + ", " + toPrinter +
                    ' ' + std::to_string(stats.naksFromApp),
                {{"naks_to_app", stats.naksFromPrinter}, {"naks_to_printer", stats.naksFromApp}}));
    out.push_back(
        summary("checksum failures: " + toPrinter + ' ' + std::to_string(stats.badToPrinter) +
                    ", " + toApp + ' ' + std::to_string(stats.badToApp),
                {{"bad_to_printer", stats.badToPrinter}, {"bad_to_app", stats.badToApp}}));
    const auto& t = stats.workTimes;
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
        out.push_back(summary(text, {{"replies", t.size()},
                                     {"work_min_ms", ms(min)},
                                     {"work_median_ms", ms(middle)},
                                     {"work_p95_ms", ms(p95)},
                                     {"work_max_ms", ms(max)}}));
    }
    return out;
}

}  // namespace comdireta::monitor
