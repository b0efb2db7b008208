// JSON text read into nlohmann::json for the tests that check records.
//
// The parser is a heap of templates that every file calling
// nlohmann::json::parse compiles again, in every tree; here it is compiled
// once. Test files include this header instead of calling parse themselves.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace comdireta::test {

// The JSON in `text`; throws nlohmann::json::parse_error when it is none.
nlohmann::json parseJson(std::string_view text);

// The JSON in `text`, or a discarded value (is_discarded()) when it is none.
nlohmann::json parseJsonOrDiscarded(std::string_view text);

}  // namespace comdireta::test
