/*
 * Builds log records and turns each into one line of text. The builders fill only the fields their
 * kind has, and the formatter goes by what is present: an unset optional or an empty note leaves
 * its part out of the line. No state is kept between calls.
 */
#include "log_entry.h"

#include <ctime>

#include "escape.h"
#include "frame.h"

namespace comdireta::sim {

// The direction keeps its default, Sim, which makes the line read "sim note TEXT".
LogEntry noteEntry(std::string text) {
    LogEntry entry;
    entry.kind = "note";
    entry.note = std::move(text);
    return entry;
}

LogEntry frameEntry(Direction direction, std::string_view frame, std::string note) {
    LogEntry entry;
    entry.direction = direction;
    entry.kind = "frame";
    entry.bytes = std::string(frame);
    // A bad checksum is recorded as a verdict and the frame is still logged.
    entry.checksumOk = checksumMatches(frame);
    entry.note = std::move(note);
    return entry;
}

LogEntry byteEntry(Direction direction, std::string kind, std::optional<std::string> bytes,
                   std::string note) {
    LogEntry entry;
    entry.direction = direction;
    entry.kind = std::move(kind);
    entry.bytes = std::move(bytes);
    entry.note = std::move(note);
    return entry;
}

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto seconds = time_point_cast<std::chrono::seconds>(when);
    // What is left after the whole seconds: 12:34:56.000042 gives 42, which the zero padding below
    // writes as .000042.
    const auto micros = duration_cast<microseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(micros));
    return text;
}

std::string formatLogLine(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    std::string line = formatTimestamp(when);
    switch (entry.direction) {
        case Direction::ToolToSim:
            line += " tool>sim ";
            break;
        case Direction::SimToTool:
            line += " sim>tool ";
            break;
        case Direction::Sim:
            line += " sim ";
            break;
    }
    line += entry.kind;
    // A remark ends here, bare of quotes and parentheses; bytes or a verdict set on it would not
    // be written.
    if (entry.kind == "note") {
        return line + ' ' + entry.note;
    }
    if (entry.bytes) {
        line += " \"" + escapeBytes(*entry.bytes) + '"';
    }
    // Asks whether there is a verdict, not whether it is good: false still writes "checksum bad".
    if (entry.checksumOk) {
        line += *entry.checksumOk ? " checksum ok" : " checksum bad";
    }
    if (!entry.note.empty()) {
        line += " (" + entry.note + ')';
    }
    return line;
}

}  // namespace comdireta::sim
