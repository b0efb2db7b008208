// A bound as the operator reads it in a message: whole seconds, rounded up,
// so that "within 3 s" is never shorter than the wait was ("3 s").
#pragma once

#include <chrono>
#include <string>

namespace comdireta {

inline std::string secondsText(std::chrono::milliseconds bound) {
    return std::to_string((bound.count() + 999) / 1000) + " s";
}

}  // namespace comdireta
