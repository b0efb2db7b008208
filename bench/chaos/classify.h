// What became of one command: the closed set of outcomes, and the judge that
// puts an exchange's result (or the port's failure) into exactly one of
// them. Anything that is not exactly one of the known shapes is
// Unclassified, which the run counts as a violation.
#pragma once

#include <optional>
#include <string>

#include "exchange.h"

namespace comdireta::chaos {

enum class Outcome {
    Success,
    ErrorCode,
    Nak,
    BadChecksum,
    Status,
    NoAnswer,
    NoReply,
    Silent,
    Disconnect,
    Unclassified,
};
inline constexpr int kOutcomeCount = static_cast<int>(Outcome::Unclassified) + 1;

// The table's row name ("success (+0000)") and column name ("ok").
const char* outcomeName(Outcome o);
const char* outcomeShort(Outcome o);

// `failure`: the kind of what the port threw, if it did (the device going
// away under the port is the one expected); `frame`: the command's frame as
// it should have gone out.
Outcome classify(const ExchangeResult& r, std::optional<PortError::Kind> failure,
                 const std::string& frame);

}  // namespace comdireta::chaos
