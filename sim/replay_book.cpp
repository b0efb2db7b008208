#include "replay_book.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "frame.h"
#include "trace_format.h"
#include "user_file.h"

namespace comdireta::sim {

namespace {

using std::chrono::microseconds;
using trace::Direction;

// The monitor gives a frame up this long after its last byte, and stamps the
// incomplete frame then, not when its bytes came.
constexpr std::chrono::milliseconds kMonitorFrameTimeout{500};

// "working time 51.477 ms" in an exchange's note (text and JSON alike).
std::optional<microseconds> workTimeIn(const std::string& note) {
    static constexpr std::string_view kKey = "working time ";
    const auto at = note.find(kKey);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* start = note.c_str() + at + kKey.size();
    char* end = nullptr;
    const double ms = std::strtod(start, &end);
    if (end == start || ms < 0) {
        return std::nullopt;
    }
    return microseconds(static_cast<long long>(ms * 1000.0 + 0.5));
}

RecordedSend sent(RecordedSend::Kind kind, std::string bytes, microseconds at) {
    RecordedSend send;
    send.kind = kind;
    send.bytes = std::move(bytes);
    send.at = std::max(at, microseconds::zero());
    return send;
}

// A command and what the printer sent after it, while the recording is read.
struct Entry {
    std::string command;
    microseconds commandAt{};
    RecordedAnswer answer;
    std::deque<microseconds> naks;  // the program's NAKs that no resend has followed yet
    bool summed = false;            // the monitor's summary line of its exchange came

    std::optional<std::size_t> firstAnswer() const {
        for (std::size_t i = 0; i < answer.sends.size(); ++i) {
            const RecordedSend::Kind kind = answer.sends[i].kind;
            if (kind == RecordedSend::Kind::Ack || kind == RecordedSend::Kind::Nak) {
                return i;
            }
        }
        return std::nullopt;
    }

    void add(RecordedSend send) {
        RecordedAnswer& a = answer;
        if (!a.sends.empty()) {
            // In the order recorded, whatever the stamps say.
            send.at = std::max(send.at, a.sends.back().at);
        }
        const auto first = firstAnswer();
        const bool answers = !first && (send.kind == RecordedSend::Kind::Ack ||
                                        send.kind == RecordedSend::Kind::Nak);
        // The reply: the first frame after the ACK that is not a status frame.
        const bool reply = first && a.answerLength == *first + 1 &&
                           a.sends[*first].kind == RecordedSend::Kind::Ack &&
                           send.kind == RecordedSend::Kind::Frame && statusSign(send.bytes) != '!';
        a.sends.push_back(std::move(send));
        if (answers || reply) {
            a.answerLength = a.sends.size();
        }
    }

    // The exchange's working time: its ACK to the reply's first byte.
    void sum(std::optional<microseconds> work) {
        summed = true;
        const auto first = firstAnswer();
        RecordedAnswer& a = answer;
        if (!work || !first || a.answerLength <= *first + 1) {
            return;
        }
        RecordedSend& reply = a.sends[a.answerLength - 1];
        reply.firstAt = std::min(a.sends[*first].at + *work, reply.at);
    }
};

}  // namespace

std::size_t ReplayBook::recorded() const {
    std::size_t all = 0;
    for (const auto& [command, answers] : answers_) {
        all += answers.size();
    }
    return all;
}

ReplayBook ReplayBook::load(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        // An ifstream opens a directory and reads nothing from it, which
        // would read as a file without a recording.
        throw std::runtime_error(path + ": a directory, not a monitor's recording");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    std::string whole;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        whole.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    std::string_view text = whole;
    if (startOfText(text) == TextEncoding::Utf16) {
        throw std::runtime_error(path + ": " + std::string(kUtf16Text));
    }
    std::vector<std::string> lines;
    std::istringstream split{std::string(text)};
    for (std::string line; std::getline(split, line);) {
        lines.push_back(std::move(line));
    }
    ReplayBook book = fromLines(lines);
    if (book.commands() == 0) {
        throw std::runtime_error(path + ": no command of a monitor's recording in it");
    }
    return book;
}

ReplayBook ReplayBook::fromLines(const std::vector<std::string>& lines) {
    std::vector<Entry> entries;
    bool open = false;         // entries.back() takes what the printer sends
    std::size_t unsummed = 0;  // entries before this one have their summary line
    for (const std::string& line : lines) {
        const auto parsed = trace::parseLine(line, trace::kMonitorParties);
        if (!parsed) {
            continue;
        }
        const trace::TraceRecord& r = parsed->record;
        const microseconds now = parsed->timeOfDay;
        if (r.direction == Direction::ToPrinter && r.kind == "frame" && r.bytes) {
            // A frame with a bad checksum is no command: the printer NAKs it
            // of its own accord, and what it sends next answers nothing.
            open = r.checksumOk.value_or(false);
            if (open) {
                entries.emplace_back();
                entries.back().command = frameText(*r.bytes);
                entries.back().commandAt = now;
            }
            continue;
        }
        if (r.direction == Direction::Remark && r.kind == "exchange" && r.bytes) {
            // Exchanges are summed up in the order their commands came; one
            // is summed up only once the next command has ended it.
            for (std::size_t i = unsummed; i < entries.size(); ++i) {
                if (entries[i].command == *r.bytes) {
                    entries[i].sum(workTimeIn(r.note));
                    unsummed = i + 1;
                    break;
                }
            }
            continue;
        }
        if (!open) {
            continue;
        }
        Entry& entry = entries.back();
        if (r.direction == Direction::ToPrinter) {
            if (r.kind == "nak" && !entry.answer.sends.empty()) {
                entry.naks.push_back(now);
            }
            continue;
        }
        if (r.direction != Direction::ToHost) {
            continue;
        }
        const microseconds after = trace::dayDifference(now, entry.commandAt);
        if (r.kind == "ack" || r.kind == "nak") {
            const bool ack = r.kind == "ack";
            entry.add(sent(ack ? RecordedSend::Kind::Ack : RecordedSend::Kind::Nak,
                           std::string(1, ack ? ACK : NAK), after));
        } else if (r.kind == "frame" && r.bytes && !entry.naks.empty()) {
            entry.answer.resends.push_back(sent(RecordedSend::Kind::Frame, *r.bytes,
                                                trace::dayDifference(now, entry.naks.front())));
            entry.naks.pop_front();
        } else if (r.kind == "frame" && r.bytes) {
            entry.add(sent(RecordedSend::Kind::Frame, *r.bytes, after));
        } else if (r.kind == "noise" && r.bytes) {
            entry.add(sent(RecordedSend::Kind::Noise, *r.bytes, after));
        } else if (r.kind == "incomplete" && r.bytes) {
            const microseconds came =
                trace::dayDifference(now - kMonitorFrameTimeout, entry.commandAt);
            entry.add(sent(RecordedSend::Kind::Incomplete, *r.bytes, came));
        }
    }
    ReplayBook book;
    for (Entry& entry : entries) {
        // A command the recording ends on, before the printer said anything,
        // tells nothing; one the monitor summed up was answered by silence.
        if (!entry.answer.sends.empty() || entry.summed) {
            book.answers_[entry.command].push_back(std::move(entry.answer));
        }
    }
    return book;
}

std::optional<RecordedAnswer> ReplayBook::take(const std::string& command) {
    const auto found = answers_.find(command);
    if (found == answers_.end() || found->second.empty()) {
        return std::nullopt;
    }
    auto& queue = found->second;
    RecordedAnswer answer = queue.front();
    if (queue.size() > 1) {
        queue.pop_front();
    }
    return answer;
}

}  // namespace comdireta::sim
