// The command texts the tool's buttons send.
#pragma once

#include <array>
#include <string_view>

namespace comdireta {

// "Leitura X": the printer's X report.
inline constexpr std::string_view kLeituraXCommand = "*15";

// "Cupom Fiscal": a receipt of one item, opened, the item sold, paid and
// closed with a message, one command each.
inline constexpr std::array<std::string_view, 4> kCupomFiscalCommands = {
    "*01",
    "*02|1|00000000000001|1,00|Un|T12,00%|teste",
    "*06|1|11,00",
    "*07|volte sempre!!!",
};

// "Status": the printer's state.
inline constexpr std::string_view kStatusCommand = "*34";

}  // namespace comdireta
