// A recording, as the virtual printer replays it. Every line that reads as a
// record, written back in its own form (a line starting with '{' as JSON, any
// other as text), reads back as the same record at the same time of day:
// what one program writes, another takes up unchanged. Only the note may
// change on the way, as every writer cleans it. Then the whole recording
// goes into a replay book, whose answers must come out of the recording: a
// NAK carries no reply, resends follow a reply, every reply and resend is a
// frame the printer sent, no reply is a status frame, and the last answer of
// a command is given again once its recorded ones are used up. And every
// record makes a pcapng packet block that a reader can walk: its length at
// both ends and a multiple of four, its bytes as long as it says, its
// options ending where the block ends. Last, the recording's session
// report: made without a crash, and well formed whatever the recording
// holds (every text escaped, the page's data holding no '<' at all).

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "frame.h"
#include "html_report.h"
#include "parser_checks.h"
#include "pcapng.h"
#include "replay_book.h"
#include "session.h"
#include "trace_format.h"

namespace comdireta::fuzz {

namespace {

using namespace std::chrono;
using trace::Direction;
using trace::ParsedLine;
using trace::TraceRecord;

std::string recordText(const ParsedLine& parsed) {
    return trace::formatLine(trace::TraceFormat::Json, system_clock::time_point(parsed.timeOfDay),
                             parsed.record, trace::kMonitorParties);
}

// A moment whose local time of day is `timeOfDay` (a leap second's :60 is
// the next minute's :00). Mid-January is far from any zone's daylight-saving
// change, which would move the hour.
system_clock::time_point momentAt(microseconds timeOfDay) {
    const system_clock::time_point base = sys_days{year(2026) / January / 15} + hours(12);
    return base + (timeOfDay - trace::timeOfDay(base));
}

void checkRoundTrip(const std::string& line, const ParsedLine& first, Violations& violations) {
    const auto format = line.starts_with('{') ? trace::TraceFormat::Json : trace::TraceFormat::Text;
    const std::string written =
        trace::formatLine(format, momentAt(first.timeOfDay), first.record, trace::kMonitorParties);
    const auto again = trace::parseLine(written, trace::kMonitorParties);
    if (!again) {
        violations.push_back("read as " + recordText(first) + ", written as " + printable(written) +
                             ", not read back");
        return;
    }
    TraceRecord expected = first.record;
    expected.note = trace::cleanNote(expected.note);
    const microseconds time = first.timeOfDay % hours(24);
    if (again->record != expected || again->timeOfDay != time) {
        violations.push_back("read as " + recordText(first) + ", written as " + printable(written) +
                             ", read back as " + recordText(*again));
    }
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 4; k-- > 0;) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    }
    return v;
}

// What is wrong with an enhanced packet block, if anything.
std::optional<std::string> packetBlockProblem(std::string_view block) {
    if (block.size() < 32 || block.size() % 4 != 0) {
        return "a block of " + std::to_string(block.size()) + " bytes";
    }
    if (le32(block, 0) != 6 || le32(block, 4) != block.size() ||
        le32(block, block.size() - 4) != block.size()) {
        return std::string("its type or lengths do not match its size");
    }
    const std::uint32_t captured = le32(block, 20);
    if (le32(block, 24) != captured) {
        return std::string("captured and original lengths differ");
    }
    std::size_t at = 28 + (captured + 3) / 4 * 4;
    const std::size_t end = block.size() - 4;
    while (at < end) {
        if (at + 4 > end) {
            return std::string("an option's header runs past the block");
        }
        const std::uint32_t code =
            static_cast<unsigned char>(block[at]) | static_cast<unsigned char>(block[at + 1]) << 8;
        const std::uint32_t length = static_cast<unsigned char>(block[at + 2]) |
                                     static_cast<unsigned char>(block[at + 3]) << 8;
        at += 4 + (length + 3) / 4 * 4;
        if (at > end) {
            return "option " + std::to_string(code) + " runs past the block";
        }
        if (code == 0) {
            return at == end ? std::nullopt
                             : std::optional<std::string>("bytes after the end of the options");
        }
    }
    return at == end ? std::nullopt : std::optional<std::string>("the data runs past the block");
}

void checkPacket(const ParsedLine& parsed, Violations& violations) {
    const std::string block = trace::pcapngPacket(momentAt(parsed.timeOfDay), parsed.record);
    if (const auto problem = packetBlockProblem(block)) {
        violations.push_back("read as " + recordText(parsed) + ", its pcapng packet: " + *problem);
    }
}

void checkReplayBook(const std::vector<std::string>& lines,
                     const std::vector<std::optional<ParsedLine>>& parsed, Violations& violations) {
    sim::ReplayBook book = sim::ReplayBook::fromLines(lines);
    std::map<std::string, int> sent;  // a command's text, how often the program sent it
    std::set<std::string> printerFrames;
    for (const auto& p : parsed) {
        if (!p || p->record.kind != "frame" || !p->record.bytes) {
            continue;
        }
        const std::string& frame = *p->record.bytes;
        if (p->record.direction == Direction::ToPrinter && p->record.checksumOk == true) {
            ++sent[frameText(frame)];
        } else if (p->record.direction == Direction::ToHost) {
            printerFrames.insert(frame);
        }
    }
    std::size_t answered = 0;
    for (const auto& [command, times] : sent) {
        const std::string what = "the answer to " + printable(command);
        std::optional<sim::RecordedAnswer> previous;
        for (int take = 1; take <= times + 1; ++take) {
            const std::optional<sim::RecordedAnswer> answer = book.take(command);
            if (!answer) {
                if (previous) {
                    violations.push_back(what + " is gone after " + std::to_string(take - 1));
                }
                break;
            }
            answered += take == 1 ? 1 : 0;
            if (answer->answerLength > answer->sends.size()) {
                violations.push_back(what + " answers with more sends than it holds");
            }
            auto checkSends = [&](const std::vector<sim::RecordedSend>& sends, const char* which) {
                for (const sim::RecordedSend& send : sends) {
                    if (send.kind == sim::RecordedSend::Kind::Frame &&
                        !printerFrames.contains(send.bytes)) {
                        violations.push_back(what + " holds " + which +
                                             " the printer never sent: " + printable(send.bytes));
                    }
                }
            };
            checkSends(answer->sends, "a frame");
            checkSends(answer->resends, "a resend");
            if (take == times + 1 && previous && *answer != *previous) {
                violations.push_back(what + " is not the last one again once they are used up");
            }
            previous = answer;
        }
    }
    if (answered != book.commands()) {
        violations.push_back("the book answers " + std::to_string(book.commands()) + " commands, " +
                             std::to_string(answered) + " of them recorded");
    }
}

// Where the page is not what the report's writer alone could have made: a
// '<' that opens no element of the page's own, an '&' that starts no
// entity, a '<' inside the page's data, bytes that are not UTF-8.
std::optional<std::string> pageProblem(std::string_view page) {
    static const std::set<std::string_view> kElements = {
        "!DOCTYPE", "html", "head",   "meta",  "title",   "style",   "body",  "header", "h1",
        "h2",       "h3",   "p",      "span",  "section", "ul",      "li",    "dl",     "dt",
        "dd",       "code", "strong", "em",    "details", "summary", "table", "thead",  "tbody",
        "tr",       "th",   "td",     "svg",   "rect",    "line",    "text",  "title",  "a",
        "g",        "div",  "input",  "label", "script"};
    for (std::size_t i = 0; i < page.size(); ++i) {
        const char c = page[i];
        if (c == '&') {
            std::size_t k = i + 1;
            while (k < page.size() && k - i < 10 &&
                   (std::isalnum(static_cast<unsigned char>(page[k])) || page[k] == '#')) {
                ++k;
            }
            if (k == i + 1 || k >= page.size() || page[k] != ';') {
                return "an '&' at " + std::to_string(i) + " that starts no entity";
            }
        }
        if (c != '<') {
            continue;
        }
        std::size_t k = i + 1 + (i + 1 < page.size() && page[i + 1] == '/' ? 1 : 0);
        const std::size_t from = k;
        while (k < page.size() &&
               (std::isalnum(static_cast<unsigned char>(page[k])) || page[k] == '!')) {
            ++k;
        }
        const std::string_view name = page.substr(from, k - from);
        if (!kElements.contains(name)) {
            return "a '<' at " + std::to_string(i) + " that opens no element of the page's: " +
                   printable(std::string(page.substr(i, 20)));
        }
        // The style sheet and the script are the page's own text; the data
        // may hold no '<' at all.
        for (const std::string_view raw : {std::string_view("style"), std::string_view("script")}) {
            if (name == raw && page[i + 1] != '/') {
                const std::string close = "</" + std::string(raw) + ">";
                const std::size_t end = page.find(close, i);
                if (end == std::string_view::npos) {
                    return "a " + std::string(raw) + " element that is not closed";
                }
                const std::size_t body = page.find('>', i) + 1;
                if (page.substr(i, body - i).find("report-data") != std::string_view::npos &&
                    page.substr(body, end - body).find_first_of("<&") != std::string_view::npos) {
                    return std::string("a '<' or '&' in the page's data");
                }
                i = end + close.size() - 1;
            }
        }
    }
    for (std::size_t i = 0; i < page.size();) {
        const auto lead = static_cast<unsigned char>(page[i]);
        const std::size_t n = lead < 0x80    ? 1
                              : lead >= 0xF0 ? 4
                              : lead >= 0xE0 ? 3
                              : lead >= 0xC2 ? 2
                                             : 0;
        if (n == 0 || i + n > page.size()) {
            return "a byte at " + std::to_string(i) + " that is not UTF-8";
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(page[i + k]) & 0xC0) != 0x80) {
                return "a byte at " + std::to_string(i) + " that is not UTF-8";
            }
        }
        i += n;
    }
    return std::nullopt;
}

void checkReport(const std::vector<std::optional<ParsedLine>>& parsed, Violations& violations) {
    std::vector<trace::TimedRecord> records;
    for (const auto& p : parsed) {
        if (p) {
            records.push_back({p->moment.value_or(momentAt(p->timeOfDay)), p->record});
        }
    }
    const report::Session session =
        report::sessionOfRecords("comdireta-monitor", "the recording", records);
    const std::string page = report::htmlReport(session, {});
    if (const auto problem = pageProblem(page)) {
        violations.push_back("its report: " + *problem);
    }
}

}  // namespace

Violations checkTrace(std::string_view input) {
    Violations violations;
    const std::vector<std::string_view> views = linesOf(input);
    const std::vector<std::string> lines(views.begin(), views.end());
    std::vector<std::optional<ParsedLine>> parsed;
    for (const std::string& line : lines) {
        parsed.push_back(trace::parseLine(line, trace::kMonitorParties));
        if (parsed.back()) {
            checkRoundTrip(line, *parsed.back(), violations);
            checkPacket(*parsed.back(), violations);
        }
    }
    checkReplayBook(lines, parsed, violations);
    checkReport(parsed, violations);
    return violations;
}

}  // namespace comdireta::fuzz
