/*
 * Writes a Session out as one HTML page with its style, script and data inline. htmlReport() makes
 * a Page, whose constructor first counts the commands and fixes the common scales: the session's
 * span, its division into stretches and the scale of the phase bars. make() then runs the sections
 * in page order, and they append to one string. The timeline and the JSON block both place
 * exchanges with bucketOf(), so a stretch holds the same ones in both. The free functions before
 * the class turn times, numbers and faults into text.
 */
#include "html_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "html_text.h"
#include "report_page.h"
#include "timing.h"

namespace comdireta::report {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// Goes through whole microseconds, so 1234567 us gives 1234.567. The result is negative when `to`
// lies before `from`.
double msBetween(WallTime from, WallTime to) {
    return static_cast<double>(duration_cast<microseconds>(to - from).count()) / 1000.0;
}

std::tm localOf(WallTime t) {
    // Floored first, because to_time_t may round or truncate: the second has to be the one that
    // millisOf() counts from, or 28.860 could come out as 29.860.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm local{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order. Both fill the caller's own tm, not
    // one shared by the process.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

int millisOf(WallTime t) {
    // The remainder takes the sign of the time, so one before 1970 needs a second added to match
    // the floored second of localOf(): -250000 us becomes 750000 and gives 750.
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count() % 1'000'000;
    return static_cast<int>((us < 0 ? us + 1'000'000 : us) / 1000);
}

// "06:18:28.860"
std::string clockText(WallTime t) {
    const std::tm local = localOf(t);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, millisOf(t));
    return text;
}

// "2026-12-18 06:18:28.860 +0000"
std::string dateText(WallTime t) {
    const std::tm local = localOf(t);
    char day[64];
    char zone[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    // The offset comes from the same tm as the day, so it is the one in force at t, summer time
    // included, not the one in force when the report is made.
    std::strftime(zone, sizeof zone, "%z", &local);
    return std::string(day) + ' ' + clockText(t) + ' ' + zone;
}

// Milliseconds since local midnight, for the script's clock texts.
double localMsOfDay(WallTime t) {
    // Adds the whole seconds, the milliseconds and the microseconds below them: 06:18:28.860250
    // gives 22708000 + 860 + 0.25 = 22708860.25.
    const std::tm local = localOf(t);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + millisOf(t) +
           static_cast<double>(duration_cast<microseconds>(t.time_since_epoch()).count() % 1000) /
               1000.0;
}

// The unit grows with the length and the finer part is cut off, not rounded, from a minute up:
// 75400 ms gives "1 min 15 s", and 3725000 ms gives "1 h 02 min", its 5 s dropped.
std::string durationText(double ms) {
    if (ms < 1000) {
        return formatMs(ms) + " ms";
    }
    const auto s = static_cast<long long>(ms / 1000);
    char text[64];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, (s / 60) % 60);
    }
    return text;
}

// The format must hold exactly one conversion, for a double. The default's single decimal is
// enough for most drawing coordinates; segment() asks for two where a bar may be thinner than a
// tenth.
std::string number(double v, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The caller gives both forms, so irregular words work too. Zero takes the second one: "0
// commands".
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// The one test behind the red bars, the marks, the faulty rows and the data's flag. A command is
// judged by its `good`, whatever fault bits it has; a frame the printer sent on its own was asked
// for by nobody, so its fault bits alone decide.
bool faulty(const Exchange& e) {
    return e.unsolicited ? e.faults != 0 : !e.good;
}

// The symbols and words of an exchange's faults.
std::string faultsHtml(const Exchange& e) {
    std::string out;
    // Walks the table of faults, not the exchange's bits, so the faults stand in the same order in
    // each row.
    for (const Fault f : kAllFaults) {
        if (e.has(f)) {
            out += "<span class=\"fault\">";
            out += faultSymbol(f);
            out += ' ';
            out += faultName(f);
            out += "</span> ";
        }
    }
    return out;
}

// Holds the figures that the sections share and the text they build. The constructor must have set
// them all before a section runs, since the sections do not change them. An object is good for one
// page: make() gives its text away.
class Page {
public:
    Page(const Session& session, const ReportContext& context, const ReportLimits& limits)
        : s_(session), c_(context), limits_(limits) {
        // Unsolicited frames are counted apart, so what the printer sends on its own never changes
        // the share of good commands in the verdict.
        for (const Exchange& e : s_.exchanges) {
            if (!e.unsolicited) {
                ++commands_;
                good_ += e.good ? 1 : 0;
            } else {
                ++unsolicited_;
            }
        }
        if (!s_.exchanges.empty()) {
            // The list is taken to be in order of start, so the front gives the beginning. The
            // ends need not be in order, as a long exchange may outlast later ones, so the loop
            // looks at all of them.
            first_ = s_.exchanges.front().start;
            WallTime last = first_;
            for (const Exchange& e : s_.exchanges) {
                last = std::max(last, e.end);
            }
            // Kept above zero because bucketOf() and lane() divide by it or by a part of it: a
            // session whose one exchange has no length would otherwise give 0 / 0.
            spanMs_ = std::max(msBetween(first_, last), 0.001);
            // There are never more stretches than exchanges: 10 exchanges under a limit of 60 get
            // 10. limits_.buckets must be at least 1, since std::clamp needs a low bound that is
            // not above the high one.
            buckets_ = std::clamp<std::size_t>(s_.exchanges.size(), 1, limits_.buckets);
            // The slowest percent would squash every other bar: past the
            // 99th percentile a bar is cut and marked.
            std::vector<double> wholes;
            wholes.reserve(s_.exchanges.size());
            for (const Exchange& e : s_.exchanges) {
                wholes.push_back(e.wholeMs);
            }
            // The place of the 99th percentile, counted from 0: 200 exchanges give 199 * 99 / 100
            // = 197, which leaves two above it. One exchange gives place 0, itself.
            const auto rank =
                wholes.begin() + static_cast<std::ptrdiff_t>((wholes.size() - 1) * 99 / 100);
            // Puts the right value at rank without sorting the rest. It reorders the vector, which
            // is why the times were copied out of the exchanges.
            std::nth_element(wholes.begin(), rank, wholes.end());
            wholeScale_ = std::max(*rank, 0.001);
        }
    }

    std::string make() {
        // A first guess that spares the string most of its regrowing; nothing depends on it being
        // enough.
        out_.reserve(16384 + s_.exchanges.size() * 160);
        head();
        verdict();
        whereAndWhen();
        timing();
        timeline();
        table();
        data();
        // Last in the body, because a browser runs an inline script as soon as it reaches it: the
        // rows, the stretches and the data block must already be in the page by then.
        out_ += "<script>";
        out_ += kPageScript;
        out_ += "</script>\n</body>\n</html>\n";
        // A member is not moved by a plain return, so without std::move the whole page would be
        // copied.
        return std::move(out_);
    }

private:
    // The stretch in which an exchange starts; where it ends plays no part. Over 1000 ms in 4
    // stretches, a start at 250 ms gives 1. A start at the very end gives 4, which min() brings
    // back to 3, and the clamp puts a start before first_ into stretch 0.
    std::size_t bucketOf(const Exchange& e) const {
        const double at = std::clamp(msBetween(first_, e.start) / spanMs_, 0.0, 1.0);
        return std::min(buckets_ - 1, static_cast<std::size_t>(at * static_cast<double>(buckets_)));
    }
    // The other direction of bucketOf(): with 1000 ms in 4 stretches, k = 1 begins 250 ms after
    // first_. The cast cuts to the clock's own tick, so the result may lie a fraction early.
    WallTime bucketStart(std::size_t k) const {
        return first_ + duration_cast<WallTime::duration>(std::chrono::duration<double, std::milli>(
                            spanMs_ * static_cast<double>(k) / static_cast<double>(buckets_)));
    }

    void head() {
        out_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
        out_ += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
        out_ += "<meta name=\"generator\" content=\"";
        // This text stands inside a double-quoted attribute, so its escaping has to cover the
        // quote too.
        appendEscaped(out_, c_.madeBy);
        out_ += "\">\n<title>";
        appendEscaped(out_, "Session report: " + (s_.program.empty() ? "no trace" : s_.program));
        if (s_.first) {
            // The first 19 characters are the date and the time to the second: "2026-12-18
            // 06:18:28" out of "2026-12-18 06:18:28.860 +0000".
            out_ += ", " + dateText(*s_.first).substr(0, 19);
        }
        out_ += "</title>\n<style>";
        out_ += kPageStyle;
        out_ += "</style>\n</head>\n<body>\n";
        out_ += "<header><h1>Session report</h1><p class=\"sub\">";
        appendEscaped(out_, s_.program.empty() ? "no trace could be read" : s_.program);
        if (s_.first) {
            out_ += " &middot; " + dateText(*s_.first);
        }
        out_ += "</p></header>\n";
    }

    void verdict() {
        const std::size_t bad = commands_ - good_;
        // One exchange with an expectation is enough to change the sentence for the whole session;
        // it changes the wording, not the counts.
        const bool judged =
            std::any_of(s_.exchanges.begin(), s_.exchanges.end(),
                        [](const Exchange& e) { return e.expectation.has_value(); });
        // With no command, bad is 0 as well, so the second test is needed to keep an empty session
        // from passing.
        const bool allGood = bad == 0 && commands_ > 0;
        out_ += "<section id=\"verdict\" class=\"verdict ";
        out_ += allGood ? "good" : (commands_ == 0 ? "none" : "bad");
        out_ += "\">\n<p class=\"big\"><span class=\"mark\">";
        // The marks are written as their UTF-8 bytes, so they do not depend on the source file's
        // encoding. The space after each one also ends the hex escape: without it, the E of EMPTY
        // and the FA of FAIL would be read as further hex digits.
        out_ += allGood ? "\xE2\x9C\x93 PASS"
                        : (commands_ == 0 ? "\xE2\x80\x93 EMPTY" : "\xE2\x9C\x97 FAIL");
        out_ += "</span> ";
        if (commands_ == 0) {
            out_ += "No command was sent.";
        } else {
            out_ += "<span id=\"good-count\">" + std::to_string(good_) + "</span> of " +
                    plural(commands_, "command", "commands") +
                    (judged ? " met their expectation" : " ended well (result code 0000)") +
                    "; <span id=\"bad-count\">" + std::to_string(bad) + "</span> did not.";
        }
        out_ += "</p>\n";
        // Counts exchanges for each fault. One with two faults is counted under both, so the
        // numbers may add up to more than the failed commands. Unsolicited frames count too, so a
        // list of faults can stand under a PASS.
        std::vector<std::pair<Fault, std::size_t>> counts;
        for (const Fault f : kAllFaults) {
            const auto n = static_cast<std::size_t>(
                std::count_if(s_.exchanges.begin(), s_.exchanges.end(),
                              [f](const Exchange& e) { return e.has(f); }));
            if (n > 0) {
                counts.emplace_back(f, n);
            }
        }
        if (!counts.empty()) {
            out_ += "<ul class=\"faults\">";
            for (const auto& [f, n] : counts) {
                out_ += "<li><span class=\"fault\">";
                out_ += faultSymbol(f);
                out_ += ' ';
                out_ += faultName(f);
                out_ += "</span>: " + std::to_string(n) + "</li>";
            }
            out_ += "</ul>\n";
        }
        if (!c_.ending.empty()) {
            out_ += "<p class=\"ending\">";
            appendEscaped(out_, c_.ending);
            out_ += "</p>\n";
        }
        if (unsolicited_ > 0) {
            out_ += "<p>" + plural(unsolicited_, "frame", "frames") +
                    " the printer sent on its own (no command asked for " +
                    (unsolicited_ == 1 ? "it" : "them") + ").</p>\n";
        }
        out_ += "</section>\n";
    }

    // An empty value leaves out the whole entry, so callers need not test what the context lacks.
    // The value is escaped but the term is not: it must be fixed text without markup.
    void fact(const char* term, const std::string& value, bool code = false) {
        if (value.empty()) {
            return;
        }
        out_ += "<dt>";
        out_ += term;
        out_ += "</dt><dd>";
        out_ += code ? "<code>" : "";
        appendEscaped(out_, value);
        out_ += code ? "</code>" : "";
        out_ += "</dd>";
    }

    void whereAndWhen() {
        out_ += "<section id=\"where\">\n<h2>Where and when</h2>\n<dl>";
        fact("Program", s_.program);
        fact("Version", c_.version);
        fact("Device", c_.device);
        fact("Settings", c_.settings);
        fact("Host", c_.host);
        if (s_.first) {
            fact("Started", dateText(*s_.first));
            // s_.last is read on the strength of s_.first alone, so whoever fills a Session has to
            // set the two together.
            fact("Ended", dateText(*s_.last));
            fact("Duration", durationText(msBetween(*s_.first, *s_.last)));
        }
        fact("Script", c_.scriptName);
        fact("Script SHA-256", c_.scriptSha256, true);
        fact("Report made by", c_.madeBy);
        out_ += "</dl>\n<h3>Traces read</h3>\n<ul class=\"sources\">";
        for (const Source& src : s_.sources) {
            out_ += "<li><code>";
            appendEscaped(out_, src.path);
            out_ += "</code>: ";
            if (!src.leftOut.empty()) {
                out_ += "<strong>left out</strong> (";
                appendEscaped(out_, src.leftOut);
                out_ += ")";
            } else {
                // A trace written as the run went is named so even if it is JSON Lines as well,
                // because live is tested first.
                appendEscaped(out_, src.writer + ", " +
                                        (src.live   ? "as the run went"
                                         : src.json ? "JSON Lines"
                                                    : "text") +
                                        ", " + plural(src.records, "record", "records"));
                if (!src.skipped.empty()) {
                    // Gives the count of skipped lines but the number and reason of the first
                    // alone, so a badly damaged trace cannot fill the page.
                    out_ += "; " + plural(src.skipped.size(), "line", "lines") + " skipped (line " +
                            std::to_string(src.skipped.front().number) + ": ";
                    appendEscaped(out_, src.skipped.front().why);
                    out_ += ")";
                }
            }
            out_ += "</li>";
        }
        out_ += "</ul>\n";
        if (!s_.remarks.empty()) {
            // At most 12 remarks are listed. The summary still gives the full count, and a last
            // item says how many were held back: 40 remarks show 12 "and 28 more".
            const std::size_t shown = std::min<std::size_t>(s_.remarks.size(), 12);
            out_ += "<details class=\"remarks\"><summary>What the traces say of the line (" +
                    plural(s_.remarks.size(), "remark", "remarks") + ")</summary><ul>";
            for (std::size_t i = 0; i < shown; ++i) {
                out_ += "<li><span class=\"t\">" + clockText(s_.remarks[i].at) + "</span> ";
                appendEscaped(out_, s_.remarks[i].kind + ": " + s_.remarks[i].text);
                out_ += "</li>";
            }
            if (shown < s_.remarks.size()) {
                out_ += "<li>and " + std::to_string(s_.remarks.size() - shown) + " more</li>";
            }
            out_ += "</ul></details>\n";
        }
        out_ += "</section>\n";
    }

    // Must fill exactly four columns in the order of the header's min, median, p95 and max. With
    // nothing measured, one cell spans all four, so the groups to its right stay under their
    // headings.
    void figureCells(const Figures& f) {
        if (f.count == 0) {
            out_ += "<td class=\"n\" colspan=\"4\">&ndash;</td>";
            return;
        }
        for (const double v : {f.min, f.median, f.p95, f.max}) {
            out_ += "<td class=\"n\">" + formatMs(v) + "</td>";
        }
    }

    void histogram(const Histogram& h) {
        if (h.bins.empty()) {
            out_ += "<td>&ndash;</td>";
            return;
        }
        // The fullest bin sets the scale. If all bins are 0, top is 0 too, but the loop passes
        // over empty bins before it divides by top.
        const std::size_t top = *std::max_element(h.bins.begin(), h.bins.end());
        // 12 bins get 10 units each, drawn 9 wide so that a gap of one stays between neighbours.
        const double w = 120.0 / static_cast<double>(h.bins.size());
        out_ +=
            "<td><svg class=\"hist\" width=\"120\" height=\"28\" viewBox=\"0 0 120 28\" "
            "role=\"img\"><title>working time from " +
            formatMs(h.low) + " to " +
            formatMs(h.low + h.width * static_cast<double>(h.bins.size())) + " ms</title>";
        for (std::size_t k = 0; k < h.bins.size(); ++k) {
            if (h.bins[k] == 0) {
                continue;
            }
            // The fullest bin is 26 high, and a bin with anything in it at least 1, so a single
            // slow exchange among thousands can still be seen. With top at 13, a bin of 2 is 4
            // high and starts at y = 23.
            const double height =
                std::max(1.0, 26.0 * static_cast<double>(h.bins[k]) / static_cast<double>(top));
            out_ += "<rect x=\"" + number(static_cast<double>(k) * w) + "\" y=\"" +
                    number(27 - height) + "\" width=\"" + number(std::max(w - 1, 1.0)) +
                    "\" height=\"" + number(height) + "\"><title>" + std::to_string(h.bins[k]) +
                    " from " + formatMs(h.low + h.width * static_cast<double>(k)) +
                    " ms</title></rect>";
        }
        out_ += "<line x1=\"0\" y1=\"27.5\" x2=\"120\" y2=\"27.5\"/></svg></td>";
    }

    void timing() {
        out_ += "<section id=\"timing\">\n<h2>Timing per command</h2>\n";
        const std::vector<CommandTiming> rows = timingByCommand(s_);
        if (rows.empty()) {
            out_ += "<p>No command, so no times.</p>\n</section>\n";
            return;
        }
        out_ +=
            "<p class=\"note\">Milliseconds. ACK: the command's last byte to the printer's "
            "ACK or NAK. Working: the printer's ACK to its reply. Whole: the command to the "
            "last part of the exchange (the program's answer to the reply).</p>\n";
        out_ +=
            "<div class=\"wide\"><table class=\"timing\"><thead><tr><th rowspan=\"2\">command</th>"
            "<th rowspan=\"2\">count</th><th colspan=\"4\">ACK</th><th colspan=\"4\">working"
            "</th><th colspan=\"4\">whole</th><th rowspan=\"2\">working time</th></tr><tr>";
        for (int k = 0; k < 3; ++k) {
            out_ += "<th>min</th><th>median</th><th>p95</th><th>max</th>";
        }
        out_ += "</tr></thead><tbody>\n";
        // The cells must come in the order of the two header rows: command, count, three groups of
        // four figures, histogram. picturesHtml() gives finished markup, so its result is not
        // escaped again here.
        for (const CommandTiming& t : rows) {
            out_ += "<tr><td class=\"cmd\">" + picturesHtml(t.command) + "</td><td class=\"n\">" +
                    std::to_string(t.exchanges) + "</td>";
            figureCells(t.ack);
            figureCells(t.work);
            figureCells(t.whole);
            histogram(t.workHistogram);
            out_ += "</tr>\n";
        }
        out_ += "</tbody></table></div>\n</section>\n";
    }

    void timeline() {
        out_ += "<section id=\"timeline\">\n<h2>Timeline</h2>\n";
        if (s_.exchanges.empty()) {
            out_ += "<p>No exchange.</p>\n</section>\n";
            return;
        }
        // What the overview's bars and the lanes need of one stretch. members holds places in
        // s_.exchanges and may be shorter than count.
        struct Bucket {
            std::size_t count = 0, faulty = 0;
            double slowest = 0;
            std::vector<std::size_t> members;
        };
        std::vector<Bucket> buckets(buckets_);
        for (std::size_t i = 0; i < s_.exchanges.size(); ++i) {
            const Exchange& e = s_.exchanges[i];
            Bucket& b = buckets[bucketOf(e)];
            ++b.count;
            b.faulty += faulty(e) ? 1 : 0;
            b.slowest = std::max(b.slowest, e.wholeMs);
            // Stops the list at limits_.laneMarks to bound the size of a lane's drawing. count,
            // faulty and slowest go on past it, so the bars and summaries still cover the whole
            // stretch.
            if (b.members.size() < limits_.laneMarks) {
                b.members.push_back(i);
            }
        }
        // Both start above zero because the bars are divided by them: a session in which no
        // exchange took any time would leave slowest at 0.
        std::size_t most = 1;
        double slowest = 0.001;
        for (const Bucket& b : buckets) {
            most = std::max(most, b.count);
            slowest = std::max(slowest, b.slowest);
        }
        const double width = 960;
        const double bw = width / static_cast<double>(buckets_);
        out_ += "<p class=\"note\">The whole session, " + durationText(spanMs_) + " in " +
                plural(buckets_, "stretch", "stretches") + " of " +
                durationText(spanMs_ / static_cast<double>(buckets_)) +
                ": the height of a bar is how many exchanges began in it, its red part (marked "
                "&#x2717;) the faulty ones, the line above it its slowest exchange. A bar leads to "
                "its stretch below.</p>\n";
        out_ += "<svg class=\"overview\" viewBox=\"0 0 " + number(width, "%.0f") +
                " 130\" width=\"100%\" role=\"img\" aria-label=\"exchanges over time\">";
        for (std::size_t k = 0; k < buckets_; ++k) {
            const Bucket& b = buckets[k];
            if (b.count == 0) {
                continue;
            }
            const double x = static_cast<double>(k) * bw;
            // The drawing has two bands: the counts rise from y = 125 to 35 at most, the slowest
            // times from 22 to 2. With most at 10, a stretch of 4 exchanges with 1 faulty has h =
            // 36 and hf = 9: the good part runs from 89 to 116 and the red part from there to 125.
            const double h = 90.0 * static_cast<double>(b.count) / static_cast<double>(most);
            const double hf = 90.0 * static_cast<double>(b.faulty) / static_cast<double>(most);
            const double slow = 20.0 * b.slowest / slowest;
            out_ += "<a href=\"#bucket-" + std::to_string(k) + "\"><title>" +
                    clockText(bucketStart(k)) + ": " + plural(b.count, "exchange", "exchanges") +
                    ", " + std::to_string(b.faulty) + " faulty, slowest " + formatMs(b.slowest) +
                    " ms</title>";
            out_ += "<rect class=\"okbar\" x=\"" + number(x + 0.5) + "\" y=\"" + number(125 - h) +
                    "\" width=\"" + number(std::max(bw - 1, 0.5)) + "\" height=\"" +
                    number(h - hf) + "\"/>";
            // The red part is drawn at least 2 high, so one faulty exchange among very many does
            // not vanish. The cross above the bar tells the same without colour.
            if (b.faulty > 0) {
                out_ += "<rect class=\"badbar\" x=\"" + number(x + 0.5) + "\" y=\"" +
                        number(125 - hf) + "\" width=\"" + number(std::max(bw - 1, 0.5)) +
                        "\" height=\"" + number(std::max(hf, 2.0)) +
                        "\"/><text class=\"badmark\" x=\"" + number(x + bw / 2) + "\" y=\"" +
                        number(std::max(125 - h - 3, 10.0)) + "\">&#x2717;</text>";
            }
            // If the session's slowest exchange took 400 ms and this stretch's took 100 ms, slow
            // is 5 and the mark runs from y = 17 to 22.
            out_ += "<rect class=\"slow\" x=\"" + number(x + 0.5) + "\" y=\"" + number(22 - slow) +
                    "\" width=\"" + number(std::max(bw - 1, 0.5)) + "\" height=\"" +
                    number(std::max(slow, 0.5)) + "\"/></a>";
        }
        out_ += "<line class=\"axis\" x1=\"0\" y1=\"125.5\" x2=\"" + number(width, "%.0f") +
                "\" y2=\"125.5\"/></svg>\n";
        out_ += "<p class=\"axis-labels\"><span>" + clockText(first_) + "</span><span>" +
                clockText(first_ + duration_cast<WallTime::duration>(
                                       std::chrono::duration<double, std::milli>(spanMs_))) +
                "</span></p>\n";
        out_ +=
            "<p class=\"legend\"><span class=\"sw ack\"></span> waiting for the ACK "
            "<span class=\"sw work\"></span> the printer working "
            "<span class=\"sw app\"></span> the reply to the program's answer "
            "<span class=\"sw bad\"></span> faulty (&#x2717;)</p>\n";
        out_ += "<div class=\"buckets\">";
        for (std::size_t k = 0; k < buckets_; ++k) {
            const Bucket& b = buckets[k];
            // The same test as in the overview's loop, so a bar that links to #bucket-k always
            // finds its stretch here.
            if (b.count == 0) {
                continue;
            }
            out_ +=
                "<details class=\"bucket\" id=\"bucket-" + std::to_string(k) + "\" data-bucket=\"" +
                std::to_string(k) + "\"><summary>" + clockText(bucketStart(k)) + " &middot; " +
                plural(b.count, "exchange", "exchanges") + " &middot; " +
                (b.faulty > 0 ? "<strong>&#x2717; " + std::to_string(b.faulty) + " faulty</strong>"
                              : std::string("&#x2713; none faulty")) +
                " &middot; slowest " + formatMs(b.slowest) + " ms</summary>";
            lane(k, b.members, b.count);
            // Left empty on purpose: the script fills it from the data block when the stretch is
            // opened, and data-rows names the stretch it belongs to. Rows written here for a long
            // session would make the page many times larger.
            out_ += "<div class=\"rows\" data-rows=\"" + std::to_string(k) + "\"></div></details>";
        }
        out_ += "</div>\n</section>\n";
    }

    // A stretch of the session to scale: each exchange a bar from its start
    // to its end, in its phases.
    void lane(std::size_t k, const std::vector<std::size_t>& members, std::size_t count) {
        const WallTime from = bucketStart(k);
        const double span = spanMs_ / static_cast<double>(buckets_);
        const double width = 960;
        const double rowH = 6;
        // At most 24 rows, so a full stretch stays low: 10 members give a height of 6 * 10 + 4 =
        // 64, and 24 or more give 148.
        const std::size_t rows = std::min<std::size_t>(members.size(), 24);
        const double height = rowH * static_cast<double>(std::max<std::size_t>(rows, 1)) + 4;
        out_ += "<svg class=\"lane\" viewBox=\"0 0 960 " + number(height) +
                "\" width=\"100%\" role=\"img\" aria-label=\"this stretch to scale\">";
        // Turns a moment into an x position in the stretch, in units of 960 for its whole length.
        // An exchange belongs to the stretch it starts in and may run on past it: its bar then
        // ends at 1000 at most, outside the viewBox. The low bound takes up a start that lies
        // before `from`.
        const auto x = [&](WallTime t) {
            return std::clamp(width * msBetween(from, t) / span, 0.0, width + 40);
        };
        for (std::size_t m = 0; m < members.size(); ++m) {
            const Exchange& e = s_.exchanges[members[m]];
            // The members take the rows in turn and begin again at the top, so the 25th shares the
            // first row with the 1st. Exchanges that overlap in time therefore mostly lie in
            // different rows.
            const double y = 2 + rowH * static_cast<double>(m % std::max<std::size_t>(rows, 1));
            const double x0 = x(e.start);
            // Without an answer the whole bar counts as waiting for the ACK: xa is then the end,
            // xr equals it, and segment() leaves out the two phases that have no length.
            const double xa = e.answerAt ? x(*e.answerAt) : x(e.end);
            const double xr = e.replyAt ? x(*e.replyAt) : xa;
            const double xe = x(e.end);
            out_ += "<g><title>" + clockText(e.start) + " " +
                    escaped(pictures(e.unsolicited ? std::string("(printer's own frame)")
                                                   : e.command)) +
                    ": " + escaped(e.result) + "</title>";
            segment(x0, xa, y, rowH - 1, "ack");
            segment(xa, xr, y, rowH - 1, "work");
            segment(xr, xe, y, rowH - 1, "app");
            if (faulty(e)) {
                out_ += "<rect class=\"badmark-r\" x=\"" + number(xe) + "\" y=\"" + number(y) +
                        "\" width=\"3\" height=\"" + number(rowH - 1) + "\"/>";
            }
            out_ += "</g>";
        }
        out_ += "</svg>";
        // The members are the stretch's first ones, since timeline() collects them in order, so
        // the note can say "the first".
        if (members.size() < count) {
            out_ += "<p class=\"note\">The first " + std::to_string(members.size()) + " of " +
                    std::to_string(count) + " exchanges drawn.</p>";
        }
    }

    // Draws nothing when the phase has no length, so callers pass a missing phase as two equal
    // ends and need no test. A real one is at least 0.3 wide, or a phase of a few microseconds
    // would disappear. cls goes in unescaped and must be a plain class name.
    void segment(double x0, double x1, double y, double h, const char* cls) {
        if (x1 <= x0) {
            return;
        }
        out_ += "<rect class=\"";
        out_ += cls;
        out_ += "\" x=\"" + number(x0, "%.2f") + "\" y=\"" + number(y) + "\" width=\"" +
                number(std::max(x1 - x0, 0.3), "%.2f") + "\" height=\"" + number(h) + "\"/>";
    }

    // One exchange's phases to the page's common scale.
    void phases(const Exchange& e) {
        // The bars take 160 of the 168 units; the rest is room for the cut mark or the faulty mark
        // behind them.
        const double w = 160;
        const double scale = w / wholeScale_;
        // With wholeScale_ at 800 ms, a unit is 5 ms: an answer after 50 ms lies at 10, and an end
        // after 1200 ms would lie at 240 and is held at 160.
        const auto at = [&](std::optional<WallTime> t) {
            return t ? std::min(w, msBetween(e.start, *t) * scale) : -1.0;
        };
        const double xa = e.answerAt ? at(e.answerAt) : std::min(w, e.wholeMs * scale);
        const double xr = e.replyAt ? at(e.replyAt) : xa;
        const double xe = std::min(w, e.wholeMs * scale);
        out_ += "<svg class=\"ph\" width=\"168\" height=\"12\" viewBox=\"0 0 168 12\">";
        segment(0, xa, 2, 8, "ack");
        segment(xa, xr, 2, 8, "work");
        segment(xr, xe, 2, 8, "app");
        // A cut bar already reaches the edge, so its sign takes the place of the faulty mark. The
        // row's class and its result still show the fault.
        if (e.wholeMs > wholeScale_) {
            out_ += "<text class=\"cut\" x=\"161\" y=\"10\">&#xbb;</text>";
        } else if (faulty(e)) {
            out_ += "<rect class=\"badmark-r\" x=\"" + number(xe + 1) +
                    "\" y=\"1\" width=\"3\" height=\"10\"/>";
        }
        out_ += "</svg>";
    }

    // Writes the nine cells that the header in table() names; a cell added here needs one there,
    // and the colspan of 9 in the heading rows changed with it.
    void row(std::size_t i) {
        const Exchange& e = s_.exchanges[i];
        out_ += faulty(e) ? "<tr class=\"bad\">" : "<tr class=\"good\">";
        out_ +=
            "<td class=\"t\">" + clockText(e.start) + "</td><td class=\"cmd\"><details><summary>";
        out_ += e.unsolicited ? "<em>printer's own frame</em>" : picturesHtml(e.command);
        out_ +=
            "</summary><table class=\"wire\"><tr><th>+ms</th><th>way</th><th>kind</th>"
            "<th>hex</th><th>text</th></tr>";
        // The exchange's records lie together in s_.wire, from wireBegin up to but not including
        // wireEnd, so equal bounds give an empty wire table. Their times are shown from the
        // exchange's start.
        for (std::size_t k = e.wireBegin; k < e.wireEnd; ++k) {
            const WireRecord& w = s_.wire[k];
            out_ += "<tr><td class=\"n\">" + formatMs(msBetween(e.start, w.at)) + "</td><td>" +
                    (w.direction == trace::Direction::ToPrinter ? "&#x2192; printer"
                                                                : "&#x2190; printer") +
                    "</td><td>" + escaped(w.kind) +
                    (w.checksumOk && !*w.checksumOk ? " <strong>bad checksum</strong>" : "") +
                    "</td><td class=\"hex\">" + hexText(w.bytes) + "</td><td class=\"pic\">" +
                    picturesHtml(w.bytes) + "</td></tr>";
        }
        out_ += "</table></details></td><td>";
        // With an expectation, the row shows what was expected and, in the result's cell, the
        // verdict on it. Without one it shows a dash and the plain result.
        if (e.expectation) {
            appendEscaped(out_, e.expectation->expected);
        } else {
            out_ += "&ndash;";
        }
        out_ += "</td><td class=\"res\">";
        // A faultless frame the printer sent on its own gets no mark: it met no command, so a
        // check would claim too much.
        out_ += faulty(e) ? "&#x2717; " : (e.unsolicited ? "" : "&#x2713; ");
        appendEscaped(out_, e.expectation ? e.expectation->verdict : e.result);
        out_ += "</td><td>" + (e.code.empty() ? std::string("&ndash;") : picturesHtml(e.code)) +
                "</td><td class=\"n\">" + (e.ackMs ? formatMs(*e.ackMs) : "&ndash;") +
                "</td><td class=\"n\">" + (e.workMs ? formatMs(*e.workMs) : "&ndash;") +
                "</td><td class=\"n\">" + formatMs(e.wholeMs) + " ";
        phases(e);
        out_ += "</td><td>" + faultsHtml(e) + "</td></tr>\n";
    }

    void table() {
        out_ += "<section id=\"exchanges\">\n<h2>Exchanges</h2>\n";
        // Collected before anything is written, since the heading gives the full number even if
        // fewer rows follow. A faulty exchange near the beginning shows up twice, here and in its
        // place among the first rows.
        std::vector<std::size_t> bad;
        for (std::size_t i = 0; i < s_.exchanges.size(); ++i) {
            if (faulty(s_.exchanges[i])) {
                bad.push_back(i);
            }
        }
        // Both limits bound the page's size, not its content: data() still carries all exchanges.
        // With 700 faulty ones and a limit of 500, the heading says 700 and that the first 500 are
        // here.
        const std::size_t badShown = std::min(bad.size(), limits_.faultyRows);
        const std::size_t firstShown = std::min(s_.exchanges.size(), limits_.firstRows);
        out_ +=
            "<input type=\"checkbox\" id=\"only-faulty\"><label for=\"only-faulty\"> show "
            "only faulty exchanges</label>\n";
        out_ +=
            "<table class=\"ex\"><thead><tr><th>time</th><th>command</th><th>expected</th>"
            "<th>result</th><th>code</th><th>ACK ms</th><th>working ms</th><th>whole ms "
            "(to scale)</th><th>flags</th></tr></thead>\n";
        out_ += "<tbody id=\"faulty-rows\"><tr class=\"head\"><th colspan=\"9\">Faulty: " +
                std::to_string(bad.size()) +
                (badShown < bad.size() ? " (the first " + std::to_string(badShown) +
                                             " here; the "
                                             "rest in their stretches of the timeline)"
                                       : std::string()) +
                "</th></tr>\n";
        for (std::size_t k = 0; k < badShown; ++k) {
            row(bad[k]);
        }
        out_ += "</tbody><tbody id=\"first-rows\"><tr class=\"head\"><th colspan=\"9\">";
        // An empty session takes this branch too, with 0 equal to 0, and reads "Every exchange, in
        // order: 0".
        out_ += firstShown == s_.exchanges.size()
                    ? "Every exchange, in order: " + std::to_string(firstShown)
                    : "The first " + std::to_string(firstShown) + " of " +
                          std::to_string(s_.exchanges.size()) +
                          " exchanges, in order; the others are in their stretches of the "
                          "timeline";
        out_ += "</th></tr>\n";
        for (std::size_t i = 0; i < firstShown; ++i) {
            row(i);
        }
        out_ += "</tbody></table>\n</section>\n";
    }

    // Every exchange as data, for the script to build a stretch's rows when
    // it is opened: arrays of numbers, every text and every run of bytes
    // given once in a table and named by its place there (a session repeats
    // its commands and replies). Texts are already pictures (valid UTF-8);
    // < > & are written as \u escapes, so nothing in it can end the script
    // element.
    //
    //   {"scale": ms, "s": [text...], "h": [hex...], "f": [[bit, "symbol name"]...],
    //    "e": [[stretch, ms of the day, unsolicited, command, expected (-1: none),
    //           result, code, faulty, ACK ms, working ms, whole ms,
    //           +ms of the answer, +ms of the reply, fault bits,
    //           [way (1: to the printer), +ms, kind, checksum (1 ok, 0 bad, -1 none),
    //            bytes, ...]]...]}
    void data() {
        std::string json;
        // Like the reserve in make(), a guess that only saves regrowing.
        json.reserve(s_.exchanges.size() * 120 + 1024);
        std::unordered_map<std::string, std::size_t> texts, bytes;
        std::vector<const std::string*> textOrder, bytesOrder;
        // Gives a text its place in the table, adding it when it is new: A, B, A give 0, 1, 0. The
        // size is taken before the insertion, so it is the new entry's place. order may keep
        // pointers to the keys because an unordered_map does not move its elements when it grows.
        const auto intern = [](auto& table, auto& order, const std::string& value) {
            const auto [it, added] = table.try_emplace(value, table.size());
            if (added) {
                order.push_back(&it->first);
            }
            return it->second;
        };
        const auto num = [&json](double v) {
            // to_chars always writes a decimal point, where printf follows the locale and might
            // write a comma that JSON does not allow. Three decimals keep the microseconds: 12.5
            // gives 12.500.
            char text[40];
            const auto end =
                std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 3);
            json.append(text, end.ptr);
        };
        const auto whole = [&json](std::size_t v) { json += std::to_string(v); };
        const auto optional = [&](const std::optional<double>& v) {
            if (v) {
                num(*v);
            } else {
                json += "null";
            }
        };
        json += "{\"scale\":";
        num(wholeScale_);
        json += ",\"e\":[";
        // The exchanges come before the tables in the JSON because the tables are filled on this
        // walk; their places are known at once, their full contents only after it. The order of
        // the values is the contract with the script, which has no names to go by.
        for (std::size_t i = 0; i < s_.exchanges.size(); ++i) {
            const Exchange& e = s_.exchanges[i];
            json += i == 0 ? "[" : ",[";
            whole(bucketOf(e));
            json += ',';
            // Already local time, so the script can form the clock text without knowing a time
            // zone, and a reader elsewhere sees the same times as in the rows written here.
            num(localMsOfDay(e.start));
            json += e.unsolicited ? ",1," : ",0,";
            whole(intern(texts, textOrder, pictures(e.command)));
            json += ',';
            if (e.expectation) {
                whole(intern(texts, textOrder, e.expectation->expected));
            } else {
                json += "-1";
            }
            json += ',';
            // The same choice as in row(), so a row built by the script reads like one written
            // here.
            whole(intern(texts, textOrder, e.expectation ? e.expectation->verdict : e.result));
            json += ',';
            whole(intern(texts, textOrder, pictures(e.code)));
            json += faulty(e) ? ",1," : ",0,";
            optional(e.ackMs);
            json += ',';
            optional(e.workMs);
            json += ',';
            num(e.wholeMs);
            json += ',';
            // Counted from the exchange's start, as the phase bars need it, and null when the
            // moment never came, which a 0 could not tell from an answer at once.
            optional(e.answerAt ? std::optional(msBetween(e.start, *e.answerAt)) : std::nullopt);
            json += ',';
            optional(e.replyAt ? std::optional(msBetween(e.start, *e.replyAt)) : std::nullopt);
            json += ',';
            whole(e.faults);
            json += ",[";
            // The records follow each other flat, five values apiece, without brackets of their
            // own: a reader takes record n from place 5 * n.
            for (std::size_t k = e.wireBegin; k < e.wireEnd; ++k) {
                const WireRecord& w = s_.wire[k];
                json += k == e.wireBegin ? "" : ",";
                json += w.direction == trace::Direction::ToPrinter ? "1," : "0,";
                num(msBetween(e.start, w.at));
                json += ',';
                whole(intern(texts, textOrder, w.kind));
                // Three states, because a record without a checksum is neither right nor wrong.
                json += !w.checksumOk ? ",-1," : *w.checksumOk ? ",1," : ",0,";
                whole(intern(bytes, bytesOrder, w.bytes));
            }
            json += "]]";
        }
        // Written in order of first use, which is the order of the places handed out by intern();
        // the map's own order would not match them.
        json += "],\"s\":[";
        for (std::size_t k = 0; k < textOrder.size(); ++k) {
            json += k == 0 ? "" : ",";
            appendJsonString(json, *textOrder[k]);
        }
        json += "],\"h\":[";
        for (std::size_t k = 0; k < bytesOrder.size(); ++k) {
            json += k == 0 ? "\"" : ",\"";
            // Each byte gives two digits, the high one first: 0x1B gives "1b". Digits need no
            // escaping, so this does not go through appendJsonString().
            for (const char c : *bytesOrder[k]) {
                static const char kDigits[] = "0123456789abcdef";
                json += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
                json += kDigits[static_cast<unsigned char>(c) & 0xF];
            }
            json += '"';
        }
        json += "],\"f\":[";
        for (const Fault f : kAllFaults) {
            // The first entry is known by its value, so kAllFaults must not hold the same fault
            // twice, or a comma would be missing.
            json += f == kAllFaults[0] ? "[" : ",[";
            whole(static_cast<std::size_t>(f));
            json += ',';
            appendJsonString(json, std::string(faultSymbol(f)) + ' ' + faultName(f));
            json += ']';
        }
        json += "]}";
        out_ += "<script type=\"application/json\" id=\"report-data\">";
        out_ += json;
        out_ += "</script>\n";
    }

    // A JSON string of UTF-8 text, with < > & as \u escapes.
    static void appendJsonString(std::string& json, std::string_view text) {
        json += '"';
        for (const char c : text) {
            // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and
            // would pass the test for control characters below; as unsigned they are 0x80 or more
            // and are copied as they stand.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                json += '\\';
                json += c;
            } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", u);
                json += escape;
            } else {
                json += c;
            }
        }
        json += '"';
    }

    // References, not copies: the session and the context must outlive the Page. htmlReport() sees
    // to that, as its Page lasts for one statement.
    const Session& s_;
    const ReportContext& c_;
    ReportLimits limits_;
    std::string out_;
    // good_ counts commands alone, so it never exceeds commands_ and the difference in verdict()
    // cannot wrap round.
    std::size_t commands_ = 0, good_ = 0, unsolicited_ = 0;
    // This and the scales below keep their defaults when the session has no exchange; they are
    // above zero where something divides by them.
    WallTime first_{};
    double spanMs_ = 1;
    std::size_t buckets_ = 1;
    double wholeScale_ = 0.001;
};

}  // namespace

// Builds the page in one go and returns it as a string; writing it to a file is the caller's part.
// Each call has its own Page, so calls share no state through it.
std::string htmlReport(const Session& session, const ReportContext& context,
                       const ReportLimits& limits) {
    return Page(session, context, limits).make();
}

}  // namespace comdireta::report
