// libFuzzer's entry for one parser (COMDIRETA_FUZZ_TARGET names it, see
// parser_checks.h): an input that breaks a promise stops the fuzzer with the
// input and what went wrong.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "parser_checks.h"

namespace {

comdireta::fuzz::Violations (*targetCheck())(std::string_view) {
    for (const comdireta::fuzz::ParserTarget& target : comdireta::fuzz::kParserTargets) {
        if (std::string_view(target.name) == COMDIRETA_FUZZ_TARGET) {
            return target.check;
        }
    }
    std::fprintf(stderr, "no parser target named %s\n", COMDIRETA_FUZZ_TARGET);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto check = targetCheck();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const comdireta::fuzz::Violations violations = check(input);
    if (!violations.empty()) {
        std::fprintf(stderr, "\ninput: \"%s\"\n", comdireta::fuzz::printable(input).c_str());
        for (const std::string& violation : violations) {
            std::fprintf(stderr, "  violated: %s\n", violation.c_str());
        }
        std::abort();
    }
    return 0;
}
