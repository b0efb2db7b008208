// The parsers' fuzz targets outside the fuzzer: the inputs they found,
// replayed, and every file of their seed corpora run clean.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parser_checks.h"

namespace comdireta::fuzz {
namespace {

using namespace std::string_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string listed(const Violations& violations) {
    std::string out;
    for (const std::string& v : violations) {
        out += "\n  violated: " + v;
    }
    return out;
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
        // Read as a command, it threw std::out_of_range out of the replay book,
        // and comdireta-sim --replay refused the whole recording with that.
        {"trace", "a command frame recorded without bytes",
         "09:00:00.000000 app>printer frame \"\" checksum ok\n"
         "09:00:00.001000 printer>app ack\n"},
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
        EXPECT_TRUE(violations.empty()) << listed(violations);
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
                << entry.path() << ": \"" << printable(input) << '"' << listed(violations);
            ++files;
        }
        EXPECT_GE(files, 3) << "a few seeds for each target";
    }
}

}  // namespace
}  // namespace comdireta::fuzz
