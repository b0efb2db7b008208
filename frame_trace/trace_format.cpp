/*
 * Writes a trace record as one line of text or JSON and parses such lines back. formatLine picks
 * the writer; both writers take the local time from localParts and the names of the two ends from
 * the parties. parseLine picks the reader by the first character: the text reader eats the line
 * from the left, part by part, while the JSON reader looks its keys up. Both reject the whole line
 * rather than return half a record when a time, direction or byte string does not parse. The
 * remaining functions convert between moments and times of day, which are counted in microseconds
 * from local midnight.
 */
#include "trace_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "escape.h"

namespace comdireta::trace {

namespace {

using namespace std::chrono;

constexpr microseconds kDay = hours(24);

// Splits a moment into local calendar fields and, through micros, the part of a second that
// std::tm cannot hold. Anything finer than a microsecond is cut off.
std::tm localParts(system_clock::time_point when, microseconds& micros) {
    const auto seconds = time_point_cast<std::chrono::seconds>(when);
    micros = duration_cast<microseconds>(when - seconds);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

std::string textLine(system_clock::time_point when, const TraceRecord& record,
                     const Parties& parties) {
    std::string line =
        formatTimeOfDay(when) + ' ' + parties.directionName(record.direction) + ' ' + record.kind;
    // A note runs bare to the end of the line, without parentheses, and parseText takes it back
    // the same way. Bytes and a verdict are not written for this kind.
    if (record.kind == "note") {
        return line + ' ' + cleanNote(record.note);
    }
    if (record.bytes) {
        line += " \"" + escapeBytes(*record.bytes) + '"';
    }
    if (record.checksumOk) {
        line += *record.checksumOk ? " checksum ok" : " checksum bad";
    }
    if (!record.note.empty()) {
        line += " (" + cleanNote(record.note) + ')';
    }
    return line;
}

std::string jsonLine(system_clock::time_point when, const TraceRecord& record,
                     const Parties& parties) {
    nlohmann::ordered_json j;
    j["time"] = formatIsoTime(when);
    j["direction"] = parties.directionName(record.direction);
    j["kind"] = record.kind;
    // Here and below, nullptr becomes a JSON null, so the key is present even when the record has
    // no value for it.
    j["bytes"] = record.bytes ? nlohmann::ordered_json(escapeBytes(*record.bytes)) : nullptr;
    j["hex"] = record.bytes ? nlohmann::ordered_json(hexBytes(*record.bytes)) : nullptr;
    j["checksum"] =
        record.checksumOk ? nlohmann::ordered_json(*record.checksumOk ? "ok" : "bad") : nullptr;
    j["note"] = cleanNote(record.note);
    if (!record.fields.empty()) {
        // The fields are already JSON text; parsing them first nests them as an object, where
        // assigning the text would write one quoted string.
        j["fields"] = nlohmann::ordered_json::parse(record.fields, nullptr, false);
    }
    // Replace, not throw: a field may quote bytes from the line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// No writer puts a control byte into a line: the bytes and the notes are
// escaped, the rest is the writer's own words. One read from elsewhere is no
// record of ours, and taken as one it would not read back the same.
bool hasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass for one below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Each step cuts what it has read off the front of the line, so the order of the steps is the
// order of the written form, and whatever is left at the end must be the note.
std::optional<ParsedLine> parseText(std::string_view line, const Parties& parties) {
    if (hasControlByte(line)) {
        return std::nullopt;
    }
    // Takes the text up to the next space and drops that space. Without a space it takes the rest
    // and leaves the line empty; two spaces in a row give an empty word.
    auto word = [&line]() {
        const auto space = line.find(' ');
        const std::string_view w = line.substr(0, space);
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        return w;
    };
    ParsedLine parsed;
    const std::string_view time = word();
    const auto tod = parseTimeOfDay(time);
    const auto direction = parties.direction(word());
    // parseTimeOfDay ignores what follows the 15 characters it needs, so the exact length is
    // checked here.
    if (!tod || time.size() != 15 || !direction) {
        return std::nullopt;
    }
    parsed.timeOfDay = *tod;
    TraceRecord& r = parsed.record;
    r.direction = *direction;
    r.kind = std::string(word());
    if (r.kind.empty()) {
        return std::nullopt;
    }
    if (r.kind == "note") {
        r.note = std::string(line);
        return parsed;
    }
    if (line.starts_with('"')) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. In "a\"b" the index goes 1, 2, 4, 5 and stops at the last quote. A backslash at
        // the very end can carry it past the line, which the >= below catches.
        std::size_t end = 1;
        while (end < line.size() && line[end] != '"') {
            end += line[end] == '\\' ? 2 : 1;
        }
        if (end >= line.size()) {
            return std::nullopt;
        }
        r.bytes = unescapeBytes(line.substr(1, end - 1));
        if (!r.bytes) {
            return std::nullopt;
        }
        line.remove_prefix(end + 1);
        if (line.starts_with(' ')) {
            line.remove_prefix(1);
        }
    }
    for (const auto& [text, ok] :
         {std::pair{"checksum ok", true}, std::pair{"checksum bad", false}}) {
        // The space after the verdict goes too, so that a note's opening parenthesis comes first
        // in what is left.
        if (line.starts_with(text)) {
            r.checksumOk = ok;
            line.remove_prefix(std::string_view(text).size());
            if (line.starts_with(' ')) {
                line.remove_prefix(1);
            }
        }
    }
    // Only the outermost characters are looked at, so a note may hold parentheses itself: (a (b))
    // gives a (b).
    if (line.size() >= 2 && line.starts_with('(') && line.ends_with(')')) {
        r.note = std::string(line.substr(1, line.size() - 2));
    } else if (!line.empty()) {
        // Leftover text that is no note in parentheses means the line is not of this form.
        return std::nullopt;
    }
    return parsed;
}

// A record's fields go a few levels deep. Writing a value out recurses once
// a level, so fields nested without end would exhaust the stack: a line
// nested deeper than this is not a record.
constexpr int kMaxJsonDepth = 32;

// A missing required key or a value of the wrong type makes at() or get() throw, and the catch at
// the end turns that into no record.
std::optional<ParsedLine> parseJson(std::string_view line, const Parties& parties) {
    bool tooDeep = false;
    // With exceptions off, broken text comes back as a discarded value, which is_object() refuses.
    // Once the depth is passed the callback turns down everything after it, so no deeper values
    // are kept; the flag tells the caller, since discarding a part need not make the whole
    // invalid.
    const auto j = nlohmann::ordered_json::parse(
        line,
        [&tooDeep](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
            tooDeep = tooDeep || depth > kMaxJsonDepth;
            return !tooDeep;
        },
        false);
    if (tooDeep || !j.is_object()) {
        return std::nullopt;
    }
    try {
        ParsedLine parsed;
        const std::string time = j.at("time").get<std::string>();
        // The date and its T take 11 characters. The length is tested first because substr past
        // the end throws std::out_of_range, which the catch below does not handle.
        const auto tod =
            time.size() > 11 ? parseTimeOfDay(std::string_view(time).substr(11)) : std::nullopt;
        const auto direction = parties.direction(j.at("direction").get<std::string>());
        if (!tod || !direction) {
            return std::nullopt;
        }
        parsed.timeOfDay = *tod;
        // A date or offset that does not parse leaves this empty without rejecting the line; the
        // record then has only its time of day.
        parsed.moment = parseIsoMoment(time);
        TraceRecord& r = parsed.record;
        r.direction = *direction;
        r.kind = j.at("kind").get<std::string>();
        if (hasControlByte(time) || hasControlByte(r.kind)) {
            return std::nullopt;
        }
        // The escaped form is the record's; "hex" says the same for a reader
        // that has no unescaping, and stands in when a writer gave only it.
        if (const auto b = j.find("bytes"); b != j.end() && !b->is_null()) {
            r.bytes = unescapeBytes(b->get<std::string>());
            if (!r.bytes) {
                return std::nullopt;
            }
        } else if (const auto h = j.find("hex"); h != j.end() && !h->is_null()) {
            r.bytes = parseHexBytes(h->get<std::string>());
            if (!r.bytes) {
                return std::nullopt;
            }
        }
        if (const auto c = j.find("checksum"); c != j.end() && !c->is_null()) {
            // Any string but "ok" counts as a bad checksum; a value that is no string throws and
            // loses the line.
            r.checksumOk = c->get<std::string>() == "ok";
        }
        // A note of another type is passed over, and the record keeps an empty one.
        if (const auto n = j.find("note"); n != j.end() && n->is_string()) {
            r.note = n->get<std::string>();
            if (hasControlByte(r.note)) {
                return std::nullopt;
            }
        }
        if (const auto f = j.find("fields"); f != j.end() && f->is_object()) {
            // Kept as compact text, the form jsonLine parses again; ordered_json preserves the
            // order of the keys.
            r.fields = f->dump();
        }
        return parsed;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string formatTimeOfDay(system_clock::time_point when) {
    microseconds micros{};
    const std::tm local = localParts(when, micros);
    char text[32];
    // The zeros matter: 42 microseconds must read .000042, and parseTimeOfDay relies on fixed
    // positions.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(micros.count()));
    return text;
}

std::string formatIsoTime(system_clock::time_point when) {
    microseconds micros{};
    std::tm local = localParts(when, micros);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The offset from the broken-down time, which works where tm_gmtoff does not.
    const std::time_t t = system_clock::to_time_t(time_point_cast<seconds>(when));
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    // mktime reads both sets of fields as local time, so their difference is the offset, provided
    // both use the same summer time flag. At +02:00 in summer, 14:00 local and 12:00 UTC give 7200
    // s; with gmtime's flag of 0, the 12:00 would be taken as winter time and the result would be
    // an hour short.
    utc.tm_isdst = local.tm_isdst;
    const long offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
    char text[64];
    // The sign is written apart from the digits, which come from the absolute value: -12600 s
    // gives -03:30.
    std::snprintf(text, sizeof text, "%s.%06ld%c%02ld:%02ld", date,
                  static_cast<long>(micros.count()), offset < 0 ? '-' : '+',
                  std::labs(offset) / 3600, std::labs(offset) % 3600 / 60);
    return text;
}

std::string formatLine(TraceFormat format, system_clock::time_point when, const TraceRecord& record,
                       const Parties& parties) {
    return format == TraceFormat::Json ? jsonLine(when, record, parties)
                                       : textLine(when, record, parties);
}

std::string cleanNote(std::string_view text) {
    return escapeBytes(text, /*keepQuotes=*/true);
}

std::optional<ParsedLine> parseLine(std::string_view line, const Parties& parties) {
    // No writer leaves a raw CR in a line, yet a file that passed through a
    // Windows text stream twice ends its lines in CR CR LF.
    while (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line.starts_with('{') ? parseJson(line, parties) : parseText(line, parties);
}

// Works on fixed positions and ignores anything after the 15th character, which lets parseJson
// pass a time with its UTC offset still attached. "12:34:56.685636" splits into 12, 34, 56 and
// 685636, or 45296685636 microseconds in all.
std::optional<microseconds> parseTimeOfDay(std::string_view text) {
    if (text.size() < 15 || text[2] != ':' || text[5] != ':' || text[8] != '.') {
        return std::nullopt;
    }
    long parts[4] = {};
    const std::pair<std::size_t, std::size_t> fields[4] = {{0, 2}, {3, 2}, {6, 2}, {9, 6}};
    for (int i = 0; i < 4; ++i) {
        for (std::size_t k = 0; k < fields[i].second; ++k) {
            const char c = text[fields[i].first + k];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    // Second 60 is let through, as a leap second is written.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 60) {
        return std::nullopt;
    }
    return hours(parts[0]) + minutes(parts[1]) + seconds(parts[2]) + microseconds(parts[3]);
}

std::optional<system_clock::time_point> parseIsoMoment(std::string_view text) {
    // YYYY-MM-DDT, the time of day, then +HH:MM or -HH:MM.
    if (text.size() != 32 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        (text[26] != '+' && text[26] != '-') || text[29] != ':') {
        return std::nullopt;
    }
    // Reads exactly that many digits and refuses signs and spaces. It does no bounds check of its
    // own: the length of 32 tested above covers every position asked for.
    const auto number = [&text](std::size_t at, std::size_t digits) -> std::optional<int> {
        int value = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const char c = text[at + k];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    const auto tod = parseTimeOfDay(text.substr(11, 15));
    const auto offsetHours = number(27, 2);
    const auto offsetMinutes = number(30, 2);
    if (!year || !month || !day || !tod || !offsetHours || !offsetMinutes) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The clock holds nanoseconds since 1970 in 64 bits: some 292 years.
    if (!date.ok() || *year < 1970 || *year > 2200 || *offsetHours > 23 || *offsetMinutes > 59) {
        return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, so a plus is subtracted: 12:34:56+01:00 is
    // 11:34:56 UTC, and 12:34:56-01:00 is 13:34:56.
    const auto offset = hours(*offsetHours) + minutes(*offsetMinutes);
    const auto local = std::chrono::sys_days(date).time_since_epoch() + *tod;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        text[26] == '+' ? local - offset : local + offset));
}

microseconds timeOfDay(system_clock::time_point when) {
    microseconds micros{};
    const std::tm local = localParts(when, micros);
    // Built from the clock's fields, not from the time elapsed since midnight, so it matches the
    // written time even on a day when summer time begins or ends.
    return hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec) + micros;
}

// Takes the shorter way round the day. From 23:59:59 to 00:00:01 the plain difference is -86398 s,
// below minus half a day, so a day is added and 2 s remain; the other way round gives -2 s. A gap
// of exactly 12 hours keeps its sign.
microseconds dayDifference(microseconds later, microseconds earlier) {
    auto d = later - earlier;
    if (d < -kDay / 2) {
        d += kDay;
    } else if (d > kDay / 2) {
        d -= kDay;
    }
    return d;
}

}  // namespace comdireta::trace
