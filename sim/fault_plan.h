// Which scenario the next command gets.
//
// In order of precedence: one armed for the next command only (the `fault`
// request), the rule with the longest prefix of the command text
// (--fault-for), the one for every command (--fault), a random draw
// (--random-faults), none.
//
// With random faults on, every command draws, whether or not a rule above
// wins, so that a seed gives the same sequence of draws for the same sequence
// of commands. The draw is built on std::mt19937_64 alone (whose output the
// standard fixes) and not on the distributions (whose output it does not), so
// a seed means the same on every platform. It never draws none or hangup: a
// random run should neither look clean nor end the sim.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario.h"

namespace comdireta::sim {

class FaultPlan {
public:
    struct Choice {
        Scenario scenario;
        std::string reason;  // "next command", "for *01", "every command", "random", ""
    };

    // The one armed before and not yet used, which this one replaces.
    std::optional<Scenario> armNext(Scenario scenario) {
        return std::exchange(next_, std::move(scenario));
    }
    void setEveryCommand(Scenario scenario) { every_ = std::move(scenario); }
    void addForPrefix(std::string prefix, Scenario scenario);
    // probability from 0 to 1.
    void setRandom(double probability, std::uint64_t seed);

    Choice choose(std::string_view commandText);

private:
    std::optional<Scenario> next_;
    std::optional<Scenario> every_;
    std::vector<std::pair<std::string, Scenario>> byPrefix_;
    double probability_ = 0;
    std::mt19937_64 random_;
};

}  // namespace comdireta::sim
