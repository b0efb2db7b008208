#include "replay_book.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "frame.h"
#include "trace_format.h"

namespace comdireta::sim {

namespace {

// STX, the text, ETX and the sum; a line edited by hand can hold less.
std::string frameText(std::string_view frame) {
    return frame.size() >= 3 ? std::string(frame.substr(1, frame.size() - 3)) : std::string();
}

// "working time 51.477 ms" in an exchange's note (text and JSON alike).
std::optional<std::chrono::microseconds> workTimeIn(const std::string& note) {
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
    return std::chrono::microseconds(static_cast<long long>(ms * 1000.0 + 0.5));
}

}  // namespace

ReplayBook ReplayBook::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
    }
    ReplayBook book = fromLines(lines);
    if (book.commands() == 0) {
        throw std::runtime_error(path + ": no command of a monitor's recording in it");
    }
    return book;
}

ReplayBook ReplayBook::fromLines(const std::vector<std::string>& lines) {
    using trace::Direction;
    ReplayBook book;
    std::optional<std::string> command;
    RecordedAnswer answer;
    bool answered = false;
    bool naked = false;  // the program NAKed the last reply: the next frame is a resend
    auto keep = [&]() {
        if (command && answered) {
            book.answers_[*command].push_back(std::move(answer));
        }
        command.reset();
        answer = RecordedAnswer{};
        answered = naked = false;
    };
    for (const std::string& line : lines) {
        const auto parsed = trace::parseLine(line, trace::kMonitorParties);
        if (!parsed) {
            continue;
        }
        const trace::TraceRecord& r = parsed->record;
        if (r.direction == Direction::ToPrinter && r.kind == "frame" && r.bytes &&
            r.checksumOk.value_or(false)) {
            keep();
            command = frameText(*r.bytes);
        } else if (!command) {
            continue;
        } else if (r.direction == Direction::ToHost && (r.kind == "ack" || r.kind == "nak") &&
                   !answered) {
            answered = true;
            answer.ack = r.kind == "ack";
        } else if (r.direction == Direction::ToHost && r.kind == "frame" && r.bytes && answered &&
                   answer.ack && statusSign(*r.bytes) != '!') {
            if (!answer.reply) {
                answer.reply = *r.bytes;
            } else if (naked) {
                answer.resends.push_back(*r.bytes);
            }
            naked = false;
        } else if (r.direction == Direction::ToPrinter && r.kind == "nak" && answer.reply) {
            naked = true;
        } else if (r.direction == Direction::Remark && r.kind == "exchange" && r.bytes &&
                   *r.bytes == *command) {
            answer.workTime = workTimeIn(r.note);
        }
    }
    keep();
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
