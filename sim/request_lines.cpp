/*
 * Cuts input at LF into lines: add() counts every byte but stores a bounded part, and take()
 * closes a line and clears the state for the next one.
 */
#include "request_lines.h"

#include <algorithm>

namespace comdireta::sim {

void RequestLines::add(std::string_view piece) {
    length_ += piece.size();
    if (pending_.size() < max_ + 1) {
        pending_.append(piece.substr(0, max_ + 1 - pending_.size()));
    }
}

RequestLines::Line RequestLines::take() {
    // With a bound of 100, a line of 101 bytes leaves with 32 bytes of text and length 101.
    if (length_ > max_) {
        pending_.resize(std::min(pending_.size(), kShownBytes));
    }
    Line line{std::move(pending_), length_};
    pending_.clear();
    length_ = 0;
    return line;
}

std::vector<RequestLines::Line> RequestLines::feed(std::string_view bytes) {
    std::vector<Line> lines;
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        add(bytes.substr(0, end));
        lines.push_back(take());
        bytes.remove_prefix(end + 1);
    }
    add(bytes);
    return lines;
}

std::optional<RequestLines::Line> RequestLines::finish() {
    if (length_ == 0) {
        return std::nullopt;
    }
    return take();
}

}  // namespace comdireta::sim
