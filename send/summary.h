// The tally of a run: commands by verdict, whether each met its expectation,
// frames the printer sent on its own, and the spread of each command's time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "verdict.h"

namespace comdireta::send {

struct CommandTimes {
    std::string command;  // the bytes sent
    std::size_t count = 0;
    double minMs = 0;
    double medianMs = 0;  // the mean of the middle two for an even count
    double maxMs = 0;
};

class Summary {
public:
    void addCommand(const std::string& command, Verdict verdict, bool met, double ms);
    void addUnsolicited() { ++unsolicited_; }

    int sent() const { return sent_; }
    int met() const { return met_; }
    int unmet() const { return sent_ - met_; }
    int count(Verdict verdict) const;
    int unsolicited() const { return unsolicited_; }

    // Per command text, in the order each was first sent. Every command
    // counts, whatever its verdict: the time is what it took.
    std::vector<CommandTimes> times() const;

private:
    int sent_ = 0;
    int met_ = 0;
    int unsolicited_ = 0;
    std::map<Verdict, int> verdicts_;
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace comdireta::send
