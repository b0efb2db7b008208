// The chaos run's commands, in the order it sends them, and its one unit
// of time in figures.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "tool_commands.h"

namespace comdireta::chaos {

// The window's six commands: "Leitura X", the four of "Cupom Fiscal",
// "Status".
inline constexpr std::array<std::string_view, 6> kCommands = {
    kLeituraXCommand,        kCupomFiscalCommands[0], kCupomFiscalCommands[1],
    kCupomFiscalCommands[2], kCupomFiscalCommands[3], kStatusCommand,
};
inline constexpr int kCommandCount = static_cast<int>(kCommands.size());

inline double toMs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace comdireta::chaos
