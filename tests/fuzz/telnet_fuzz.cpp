// libFuzzer's entry for the network line's codec: every input is what a
// server sends (see telnet_harness.h); a broken promise stops the fuzzer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "telnet_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> broken = comdireta::fuzz::checkTelnetCodec(input);
    if (!broken.empty()) {
        for (const std::string& what : broken) {
            std::fprintf(stderr, "  violated: %s\n", what.c_str());
        }
        std::abort();
    }
    return 0;
}
