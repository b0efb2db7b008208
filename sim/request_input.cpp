#include "request_input.h"

namespace comdireta::sim {

namespace {

void dropCarriageReturn(RequestLines::Line& line) {
    // A line cut short keeps its first bytes only: its end is not there.
    if (!line.tooLong() && !line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        --line.length;
    }
}

}  // namespace

std::vector<RequestLines::Line> RequestInput::feed(std::string_view bytes, bool ended) {
    std::vector<RequestLines::Line> lines = lines_.feed(bytes);
    if (ended) {
        done_ = true;
        if (auto last = lines_.finish()) {
            lines.push_back(std::move(*last));
        }
    }
    for (RequestLines::Line& line : lines) {
        dropCarriageReturn(line);
    }
    return lines;
}

}  // namespace comdireta::sim
