/*
 * Counts and times are added one command at a time; the spread is worked out only when times() is
 * asked for it.
 */
#include "summary.h"

#include "statistics.h"

namespace comdireta::send {

void Summary::addCommand(const std::string& command, Verdict verdict, bool met, double ms) {
    ++sent_;
    met_ += met ? 1 : 0;
    ++verdicts_[verdict];
    auto [it, fresh] = times_.try_emplace(command);
    // Only the first sending of a text enters order_, so each entry there has a non-empty list in
    // times_ and at() finds it.
    if (fresh) {
        order_.push_back(command);
    }
    it->second.push_back(ms);
}

int Summary::count(Verdict verdict) const {
    const auto it = verdicts_.find(verdict);
    return it == verdicts_.end() ? 0 : it->second;
}

std::vector<CommandTimes> Summary::times() const {
    std::vector<CommandTimes> out;
    for (const std::string& command : order_) {
        const std::vector<double>& ms = times_.at(command);
        out.push_back({command, ms.size(), percentile(ms, 0), median(ms), worst(ms)});
    }
    return out;
}

}  // namespace comdireta::send
