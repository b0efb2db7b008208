// The few figures every program gives of a series of times: the middle
// value, a percentile and the worst. Any type that sorts and adds works:
// plain numbers, or durations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace comdireta {

// The middle value, the mean of the middle two for an even count: the
// figure comdireta-send and the monitor print. A series of whole
// microseconds has its mean in fractional ones. Zero for none.
template <typename T>
auto median(std::vector<T> values) -> decltype((values[0] + values[0]) / 2.0) {
    using Mean = decltype((values[0] + values[0]) / 2.0);
    if (values.empty()) {
        return Mean{};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? Mean(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The value at fraction q (0 to 1) of the sorted values, by nearest rank:
// 0 gives the least, 1 the greatest. Zero for none.
template <typename T>
T percentile(std::vector<T> values, double q) {
    if (values.empty()) {
        return T{};
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The greatest value; zero for none.
template <typename T>
T worst(const std::vector<T>& values) {
    return values.empty() ? T{} : *std::max_element(values.begin(), values.end());
}

}  // namespace comdireta
