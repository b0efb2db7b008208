// The session report: one HTML file that any browser opens from disk with no
// network. Nothing outside the file is fetched: the styles, the drawings
// (inline SVG) and a little script are inline, and the page reads without
// the script. Top first: the verdict, where and when, the timing per
// command, a timeline drawn to scale, and the table of exchanges, faulty
// ones first, each opening to its bytes both ways.
//
// Large sessions stay light: the page holds the faulty exchanges and the
// first ones as rows, and the whole session per stretch of time (the
// timeline's buckets); every exchange is in the file as data, from which the
// script builds a bucket's rows only when it is opened.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "session.h"

namespace comdireta::report {

// What the traces do not say of the run, as the program that makes the
// report knows it; empty: not shown.
struct ReportContext {
    std::string madeBy;   // "comdireta-trace 0.1.0"
    std::string version;  // of the program that drove the line, when known
    std::string device;
    std::string settings;  // "9600 8N2"
    std::string host;
    std::string scriptName;
    std::string scriptSha256;
    std::string ending;  // how the run ended, as the program says it; empty: not known
};

struct ReportLimits {
    std::size_t faultyRows = 500;  // faulty exchanges as rows, at most
    std::size_t firstRows = 200;   // then the first exchanges, in order
    std::size_t buckets = 60;      // of the timeline's overview, at most
    std::size_t laneMarks = 40;    // exchanges drawn in a bucket's lane, at most
};

std::string htmlReport(const Session& session, const ReportContext& context,
                       const ReportLimits& limits = {});

}  // namespace comdireta::report
