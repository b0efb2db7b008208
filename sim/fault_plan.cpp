/*
 * Picks the scenario for a command by trying its sources in a fixed order and naming the winner in
 * the reason. The random draw is made first but used last, so the rules above it do not disturb
 * the generator.
 */
#include "fault_plan.h"

namespace comdireta::sim {

void FaultPlan::addForPrefix(std::string prefix, Scenario scenario) {
    byPrefix_.emplace_back(std::move(prefix), std::move(scenario));
}

void FaultPlan::setRandom(double probability, std::uint64_t seed) {
    probability_ = probability;
    random_.seed(seed);
}

FaultPlan::Choice FaultPlan::choose(std::string_view commandText) {
    std::optional<Scenario> drawn;
    if (probability_ > 0) {
        // 53 bits, as many as a double holds exactly: every fraction in [0, 1)
        // is as likely as any other.
        const double coin = static_cast<double>(random_() >> 11) * 0x1.0p-53;
        // Drawn even when the coin loses: each choose() with random faults on uses two values,
        // which keeps a seed's sequence in step.
        const std::uint64_t pick = random_();
        if (coin < probability_) {
            static const std::vector<Scenario> pool = [] {
                std::vector<Scenario> list;
                for (const Scenario& s : allScenarios()) {
                    if (s.kind != FaultKind::None && s.kind != FaultKind::HangUp) {
                        list.push_back(s);
                    }
                }
                return list;
            }();
            drawn = pool[pick % pool.size()];
        }
    }

    // Moved out and reset, so it serves one command.
    if (next_) {
        Choice choice{std::move(*next_), "next command"};
        next_.reset();
        return choice;
    }
    const std::pair<std::string, Scenario>* best = nullptr;
    for (const auto& rule : byPrefix_) {
        // For "*015", "*01" beats "*0"; of two equal prefixes the one added first stays.
        if (commandText.starts_with(rule.first) &&
            (best == nullptr || rule.first.size() > best->first.size())) {
            best = &rule;
        }
    }
    if (best != nullptr) {
        return {best->second, "for " + best->first};
    }
    if (every_) {
        return {*every_, "every command"};
    }
    if (drawn) {
        return {std::move(*drawn), "random"};
    }
    return {};
}

}  // namespace comdireta::sim
