// The frame and its checksum.

#include <gtest/gtest.h>

#include "frame.h"
#include "support/hex.h"

namespace comdireta {
namespace {

using test::hex;

TEST(Frame, CommandFramesOfTheFixedCommands) {
    struct Case {
        std::string text;
        std::size_t length;
        std::string tail;  // ETX and checksum, in hex
    };
    const Case cases[] = {
        {"*34", 6, "03 96"},
        {"*15", 6, "03 95"},
        {"*01", 6, "03 90"},
        {"*02|1|00000000000001|1,00|Un|T12,00%|teste", 45, "03 58"},  // the sum wraps
        {"*06|1|11,00", 14, "03 AC"},
        {"*07|volte sempre!!!", 22, "03 4B"},
        {"", 3, "03 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string frame = buildFrame(c.text);
        ASSERT_EQ(frame.size(), c.length);
        EXPECT_EQ(frame.front(), STX);
        EXPECT_EQ(frame.substr(1, c.text.size()), c.text);
        EXPECT_EQ(hex(frame.substr(frame.size() - 2)), c.tail);
        EXPECT_TRUE(checksumMatches(frame));
    }
    EXPECT_EQ(hex(buildFrame("*15")), "02 2A 31 35 03 95");
}

TEST(Frame, ChecksumEdges) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        unsigned char sum;
    };
    const Case cases[] = {
        {"empty", "", 0x00},
        {"wraps to zero and is still one byte", "\x80\x80"s, 0x00},
        {"high bytes count unsigned", "\xFF\x02"s, 0x01},
        {"a zero byte ends the sum", "\x02\x10\x00\x7F\x7F"s, 0x12},
        {"at most 2001 bytes count", std::string(2001, '\x01') + std::string(50, '\x01'),
         2001 % 256},
        {"the 2001st byte still counts",
         std::string(2000, '\0').replace(0, 2000, 2000, '\x01') + "\x05", (2000 + 5) % 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sum = CalcChecksum(c.bytes);
        ASSERT_EQ(sum.size(), 1u);
        EXPECT_EQ(static_cast<unsigned char>(sum[0]), c.sum);
    }
}

TEST(Frame, ReplyVerificationAndFieldsByPosition) {
    using namespace std::string_literals;
    const std::string good = buildFrame("*15+0000");  // STX *15 + 0000 ETX sum: 11 bytes
    struct Case {
        const char* what;
        std::string reply;
        bool matches;
        char sign;
        std::string code;
    };
    std::string corrupted = good;
    corrupted.back() = static_cast<char>(corrupted.back() + 1);
    const std::string seven = "\x02*15+\x03" + CalcChecksum("\x02*15+\x03");
    const std::string withZero = "\x02*15-0001\x00junk\x03"s;
    const Case cases[] = {
        {"good", good, true, '+', "0000"},
        {"bad checksum", corrupted, false, '+', "0000"},
        {"zero inside: bytes after it cannot change the sum", withZero + CalcChecksum(withZero),
         true, '-', "0001"},
        {"stray bytes before count in the sum",
         "\x06" + good.substr(0, 10) + CalcChecksum("\x06" + good.substr(0, 10)), true, '5',
         "+000"},
        {"rejected marker has no sign", std::string(kRejected), false, '\0', ""},
        {"four bytes", "ab\x03" + CalcChecksum("ab\x03"), true, '\0', ""},
        {"five bytes: empty code", "abc\x03" + CalcChecksum("abc\x03"), true,
         CalcChecksum("abc\x03")[0], ""},
        {"seven bytes: the code takes in ETX and the checksum", seven, true, '+', seven.substr(5)},
        {"empty", "", false, '\0', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checksumMatches(c.reply), c.matches);
        EXPECT_EQ(statusSign(c.reply), c.sign);
        EXPECT_EQ(resultCode(c.reply), c.code);
    }
}

TEST(Frame, UpToZero) {
    using namespace std::string_literals;
    EXPECT_EQ(upToZero("\x06\x00junk"s), "\x06");
    EXPECT_EQ(upToZero("\x15"s), "\x15");
    EXPECT_EQ(upToZero("\x00"s), "");
}

}  // namespace
}  // namespace comdireta
