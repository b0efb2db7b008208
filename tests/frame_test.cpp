// The frame and its checksum, how a checked reply ends an exchange, and the
// figures of a series of times.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "exchange_end.h"
#include "frame.h"
#include "statistics.h"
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
    // Checksums below are summed by hand, not by the code under test.
    const std::string seven = "\x02*15+\x03\xC0"s;
    const Case cases[] = {
        {"good", good, true, '+', "0000"},
        {"bad checksum", corrupted, false, '+', "0000"},
        {"zero inside: bytes after it cannot change the sum", "\x02*15-0001\x00junk\x03\x80"s, true,
         '-', "0001"},
        {"stray bytes before count in the sum", "\x06\x02*15+0000\x03\x86"s, true, '5', "+000"},
        {"rejected marker has no sign", std::string(kRejected), false, '\0', ""},
        {"four bytes", "ab\x03\xC6"s, true, '\0', ""},
        {"five bytes: empty code", "abc\x03)", true, ')', ""},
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

// A frame whose checksum byte is `sum`: two copies of the status frame below
// glued to any frame still pass the additive checksum when it is 0x00 or 0x80.
std::string frameWithSum(unsigned char sum) {
    // Three printable bytes reach every sum; the first hit is soon found.
    for (char a = '!'; a <= '~'; ++a) {
        for (char b = '!'; b <= '~'; ++b) {
            for (char c = '!'; c <= '~'; ++c) {
                const std::string frame = buildFrame(std::string("*34!") + a + b + c);
                if (static_cast<unsigned char>(frame.back()) == sum) {
                    return frame;
                }
            }
        }
    }
    return {};
}

TEST(Frame, TwoFramesReadAsOne) {
    using namespace std::string_literals;
    const std::string status = buildFrame("*15!0000|00000000");
    const std::string ok = buildFrame("*15+0000");
    const std::string zeroFrame = "\x02*15+0000\x00zz\x03\x7D"s;  // summed up to the zero
    const std::string longFrame = buildFrame(std::string(2500, 'F'));
    const std::string sumsToZero = frameWithSum(0x80);
    ASSERT_FALSE(sumsToZero.empty());
    ASSERT_TRUE(checksumMatches(sumsToZero + ok)) << "the pair passes as one reply";
    std::string badFirst = status;
    badFirst.back() = static_cast<char>(badFirst.back() + 1);
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t first;
    };
    const Case cases[] = {
        {"a status frame, then the reply", status + ok, status.size()},
        {"three frames: the first is taken", ok + status + ok, ok.size()},
        {"the pair whose sum passes as one reply", sumsToZero + ok, sumsToZero.size()},
        {"a first frame summed up to its zero byte", zeroFrame + ok, zeroFrame.size()},
        {"a first frame summed over its first 2001 bytes", longFrame + ok, longFrame.size()},
        {"one frame", ok, 0},
        {"a stray byte before: one reply, as before", "z" + status + ok, 0},
        {"the first frame's checksum fails", badFirst + ok, 0},
        {"no STX after the first frame", status + "z" + ok, 0},
        {"what follows is too short to end a reply", status + "\x02\x03\x05", 0},
        {"what follows does not end a frame", status + ok + "z", 0},
        {"ETX everywhere", std::string(64, ETX), 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(firstOfTwoFrames(c.bytes), c.first) << hex(c.bytes);
    }
}

TEST(Frame, UpToZero) {
    using namespace std::string_literals;
    EXPECT_EQ(upToZero("\x06\x00junk"s), "\x06");
    EXPECT_EQ(upToZero("\x15"s), "\x15");
    EXPECT_EQ(upToZero("\x00"s), "");
}

// Frames as the logs hold them, some cut short by hand: the text is what
// stands between STX and ETX, never a byte of the frame's ends.
TEST(Frame, CommandTextOfAFrame) {
    using namespace std::string_literals;
    const struct {
        std::string frame;
        std::string text;
    } cases[] = {
        {"\x02*15\x03\x95"s, "*15"},
        {"\x02*07|volte sempre!!!\x03\x4b"s, "*07|volte sempre!!!"},
        {"\x02\x03\x05"s, ""},                  // no text at all
        {"\x02*15+0000\x03\x80"s, "*15+0000"},  // a reply's text
        {"\x02\x03"s, ""},                      // shorter than a frame
        {"\x02"s, ""},
        {""s, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.frame));
        EXPECT_EQ(frameText(c.frame), c.text);
    }
}

// A reply whose checksum matched is judged by byte 5 alone: "+" and "-"
// carry a result, "!" a status, anything else no sign the printer uses; a
// reply with no byte 5 is too short to have one.
TEST(Frame, ACheckedReplyEndsItsExchangeByItsSign) {
    using namespace std::string_literals;
    const struct {
        std::string reply;
        ExchangeEnd end;
    } cases[] = {
        {"\x02*15+0000\x03\x80"s, ExchangeEnd::Replied},
        {"\x02*15-0042\x03\x86"s, ExchangeEnd::Replied},
        {"\x02*15+\x03\x00"s, ExchangeEnd::Replied},  // a sign, however short its code
        {"\x02*15!0040|0\x03\x00"s, ExchangeEnd::StatusChange},
        {"\x02*15?0000\x03\x00"s, ExchangeEnd::OtherSign},
        {"\x02*15\x03\x00"s, ExchangeEnd::OtherSign},  // byte 5 is ETX
        {"\x02*1\x03"s, ExchangeEnd::ShortReply},
        {"\x02\x03\x05"s, ExchangeEnd::ShortReply},
        {""s, ExchangeEnd::ShortReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.reply));
        EXPECT_EQ(checkedReplyEnd(c.reply), c.end);
    }
}

TEST(Statistics, MedianPercentileAndWorstOfASeries) {
    const struct {
        std::vector<double> values;
        double median, least, p95, p50, worst;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{7}, 7, 7, 7, 7, 7},
        {{3, 1, 2}, 2, 1, 3, 2, 3},       // odd: the middle one, whatever the order
        {{4, 1, 3, 2}, 2.5, 1, 4, 2, 4},  // even: the mean of the middle two
        {{10,  20,  30,  40,  50,  60,  70,  80,  90,  100,
          110, 120, 130, 140, 150, 160, 170, 180, 190, 200},
         105,
         10,
         190,
         100,
         200},  // nearest rank: 95 % of 20 is the 19th
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        EXPECT_EQ(median(c.values), c.median);
        EXPECT_EQ(percentile(c.values, 0), c.least);
        EXPECT_EQ(percentile(c.values, 0.95), c.p95);
        EXPECT_EQ(percentile(c.values, 0.5), c.p50);
        EXPECT_EQ(percentile(c.values, 1), c.worst);
        EXPECT_EQ(worst(c.values), c.worst);
    }
}

// Whole microseconds, as the monitor keeps its working times: the mean of
// two of them keeps its half.
TEST(Statistics, DurationsKeepTheFractionOfTheirMean) {
    using std::chrono::microseconds;
    const std::vector<microseconds> times = {microseconds(50001), microseconds(50000)};
    EXPECT_EQ(median(times).count(), 50000.5);
    EXPECT_EQ(median(std::vector<microseconds>{microseconds(3)}).count(), 3.0);
    EXPECT_EQ(percentile(times, 0.5), microseconds(50000));
    EXPECT_EQ(worst(times), microseconds(50001));
}

}  // namespace
}  // namespace comdireta
