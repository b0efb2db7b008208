/*
 * Groups a session's command exchanges by text and reduces each group's times to summary figures
 * and a histogram of working times. timingByCommand collects the values in one pass, then hands
 * each series to figuresOf and histogramOf.
 */
#include "timing.h"

#include <algorithm>
#include <map>

#include "statistics.h"

namespace comdireta::report {

std::optional<Figures> figuresOf(const std::vector<double>& values) {
    // Must come first: min_element on an empty list returns end(), which may not be dereferenced.
    if (values.empty()) {
        return std::nullopt;
    }
    Figures f;
    f.count = values.size();
    f.min = *std::min_element(values.begin(), values.end());
    f.max = worst(values);
    f.median = median(values);
    f.p95 = percentile(values, 0.95);
    return f;
}

Histogram histogramOf(const std::vector<double>& values, std::size_t bins) {
    Histogram h;
    if (values.empty() || bins == 0) {
        return h;
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    h.low = *lo;
    h.width = (*hi - *lo) / static_cast<double>(bins);
    // When all values are equal the width is 0, so a single bin takes them and the division below
    // is skipped.
    h.bins.assign(h.width > 0 ? bins : 1, 0);
    for (const double v : values) {
        std::size_t k = h.width > 0 ? static_cast<std::size_t>((v - h.low) / h.width) : 0;
        // The largest value lands one past the end: from 10 to 34 in 12 bins the width is 2, and
        // 34 gives 12, which is put into bin 11.
        ++h.bins[std::min(k, h.bins.size() - 1)];
    }
    return h;
}

std::vector<CommandTiming> timingByCommand(const Session& session, std::size_t bins) {
    struct Series {
        std::size_t exchanges = 0;
        std::vector<double> ack, work, whole;
    };
    // The map sorts by text, so first appearances are remembered here.
    std::vector<std::string> order;
    std::map<std::string, Series> series;
    for (const Exchange& e : session.exchanges) {
        if (e.unsolicited) {
            continue;
        }
        auto [it, added] = series.try_emplace(e.command);
        if (added) {
            order.push_back(e.command);
        }
        Series& s = it->second;
        ++s.exchanges;
        if (e.ackMs) {
            s.ack.push_back(*e.ackMs);
        }
        if (e.workMs) {
            s.work.push_back(*e.workMs);
        }
        s.whole.push_back(e.wholeMs);
    }
    std::vector<CommandTiming> timings;
    for (const std::string& command : order) {
        const Series& s = series[command];
        CommandTiming t;
        t.command = command;
        t.exchanges = s.exchanges;
        // Without any ACK time, the count of 0 marks the figures as empty.
        t.ack = figuresOf(s.ack).value_or(Figures{});
        t.work = figuresOf(s.work).value_or(Figures{});
        t.whole = figuresOf(s.whole).value_or(Figures{});
        t.workHistogram = histogramOf(s.work, bins);
        timings.push_back(std::move(t));
    }
    return timings;
}

}  // namespace comdireta::report
