// The fuzz targets' harnesses outside the fuzzer: the inputs they found,
// replayed; the exchange's input format; and the seed corpora, the
// exchange's kept current, every one clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "exchange_harness.h"
#include "frame.h"
#include "parser_checks.h"

namespace comdireta::fuzz {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string violationsOf(const std::vector<std::string>& violations) {
    std::string out;
    for (const std::string& v : violations) {
        out += "\n  violated: " + v;
    }
    return out;
}

// 32 chunks of 127 bytes, with no ETX among them: 4064 bytes, just under
// the exchange's own limit of 4096.
InputBuilder& withLongBody(InputBuilder& input) {
    for (int i = 0; i < 32; ++i) {
        input.chunk(afterMs(1), std::string(127, 'x'));
    }
    return input;
}

TEST(FuzzRegressions, FoundInputsReplay) {
    struct Case {
        const char* what;
        std::string input;
    };
    const std::string ack(1, ACK);
    InputBuilder longReply = InputBuilder::sendCommand(0);
    withLongBody(longReply.chunk(afterMs(2), ack)).sealed(afterMs(1), std::string(100, 'y'));
    InputBuilder longButUnended = InputBuilder::sendCommand(0);
    withLongBody(longButUnended.chunk(afterMs(2), ack)).chunk(afterMs(1), std::string(100, 'y'));
    const Case cases[] = {
        // Found by the fuzzer in its first second, and that input minimized: a
        // reply over the limit was taken when the read that crossed it ended it.
        {"found: ReadReply took 19 bytes when 12 is the limit",
         "\x00\x9E\x9E\x9E\x9E\x7C\x00\x00\x00\x29\x02\x30\x30\x00\x30\x30\x00\x03\x02\x7A\x7A"s},
        {"found: ReadReply took 4 bytes when 0 is the limit", "\x00\x01\x00\xAA\x00\x00"s},
        {"a reply longer than the default 4096 bytes, ended by its last read", longReply.bytes()},
        {"the same reply without its end", longButUnended.bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(describeInput(c.input));
        const RunReport report = runExchange(c.input);
        EXPECT_TRUE(report.violations.empty()) << violationsOf(report.violations);
    }
}

TEST(FuzzInput, DelayCodes) {
    const std::pair<std::uint8_t, std::chrono::milliseconds> cases[] = {
        {0x00, 0ms},
        {0x7F, 127ms},
        {atBound(Bound::ReplyGap, -2), 1998ms},
        {atBound(Bound::ReplyGap, 2), 2002ms},
        {atBound(Bound::FirstAnswer), 5000ms},
        {atBound(Bound::FirstReplyByte, -1), 59999ms},
        {atBound(Bound::FirstReplyByte, 2), 60002ms},
        {0x8F, 100ms},
        {0xBF, 4900ms},
        {0xC0, 1s},
        {0xFF, 64s},
    };
    for (const auto& [code, delay] : cases) {
        EXPECT_EQ(decodeDelay(code), delay) << "code " << int(code);
    }
    EXPECT_EQ(atBound(Bound::FirstReplyByte, 2), 0x8E) << "the last code of the bounds";
    EXPECT_THROW(atBound(Bound::ReplyGap, 3), std::out_of_range);
    EXPECT_THROW(afterMs(128), std::out_of_range);
}

TEST(FuzzInput, ScriptsTheInputsStandFor) {
    struct Case {
        const char* what;
        std::string input;
        std::string script;
    };
    const Case cases[] = {
        {"empty", "", "ReadReply(), maxReplyBytes 4096, printer: silent"},
        {"what runs is taken modulo 7", "\x08\x01",
         "SendCommand(\"*15\"), maxReplyBytes 0, printer: silent"},
        {"the last command, the last limit", "\x06\x07",
         "SendCommand(\"*34\"), maxReplyBytes 64, printer: silent"},
        {"bits 3-4 of byte 1: waking early", "\x00\x0C"s,
         "ReadReply(), maxReplyBytes 10, waits wake 1 ms early, printer: silent"},
        {"bits above them are ignored", "\x00\xF1"s,
         "ReadReply(), maxReplyBytes 0, waits wake half-way, printer: silent"},
        {"the builder sets limit and waking apart",
         InputBuilder::readReply().wakeEarly(WakeEarly::EverySecond).replyLimit(7).bytes(),
         "ReadReply(), maxReplyBytes 64, waits wake after 1 s, printer: silent"},
        {"a chunk cut short by the end of the input",
         "\0\0\x05\x04"
         "ab"s,
         "ReadReply(), maxReplyBytes 4096, printer: +5 ms \"ab\""},
        {"an empty chunk is left out, its delay too", "\0\0\x05\x00\x07\x01z"s,
         "ReadReply(), maxReplyBytes 4096, printer: +7 ms \"z\""},
        {"a delay byte alone at the end is ignored", "\0\0\x05\x01z\x09"s,
         "ReadReply(), maxReplyBytes 4096, printer: +5 ms \"z\""},
        {"a seal in the answer's read covers what follows ACK",
         InputBuilder::sendCommand(0).sealed(afterMs(2), "\x06\x02").bytes(),
         "SendCommand(\"*15\"), maxReplyBytes 4096, printer: +2 ms \"\\x06\\x02\\x03\\x05\""},
        {"after an ACK of its own, a seal covers the reply's reads",
         InputBuilder::sendCommand(0)
             .chunk(afterMs(2), "\x06")
             .chunk(afterMs(1),
                    "\x02"
                    "A")
             .sealed(afterMs(1), "B")
             .bytes(),
         "SendCommand(\"*15\"), maxReplyBytes 4096, printer: +2 ms \"\\x06\" +1 ms \"\\x02A\" "
         "+1 ms \"B\\x03\\x88\""},
        {"in ReadReply a seal covers every read",
         InputBuilder::readReply()
             .chunk(afterMs(0),
                    "\x02"
                    "A")
             .sealed(afterMs(3), "")
             .bytes(),
         "ReadReply(), maxReplyBytes 4096, printer: +0 ms \"\\x02A\" +3 ms \"\\x03F\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeInput(c.input), c.script) << c.what;
    }
}

TEST(FuzzCorpus, EverySeedIsOnDiskAndTakesItsPath) {
    for (const SeedInput& seed : seedInputs()) {
        SCOPED_TRACE(seed.name);
        const std::filesystem::path file = std::filesystem::path(COMDIRETA_FUZZ_CORPUS) / seed.name;
        EXPECT_EQ(readFile(file), seed.bytes)
            << file << " is not current: rebuild it with make_fuzz_corpus " COMDIRETA_FUZZ_CORPUS;
        const RunReport report = runExchange(seed.bytes);
        EXPECT_TRUE(report.violations.empty())
            << describeInput(seed.bytes) << violationsOf(report.violations);
        EXPECT_EQ(report.path, seed.path) << describeInput(seed.bytes);
    }
}

// Inputs merged in from long runs included.
TEST(FuzzCorpus, EveryFileInTheCorpusRunsClean) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(COMDIRETA_FUZZ_CORPUS)) {
        const std::string input = readFile(entry.path());
        const RunReport report = runExchange(input);
        EXPECT_TRUE(report.violations.empty())
            << entry.path() << ": " << describeInput(input) << violationsOf(report.violations);
        ++files;
    }
    EXPECT_GE(files, static_cast<int>(seedInputs().size()));
}

const ParserTarget& target(std::string_view name) {
    for (const ParserTarget& t : kParserTargets) {
        if (t.name == name) {
            return t;
        }
    }
    throw std::invalid_argument("no parser target " + std::string(name));
}

TEST(ParserFuzzRegressions, FoundInputsReplay) {
    struct Case {
        const char* target;
        const char* what;
        std::string input;
    };
    const Case cases[] = {
        // Only one CR was taken off the end, so the kind kept the other and
        // was no longer "ack"; written back, the line lost it.
        {"trace", "found: a line ending in CR CR LF", "09:00:00.041000 app>printer ack\r\r\n"},
        {"trace", "found, minimized: a kind that is a CR", "09:00:00.041000 app>printer \r\r"},
        // Ten minutes found the CR kept when a blank follows it: read as the
        // kind "ack\r", written back and read again as "ack".
        {"trace", "found: a kind ending in CR, then a blank",
         "09:00:00.003000 printer>app ack\r \n"},
        {"trace", "a kind holding a tab", "09:00:00.003000 printer>app ack\tx\n"},
        // A JSON time in the year 0000 (or far ahead) overflowed the clock's
        // nanoseconds on the way to a moment.
        {"trace", "found: a JSON time in the year 0000",
         R"({"time":"0000-12-15T18:35:20.772346+00:00","direction":"app>printer","kind":"ack"})"},
        {"trace", "a JSON time in the year 9999",
         R"({"time":"9999-12-15T18:35:20.772346+00:00","direction":"app>printer","kind":"ack"})"},
        {"trace", "a JSON kind ending in CR",
         R"({"time":"2026-12-15T09:00:00.003000+00:00","direction":"printer>app","kind":"ack\r"})"},
        // Read as a command, it threw std::out_of_range out of the replay book,
        // and comdireta-sim --replay refused the whole recording with that.
        {"trace", "a command frame recorded without bytes",
         "09:00:00.000000 app>printer frame \"\" checksum ok\n"
         "09:00:00.001000 printer>app ack\n"},
        // Found by the report's check in the first minutes: the tracker, told
        // to make no records, still noted "nothing awaits it" on the record of
        // an ACK it had not made (a write past the end); and the monitor's
        // summary of a reply whose sign byte is no text threw out of the JSON
        // library (the monitor aborted).
        {"trace", "found: an ACK that nothing awaits, and a sign byte that is no text",
         "09:00:00.000001 app>printer frame \"\\x02*34\\x03\\x96\" checksum ok\n"
         "09:00:00.003000 printer>app ack\n"
         "09:00:00.040000 printer>app frame \"\\x02*34\\xf80000\\x03\\xb7\" checksum bad\n"
         "09:00:00.041000 app>printer ack\n"
         "09:00:00.042000 app>printer ack\n"},
        // Read whole, then written out for the record's fields by a library
        // that recurses once a level: the stack ran out.
        {"trace", "fields nested 100 000 deep",
         R"({"time":"2026-12-15T12:34:56.685636+00:00","direction":"monitor","kind":"x",)"
         R"("fields":{"a":)" +
             std::string(100'000, '[') + std::string(100'000, ']') + "}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + ": " + c.what + ": \"" + printable(c.input) + '"');
        const Violations violations = target(c.target).check(c.input);
        EXPECT_TRUE(violations.empty()) << violationsOf(violations);
    }
}

// The seeds, and inputs merged in from long runs.
TEST(ParserFuzzCorpus, EveryFileOfEveryTargetRunsClean) {
    for (const ParserTarget& t : kParserTargets) {
        SCOPED_TRACE(t.name);
        const std::filesystem::path dir = COMDIRETA_FUZZ_DIR;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / (std::string(t.name) + ".dict")));
        int files = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir / (std::string(t.name) + "_corpus"))) {
            const std::string input = readFile(entry.path());
            const Violations violations = t.check(input);
            EXPECT_TRUE(violations.empty())
                << entry.path() << ": \"" << printable(input) << '"' << violationsOf(violations);
            ++files;
        }
        EXPECT_GE(files, 3) << "a few seeds for each target";
    }
}

}  // namespace
}  // namespace comdireta::fuzz
