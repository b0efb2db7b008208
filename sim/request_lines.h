// Standard input cut into request lines, with a bound on a line.
//
// Whatever is piped in, memory stays bounded and the work linear: each byte is
// looked at once, and a line longer than the bound keeps only its first bytes
// (to be logged) while the rest is counted and dropped up to its newline.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace comdireta::sim {

class RequestLines {
public:
    // What a line that is too long keeps of itself.
    static constexpr std::size_t kShownBytes = 32;

    explicit RequestLines(std::size_t maxLine) : max_(maxLine) {}

    struct Line {
        std::string text;    // a line too long: only its first kShownBytes
        std::size_t length;  // every byte it had, the newline not counted

        bool tooLong() const { return length > text.size(); }
    };

    // The lines that `bytes` complete, without their newlines.
    std::vector<Line> feed(std::string_view bytes);

    // At the end of input: the last line if it had no newline.
    std::optional<Line> finish();

private:
    void add(std::string_view piece);
    Line take();

    std::size_t max_;
    std::string pending_;
    std::size_t length_ = 0;
};

}  // namespace comdireta::sim
