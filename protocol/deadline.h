// The soonest of several moments, as every loop that waits on deadlines
// (the sim's printer, the monitor's tracker and its event loop) gathers them.
#pragma once

#include <optional>
#include <type_traits>

namespace comdireta {

// Makes `soonest` the earlier of itself and `candidate`; an empty one counts
// as no deadline at all.
template <typename TimePoint>
void earliest(std::optional<TimePoint>& soonest,
              const std::optional<std::type_identity_t<TimePoint>>& candidate) {
    if (candidate && (!soonest || *candidate < *soonest)) {
        soonest = candidate;
    }
}

template <typename TimePoint>
void earliest(std::optional<TimePoint>& soonest, const std::type_identity_t<TimePoint>& candidate) {
    earliest(soonest, std::optional<TimePoint>(candidate));
}

}  // namespace comdireta
