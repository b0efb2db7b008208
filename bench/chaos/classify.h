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

// What the serial layer says when the device goes away under the port.
inline constexpr const char* kDisconnected = "Device COM1 was disconnected";

// `error`: what the port threw, if it did; `frame`: the command's frame as
// it should have gone out.
Outcome classify(const ExchangeResult& r, const std::optional<std::string>& error,
                 const std::string& frame);

}  // namespace comdireta::chaos
