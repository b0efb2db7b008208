/*
 * Runs nlohmann's parser for both helpers.
 */
#include "support/json_text.h"

namespace comdireta::test {

nlohmann::json parseJson(std::string_view text) {
    return nlohmann::json::parse(text);
}

nlohmann::json parseJsonOrDiscarded(std::string_view text) {
    // No callback (nullptr), and false turns exceptions off.
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace comdireta::test
