// libFuzzer's entry: every input is a printer script (see exchange_harness.h);
// a run that breaks a promise of the exchange stops the fuzzer with the
// script and what went wrong.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "exchange_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const comdireta::fuzz::RunReport report = comdireta::fuzz::runExchange(input);
    if (!report.violations.empty()) {
        std::fprintf(stderr, "\n%s\n", comdireta::fuzz::describeInput(input).c_str());
        for (const std::string& violation : report.violations) {
            std::fprintf(stderr, "  violated: %s\n", violation.c_str());
        }
        std::abort();
    }
    return 0;
}
