/*
 * Renders a run's records as tab-separated text or as JSON Lines, behind one interface. Both forms
 * build a record whole as a string and hand it to the same line writer, which flushes it. They
 * keep no state but the stream, so counts and times come from the Summary passed in at the end.
 * Printer bytes are escaped before they enter a record.
 */
#include "output.h"

#include <cmath>

#include "escape.h"
#include "record_fields.h"

namespace comdireta::send {

namespace {

std::string quoted(const std::string& bytes) {
    return '"' + escapeBytes(bytes) + '"';
}

// 71.204 with one place gives "71.2".
std::string decimal(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

// Microseconds are as fine as the clock's reading is worth.
double roundedMs(double ms) {
    // To three decimals: 71.20449 becomes 71204.49, rounds to 71204 and comes back as 71.204.
    return std::round(ms * 1000) / 1000;
}

// The line must hold no raw zero byte, since fputs would stop there; escaping sees to that for
// commands and replies.
void writeLine(std::FILE* out, const std::string& line) {
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

class TextOutput : public Output {
public:
    explicit TextOutput(std::FILE* out) : out_(out) {}

    void command(const CommandReport& r) override {
        writeLine(out_, fields(r.outcome, quoted(r.command), r.ms));
    }

    void unsolicited(const UnsolicitedReport& r) override {
        // The dash has no quotes, which tells it from a command whose text is a dash: that one is
        // printed as "-" with them.
        writeLine(out_, fields(r.outcome, "-", r.ms));
    }

    void summary(const Summary& s, const RunEnd& end) override {
        std::string line = "summary\tsent=" + std::to_string(s.sent()) +
                           "\tmet=" + std::to_string(s.met()) +
                           "\tunmet=" + std::to_string(s.unmet());
        // Verdicts that never occurred are printed as 0 too, so the summary has the same fields
        // after every run.
        for (const Verdict v : kAllVerdicts) {
            line += '\t' + std::string(verdictName(v)) + '=' + std::to_string(s.count(v));
        }
        line += "\tunsolicited=" + std::to_string(s.unsolicited());
        line += "\texit=" + std::to_string(end.exitStatus);
        writeLine(out_, line);
        for (const CommandTimes& t : s.times()) {
            writeLine(out_, "time\t" + quoted(t.command) + "\tcount=" + std::to_string(t.count) +
                                "\tmin=" + decimal(t.minMs, 1) + "\tmedian=" +
                                decimal(t.medianMs, 1) + "\tmax=" + decimal(t.maxMs, 1));
        }
    }

private:
    // Shared by both kinds of record so that their columns agree. An empty code or reply becomes a
    // dash, never an empty field, so a reader can split at the tabs and count on five parts.
    static std::string fields(const Outcome& o, const std::string& command, double ms) {
        return std::string(verdictName(o.verdict)) + '\t' + command + '\t' +
               (o.code.empty() ? "-" : escapeBytes(o.code)) + '\t' + decimal(ms, 1) + '\t' +
               (o.reply.empty() ? "-" : quoted(o.reply));
    }

    // Borrowed: it is neither opened nor closed here, and must stay open as long as the object is
    // used.
    std::FILE* out_;
};

class JsonOutput : public Output {
public:
    explicit JsonOutput(std::FILE* out) : out_(out) {}

    void command(const CommandReport& r) override {
        trace::Fields j = record("command", r.outcome, r.ms);
        // Fills the null that record() put in, so the key keeps its place before the code; the
        // four below are new and follow the reply.
        j["command"] = escapeBytes(r.command);
        j["expected"] = expectationName(r.expectation);
        j["met"] = r.met;
        j["round"] = r.round;
        j["line"] = r.line;
        writeLine(out_, j.json());
    }

    void unsolicited(const UnsolicitedReport& r) override {
        // The command stays null, as no command led to this frame.
        writeLine(out_, record("unsolicited", r.outcome, r.ms).json());
    }

    void summary(const Summary& s, const RunEnd& end) override {
        trace::Fields j;
        j["type"] = "summary";
        j["sent"] = s.sent();
        j["met"] = s.met();
        j["unmet"] = s.unmet();
        trace::Fields verdicts;
        for (const Verdict v : kAllVerdicts) {
            verdicts[verdictName(v)] = s.count(v);
        }
        j["verdicts"] = verdicts;
        j["unsolicited"] = s.unsolicited();
        j["interrupted"] = end.interrupted;
        // Both branches are wrapped because the conditional operator needs one type, and nullptr
        // and a string share none.
        j["port_error"] =
            end.portError.empty() ? trace::FieldValue(nullptr) : trace::FieldValue(end.portError);
        j["exit"] = end.exitStatus;
        trace::FieldValue::List times;
        for (const CommandTimes& t : s.times()) {
            // Times are rounded to microseconds here, where the text form prints one decimal.
            times.push_back(trace::Fields{{"command", escapeBytes(t.command)},
                                          {"count", t.count},
                                          {"min_ms", roundedMs(t.minMs)},
                                          {"median_ms", roundedMs(t.medianMs)},
                                          {"max_ms", roundedMs(t.maxMs)}});
        }
        j["times"] = times;
        writeLine(out_, j.json());
    }

private:
    // Every key in the same place on every line, so the records line up.
    static trace::Fields record(const char* type, const Outcome& o, double ms) {
        trace::Fields j;
        j["type"] = type;
        j["verdict"] = verdictName(o.verdict);
        // Only holds the place; command() overwrites it.
        j["command"] = nullptr;
        j["code"] =
            o.code.empty() ? trace::FieldValue(nullptr) : trace::FieldValue(escapeBytes(o.code));
        j["ms"] = roundedMs(ms);
        // Null, not an empty string, when nothing came. The backslashes of the escaped bytes are
        // escaped once more by the JSON itself.
        j["reply"] =
            o.reply.empty() ? trace::FieldValue(nullptr) : trace::FieldValue(escapeBytes(o.reply));
        return j;
    }

    std::FILE* out_;
};

}  // namespace

// The caller owns the object but still has to keep the stream open for it.
std::unique_ptr<Output> makeTextOutput(std::FILE* out) {
    return std::make_unique<TextOutput>(out);
}

std::unique_ptr<Output> makeJsonOutput(std::FILE* out) {
    return std::make_unique<JsonOutput>(out);
}

}  // namespace comdireta::send
