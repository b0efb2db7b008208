/*
 * Reads a trace file line by line and gives each record a full moment. The first line that parses
 * under one of the known party sets fixes the writer, and later lines are parsed with that set
 * alone. A record that brings its whole moment is stored complete; the others are stored without
 * one, while their times of day and midnight counts go into a parallel list in the same order.
 * Only after the last line is the number of midnights known, so a second pass dates those records
 * backwards from the file's last day.
 */
#include "recorded_trace.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <fstream>

#include "trace_format.h"

namespace comdireta::trace {

namespace {

struct Writer {
    const char* name;
    const Parties* parties;
};

// Tried in this order until the writer is known: a line that fits several sets goes to the first.
const Writer kWriters[] = {
    {"comdireta-monitor", &kMonitorParties},
    {"comdireta-send", &kSenderParties},
    {"comdireta-sim", &kSimTraceParties},
};

// Local midnight of the day the file was last written.
std::chrono::system_clock::time_point lastDay(const std::string& path) {
    // When stat fails, the current day stands in for the day of the last write.
    struct stat st {};
    std::time_t when = std::time(nullptr);
    if (::stat(path.c_str(), &st) == 0) {
        when = st.st_mtime;
    }
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out whether summer time held at midnight; it may have changed between then
    // and the hour of the write.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

ReadResult readRecordedTrace(const std::string& path) {
    ReadResult result;
    // Binary mode leaves the CR of a CR LF ending in the line on Windows too; parseLine drops it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.problem = ReadProblem::CannotOpen;
        result.error = errno;
        return result;
    }
    RecordedTrace trace;
    const Writer* writer = nullptr;
    // Text lines: their times of day, and how many midnights lie before each.
    std::vector<std::pair<std::chrono::microseconds, int>> textTimes;
    int midnights = 0;
    std::optional<std::chrono::microseconds> previous;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines are passed over, so the number of a skipped line is its place
        // in the file.
        ++number;
        std::string_view text(line);
        // A UTF-8 byte order mark would hide the '{' or the first digit that the parsers look for.
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        if (text.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        std::optional<ParsedLine> parsed;
        if (writer != nullptr) {
            parsed = parseLine(text, *writer->parties);
        } else {
            for (const Writer& w : kWriters) {
                if ((parsed = parseLine(text, *w.parties))) {
                    writer = &w;
                    break;
                }
            }
        }
        if (!parsed) {
            // A program's own lines (its banner, say) are not records.
            trace.skipped.push_back({number, writer != nullptr
                                                 ? "not a record of " + std::string(writer->name)
                                                 : "not a trace record"});
            continue;
        }
        if (parsed->moment) {
            trace.json = true;
            trace.records.push_back({*parsed->moment, std::move(parsed->record)});
            continue;
        }
        // From 23:59:59 to 00:00:01 the time falls but dayDifference gives +2 s, so a midnight has
        // passed. From 12:00:05 to 12:00:04 it gives -1 s: the clock was merely set back, and the
        // day stays.
        if (previous && parsed->timeOfDay < *previous &&
            dayDifference(parsed->timeOfDay, *previous) > std::chrono::microseconds(0)) {
            ++midnights;
        }
        previous = parsed->timeOfDay;
        textTimes.emplace_back(parsed->timeOfDay, midnights);
        trace.records.push_back({{}, std::move(parsed->record)});
    }
    if (trace.records.empty() || writer == nullptr) {
        result.problem = ReadProblem::NoRecords;
        return result;
    }
    if (!textTimes.empty()) {
        const auto day = lastDay(path);
        const int last = textTimes.back().second;
        std::size_t k = 0;
        for (TimedRecord& r : trace.records) {
            if (r.at != std::chrono::system_clock::time_point{}) {
                continue;
            }
            const auto& [tod, before] = textTimes[k++];
            // With 2 midnights in the file, a record with none before it lies 2 days before the
            // last day, and one with 2 before it on the last day itself.
            r.at = day - std::chrono::hours(24) * (last - before) +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(tod);
        }
    }
    trace.parties = *writer->parties;
    trace.writer = writer->name;
    result.trace = std::move(trace);
    return result;
}

}  // namespace comdireta::trace
