/*
 * Turns the names of faults into Scenario values and back. One table, kNames, serves the look-up,
 * the list shown with an unknown name, and allScenarios(). parseScenario() cuts the text at its
 * first colon, finds the kind, then judges the argument by that kind; name() writes a parsed
 * scenario in a form that parses to the same value.
 */
#include "scenario.h"

#include <algorithm>
#include <array>
#include <utility>

namespace comdireta::sim {

namespace {

// A new FaultKind needs a row here and a larger count: without the row it cannot be parsed, and
// baseName() gives "?". The order of the rows is the order of allScenarios().
constexpr std::array<std::pair<FaultKind, std::string_view>, 14> kNames = {{
    {FaultKind::None, "none"},
    {FaultKind::Nak, "nak"},
    {FaultKind::Silent, "silent"},
    {FaultKind::AckOnly, "ack-only"},
    {FaultKind::Corrupt, "corrupt"},
    {FaultKind::CorruptAlways, "corrupt-always"},
    {FaultKind::Split, "split"},
    {FaultKind::EtxInside, "etx-inside"},
    {FaultKind::Noise, "noise"},
    {FaultKind::OneWrite, "one-write"},
    {FaultKind::Short, "short"},
    {FaultKind::Error, "error"},
    {FaultKind::StatusMid, "status-mid"},
    {FaultKind::HangUp, "hangup"},
}};

std::string_view baseName(FaultKind kind) {
    for (const auto& [k, name] : kNames) {
        if (k == kind) {
            return name;
        }
    }
    return "?";
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty text gives an empty list, not nullopt, so the caller has to test for both: that is how
// "split:" is refused. "1,,4" fails here, on the empty number between the commas.
std::optional<std::vector<std::size_t>> parsePieces(std::string_view text) {
    std::vector<std::size_t> pieces;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view number = text.substr(0, comma);
        // Six digits at most keep std::stoul from overflowing and make 999999 the largest piece.
        if (!allDigits(number) || number.size() > 6) {
            return std::nullopt;
        }
        const std::size_t size = std::stoul(std::string(number));
        if (size == 0) {
            return std::nullopt;
        }
        pieces.push_back(size);
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        // After "1," nothing is left, and the loop would end as if the list were whole.
        if (text.empty()) {
            return std::nullopt;  // a trailing comma
        }
    }
    return pieces;
}

}  // namespace

std::string Scenario::name() const {
    std::string text(baseName(kind));
    if (kind == FaultKind::Split) {
        char separator = ':';
        // A colon goes before the first size and commas before the others: 1 and 4 give
        // "split:1,4".
        for (const std::size_t size : pieces) {
            text += separator;
            text += std::to_string(size);
            separator = ',';
        }
    } else if (kind == FaultKind::Error) {
        text += ':' + code;
    }
    return text;
}

std::optional<Scenario> parseScenario(std::string_view text, std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<Scenario> {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return std::nullopt;
    };
    const auto colon = text.find(':');
    const std::string_view base = text.substr(0, colon);
    const auto found = std::find_if(kNames.begin(), kNames.end(),
                                    [base](const auto& entry) { return entry.second == base; });
    if (found == kNames.end()) {
        std::string names;
        for (const auto& entry : kNames) {
            names += (names.empty() ? "" : ", ") + std::string(entry.second);
        }
        return refuse((text.empty() ? std::string("a fault's name is missing")
                                    : "unknown fault \"" + std::string(text) + '"') +
                      "; the faults: " + names);
    }
    Scenario scenario;
    scenario.kind = found->first;
    const bool hasArgument = colon != std::string_view::npos;
    const std::string_view argument = hasArgument ? text.substr(colon + 1) : std::string_view{};
    switch (scenario.kind) {
        case FaultKind::Split: {
            // The default takes the same way as a given list, so it has to be valid for
            // parsePieces() too.
            auto pieces = parsePieces(hasArgument ? argument : "1,4");
            if (!pieces || pieces->empty()) {
                return refuse("split takes piece sizes from 1 to 999999 bytes, e.g. split:1,4: \"" +
                              std::string(text) + '"');
            }
            scenario.pieces = std::move(*pieces);
            return scenario;
        }
        case FaultKind::Error:
            // Only a missing colon brings the default code. "error:" has an argument, an empty
            // one, and is refused for its length.
            scenario.code = hasArgument ? std::string(argument) : std::string(kDefaultErrorCode);
            if (scenario.code.size() != 4 || !allDigits(scenario.code)) {
                return refuse("error takes a code of four digits, e.g. error:0012: \"" +
                              std::string(text) + '"');
            }
            return scenario;
        default:
            if (hasArgument) {
                return refuse(std::string(base) + " takes no argument: \"" + std::string(text) +
                              '"');
            }
            return scenario;
    }
}

const std::vector<Scenario>& allScenarios() {
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> list;
        for (const auto& entry : kNames) {
            // Dereferenced unchecked: every name in kNames must parse without an argument, so a
            // new kind that takes one needs a default.
            list.push_back(*parseScenario(entry.second));
        }
        return list;
    }();
    return all;
}

}  // namespace comdireta::sim
