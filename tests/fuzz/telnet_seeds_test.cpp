// The network line codec's fuzz harness outside the fuzzer: every seed of its
// corpus (what ser2net sent in captures, and the shapes that once broke a
// Telnet client) passes its checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "telnet_harness.h"

namespace comdireta::fuzz {
namespace {

TEST(TelnetFuzzSeeds, EverySeedKeepsTheCodecsPromises) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(COMDIRETA_TELNET_CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string input{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        EXPECT_EQ(checkTelnetCodec(input), std::vector<std::string>{});
        ++seeds;
    }
    EXPECT_GE(seeds, 8);
}

}  // namespace
}  // namespace comdireta::fuzz
