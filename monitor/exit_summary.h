// What the monitor says when it ends: exchanges by result, NAKs and checksum
// failures each way, and the printer's working time. Four records of kind
// "summary", each a line for a person (its note) and fields for a program:
//
//   monitor summary (3 exchanges: +0000 2, nak 1)
//   monitor summary (NAKs: printer>app 1, app>printer 0)
//   monitor summary (checksum failures: app>printer 0, printer>app 0)
//   monitor summary (working time: min 50.1 ms, median 50.2 ms, p95 50.9 ms, max 51.0 ms)
#pragma once

#include <vector>

#include "exchange_tracker.h"
#include "trace_record.h"

namespace comdireta::monitor {

using trace::TrackerStats;

std::vector<trace::TraceRecord> exitSummary(const TrackerStats& stats,
                                            const trace::Parties& parties);

}  // namespace comdireta::monitor
