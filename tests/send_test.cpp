// comdireta-send: its script reader and command-text conversion as tables,
// then the program itself run as a child against comdireta-sim.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_text.h"
#include "exchange.h"
#include "frame.h"
#include "outcome.h"
#include "script_reader.h"
#include "summary.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/json_text.h"
#include "support/scripted_port.h"
#include "support/ser2net.h"
#include "support/temp_dir.h"
#include "trace_format.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using send::Expectation;
using send::LineMeaning;
using send::Step;
using test::ChildProcess;
using test::hex;
using test::Ser2Net;
using Kind = Expectation::Kind;

// ---------------------------------------------------------------------------
// Command text

TEST(SendCommandText, ConvertsUtf8ToLatin1WithEscapesAndRefusesWhatCannotBeAFrame) {
    // An empty error means the text must be accepted and give exactly these bytes; otherwise the
    // conversion must fail and bytes is not looked at. The empty input shows why the choice rests
    // on error: its bytes are empty as well, yet it must be refused.
    struct Case {
        std::string text;
        std::string bytes;  // when accepted
        std::string error;  // a part of the message when refused
    };
    // The longest text that is accepted. The last row adds one byte and expects "2002 bytes" in
    // the message, so together the two rows fix the limit at 2001; changing kMaxCommandBytes means
    // changing that row too.
    const std::string longest(kMaxCommandBytes, 'A');
    // Raw literals hand the converter a backslash to decode, while plain ones put the byte itself
    // in the text, so STX is refused in both spellings. An escape takes exactly two hex digits:
    // \x7c1 gives '|' followed by '1', and \x025 gives STX followed by '5'. C++ itself has no such
    // limit, which is why the row ending in "\xe7" and "a" is written as two literals: joined,
    // they would be read as one escape too large for a char.
    const Case cases[] = {
        {"*15", "*15", ""},
        {"", "", "an empty text"},
        {"*07|volte sempre!!!", "*07|volte sempre!!!", ""},
        {"*07|A\u00e7\u00e3o \u00e1", "*07|A\xe7\xe3o \xe1", ""},  // ç ã á: one byte each
        {"\u00ff\u00a0", "\xff\xa0", ""},
        {R"(*15\x7c1)", "*15|1", ""},
        {R"(a\\b\"c")", R"(a\b"c")", ""},
        {R"(\xfF)", "\xff", ""},
        {longest, longest, ""},
        // A letter and its combining accent, as some keyboards write them.
        {"*07|c\u0327a",
         "*07|\xe7"
         "a",
         ""},
        {"Ac\u0327a\u0303o", "A\xe7\xe3o", ""},
        {"E\u0301 A\u030a n\u0303 y\u0308 I\u0302 u\u0300", "\xc9 \xc5 \xf1 \xff \xce \xf9", ""},
        {"q\u0301", "", "U+0301"},       // no such letter in Latin-1
        {"\u0327c", "", "U+0327"},       // an accent with nothing before it
        {"\u00e7\u0327", "", "U+0327"},  // a letter that has one already
        {"a\u20acb", "", "U+20AC"},
        {"\xc3", "", "not valid UTF-8"},
        {"\xe7\xe3", "", "not valid UTF-8"},  // Latin-1 bytes typed raw
        {"\xc0\xaf", "", "not valid UTF-8"},  // an overlong '/'
        {R"(a\x0)", "", "bad escape"},
        {R"(a\n)", "", "bad escape"},
        {"a\\", "", "bad escape"},
        {R"(*15\x00)", "", "zero byte"},
        {R"(*1\x025)", "", "STX"},
        {"*1\x02", "", "STX"},
        {R"(*15\x03)", "", "ETX"},
        {longest + "B", "", "2002 bytes"},
    };
    for (const Case& c : cases) {
        // In hex, because some inputs hold control bytes or broken UTF-8, and cut to 20 bytes so
        // that the row of 2001 letters does not flood the failure message.
        SCOPED_TRACE(hex(c.text.substr(0, 20)));
        const CommandBytes got = commandBytes(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(got.ok) << got.error;
            // Both sides go through hex so that a difference in unprintable or Latin-1 bytes can
            // be read in the test output.
            EXPECT_EQ(hex(got.bytes), hex(c.bytes));
        } else {
            EXPECT_FALSE(got.ok);
            EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
        }
    }
}

// The cut falls after 40 characters, while the size in parentheses counts the bytes of the whole
// text. Forty letters pass unchanged; a forty-first brings the ellipsis and "(41 bytes)".
TEST(SendCommandText, AMessageShowsALongTextShortenedByCharactersNotBytes) {
    const std::string forty(40, 'A');
    std::string cedillas;
    // Fifty cedillas of two UTF-8 bytes are 100 bytes. Keeping 40 characters keeps 80 bytes, hence
    // substr(0, 80) below; a cut at 40 bytes would leave 20 characters.
    for (int i = 0; i < 50; ++i) {
        cedillas += "\u00e7";
    }
    EXPECT_EQ(shortened("*15"), "*15");
    EXPECT_EQ(shortened(forty), forty);
    EXPECT_EQ(shortened(forty + "B"), forty + "\u2026 (41 bytes)");
    EXPECT_EQ(shortened(cedillas), cedillas.substr(0, 80) + "\u2026 (100 bytes)");
}

// ---------------------------------------------------------------------------
// Script lines

TEST(SendScriptReader, EachLineToItsMeaningOrItsMessage) {
    // One line of a script and what it must be read as. The step is compared just for Kind::Step
    // and the error for Kind::Error; rows of Kind::Nothing check the kind alone.
    struct Case {
        std::string line;
        LineMeaning::Kind kind;
        Step step;          // for Kind::Step (line number filled in below)
        std::string error;  // a part of the message for Kind::Error
    };
    // The default expectation is the one a line without "=>" gets. The rows "*15" and "*15 =>
    // 0000" both compare equal to command("*15"), so leaving the expectation out and asking for
    // 0000 must produce the same Step.
    auto command = [](std::string bytes, Expectation e = {}) {
        Step s;
        s.bytes = std::move(bytes);
        s.expectation = std::move(e);
        return s;
    };
    // Sets the kind and the time and leaves bytes and expectation at their defaults. The
    // comparison covers the whole Step, so the reader must leave them untouched on a wait line
    // too.
    auto wait = [](int ms) {
        Step s;
        s.kind = Step::Kind::Wait;
        s.wait = std::chrono::milliseconds(ms);
        return s;
    };
    using K = LineMeaning::Kind;
    // The arrow counts when blanks stand around it, and the last such arrow splits the line:
    // "*07|a => b => nak" sends "*07|a => b" and expects nak. Trimming and splitting come before
    // the escapes are decoded, so \x20 keeps a blank at either end and \x3e keeps an arrow inside
    // the text. The longest wait is one day: 24 * 60 * 60 * 1000 = 86400000 ms, and one more is an
    // error. "waiting" is a command, since the keyword has to stand as a word of its own.
    const Case cases[] = {
        {"", K::Nothing, {}, ""},
        {"   \t", K::Nothing, {}, ""},
        {"# *15 => nak", K::Nothing, {}, ""},
        {"  # indented remark", K::Nothing, {}, ""},
        {"*15", K::Step, command("*15"), ""},
        {"*15\r", K::Step, command("*15"), ""},
        {"  *15  ", K::Step, command("*15"), ""},
        {"*15 => 0000", K::Step, command("*15"), ""},
        {"*15 => 0042", K::Step, command("*15", {Kind::Code, "0042"}), ""},
        {"*99\t=>\terror", K::Step, command("*99", {Kind::Error, {}}), ""},
        {"*01 => nak", K::Step, command("*01", {Kind::Nak, {}}), ""},
        {"*34 =>   any  ", K::Step, command("*34", {Kind::Any, {}}), ""},
        {"*07|volte sempre!!! => 0000", K::Step, command("*07|volte sempre!!!"), ""},
        {"*07|a=>b", K::Step, command("*07|a=>b"), ""},  // no blanks: part of the text
        {"*07|a => b => nak", K::Step, command("*07|a => b", {Kind::Nak, {}}), ""},
        {R"(*07|a =\x3e b)", K::Step, command("*07|a => b"), ""},
        {"*07|\u00e7", K::Step, command("*07|\xe7"), ""},
        {R"(\x20*15\x20)", K::Step, command(" *15 "), ""},
        {"wait 500", K::Step, wait(500), ""},
        {"wait\t0", K::Step, wait(0), ""},
        {"wait 86400000", K::Step, wait(86'400'000), ""},
        {"waiting", K::Step, command("waiting"), ""},
        {"wait", K::Error, {}, "wait takes a time"},
        {"wait 1.5", K::Error, {}, "wait takes a time"},
        {"wait -1", K::Error, {}, "wait takes a time"},
        {"wait 86400001", K::Error, {}, "wait takes a time"},
        {"wait 5s", K::Error, {}, "wait takes a time"},
        {"*15 =>", K::Error, {}, "nothing after"},
        {"*15 => ok", K::Error, {}, "unknown expectation \"ok\""},
        {"*15 => 42", K::Error, {}, "unknown expectation"},
        {"*15 => 00000", K::Error, {}, "unknown expectation"},
        {"=> nak", K::Error, {}, "no command"},
        {"*15 \u20ac", K::Error, {}, "U+20AC"},
        {R"(*15\x03)", K::Error, {}, "ETX"},
        {R"(*15\q)", K::Error, {}, "bad escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The 7 is an arbitrary line number, unlike a default, so that the checks below notice a
        // reader that fails to carry it into the step.
        const LineMeaning m = send::readLine(c.line, 7);
        // Fatal, because step and error mean something just for their own kind; going on after a
        // wrong kind would add misleading failures.
        ASSERT_EQ(m.kind, c.kind) << m.error;
        if (c.kind == K::Step) {
            Step expected = c.step;
            expected.line = 7;
            // Compared first on its own so that a difference in the bytes shows up in hex; the
            // comparison of the whole Step after it also covers kind, wait, expectation and line.
            EXPECT_EQ(hex(m.step.bytes), hex(expected.bytes));
            EXPECT_EQ(m.step, expected);
        } else if (c.kind == K::Error) {
            EXPECT_NE(m.error.find(c.error), std::string::npos) << m.error;
        }
    }
}

TEST(SendScriptReader, ReadsTheWholeScriptAndNamesEveryBadLineByFileAndLine) {
    std::istringstream good("# receipt\n*01\n\nwait 10\n*15 => error\n");
    const send::Script s = send::readScript(good, "a.txt");
    EXPECT_TRUE(s.errors.empty());
    ASSERT_EQ(s.steps.size(), 3u);
    EXPECT_EQ(s.steps[0].line, 2);
    EXPECT_EQ(s.steps[1].kind, Step::Kind::Wait);
    EXPECT_EQ(s.steps[2].line, 5);

    std::istringstream bad("*15\nwait x\n*15\r\n*15 => maybe\n");
    const send::Script b = send::readScript(bad, "b.txt");
    ASSERT_EQ(b.errors.size(), 2u);
    EXPECT_TRUE(b.errors[0].starts_with("b.txt:2: wait takes")) << b.errors[0];
    EXPECT_TRUE(b.errors[1].starts_with("b.txt:4: unknown expectation")) << b.errors[1];
}

// What a script came to: "LINE:BYTES" per step, then the errors.
std::vector<std::string> readBack(const std::string& text) {
    std::istringstream in(text);
    const send::Script script = send::readScript(in, "s.txt");
    std::vector<std::string> out;
    for (const Step& step : script.steps) {
        out.push_back(std::to_string(step.line) + ':' + step.bytes);
    }
    // Errors follow the steps whatever line they stand on, so the expected lists below put good
    // lines first even where a bad one came earlier in the text.
    out.insert(out.end(), script.errors.begin(), script.errors.end());
    return out;
}

TEST(SendScriptReader, EveryKindOfLineEndCountsAByteOrderMarkIsSkippedAndUtf16IsNamed) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string text;
        Lines got;
    };
    const Case cases[] = {
        {"LF", "*15\n*01\n", {"1:*15", "2:*01"}},
        {"CR LF", "*15\r\n*01\r\n", {"1:*15", "2:*01"}},
        {"CR alone", "*15\r*01\r", {"1:*15", "2:*01"}},
        {"no end on the last line", "*15\r*01", {"1:*15", "2:*01"}},
        {"mixed, a blank line between", "*15\r\n\r*01\n", {"1:*15", "3:*01"}},
        {"CR CR LF: a blank line", "*15\r\r\n*01", {"1:*15", "3:*01"}},
        {"a byte-order mark", "\xEF\xBB\xBF*15\n*01", {"1:*15", "2:*01"}},
        {"a byte-order mark elsewhere is a character",
         "*15\n\xEF\xBB\xBF*01",
         {"1:*15", "s.txt:2: the character \xEF\xBB\xBF (U+FEFF) has no Latin-1 byte"}},
        // PowerShell's '>' and Notepad's "Unicode": named, never read as junk.
        {"UTF-16 with its mark",
         "\xFF\xFE*\0"
         "1\0"
         "5\0\r\0\n\0"s,
         {"s.txt: the file is UTF-16 text: save it as UTF-8"}},
        {"UTF-16, big-endian",
         "\xFE\xFF\0*\0"
         "1\0"
         "5"s,
         {"s.txt: the file is UTF-16 text: save it as UTF-8"}},
        {"UTF-16 without a mark",
         "*\0"
         "1\0"
         "5\0"s,
         {"s.txt: the file is UTF-16 text: save it as UTF-8"}},
        // Windows-1252's e acute: the hint beside what is wrong.
        {"a line in Windows-1252",
         "*07|caf\xe9\n",
         {"s.txt:1: not valid UTF-8 (byte 8): saved in another encoding (Windows-1252?): save "
          "it as UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readBack(c.text), c.got);
    }
}

TEST(SendScriptReader, ABinaryFileStopsAtItsFirstZeroByteAndAnyFileAfterTenBadLines) {
    // The length is given because the eight bytes end in a zero that the constructor from a plain
    // literal would drop. The literal is split after \x7f because the E that follows is a hex
    // digit and would be taken into the escape.
    std::string binary(
        "\x7f"
        "ELF\x02\x01\x01\x00",
        8);
    // A thousand lines that are no valid UTF-8 follow the zero byte. The expected result is a
    // single message, so reading has to stop at that byte, before any of these lines is reported.
    for (int i = 0; i < 1000; ++i) {
        binary += "\xff\xfe\n";
    }
    EXPECT_EQ(readBack(binary),
              std::vector<std::string>{"s.txt: not a text script (a zero byte on line 1)"});

    const std::vector<std::string> late = readBack("*15\n\xff\n*01\x00\n*15\n"s);
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0], "1:*15");
    EXPECT_TRUE(late[1].starts_with("s.txt:2: not valid UTF-8")) << late[1];
    EXPECT_EQ(late[2], "s.txt: not a text script (a zero byte on line 3)");

    std::string typos;
    for (int i = 0; i < 50; ++i) {
        typos += "*15 => later\n";
    }
    const std::vector<std::string> many = readBack(typos);
    // One more than the limit, for the closing message. The indexes 9 and 10 below and the words
    // "10 bad lines" assume that kMaxListedErrors is 10, so a new limit has to be carried into
    // them.
    ASSERT_EQ(many.size(), send::kMaxListedErrors + 1);
    EXPECT_TRUE(many[9].starts_with("s.txt:10: unknown expectation")) << many[9];
    EXPECT_EQ(many[10],
              "s.txt: not a text script, or too many mistakes: stopped reading at line 11 after "
              "10 bad lines");
}

// ---------------------------------------------------------------------------
// Verdicts of one exchange, and the tally

// The shared exchange on a scripted printer with a clock of the test's own:
// what crossed the line after the command, to the verdict the program reports.
TEST(SendVerdicts, EachWayAnExchangeEndsGivesItsVerdictCodeAndReply) {
    using send::Verdict;
    using Chunk = test::ScriptedPort::Chunk;
    const std::string ack(1, ACK);
    // A well-formed frame whose last byte, the checksum, is raised by one, so that nothing but the
    // checksum is wrong. The cast is there because adding 1 to a char gives an int.
    const std::string bad = [] {
        std::string f = buildFrame("*15+0000");
        f.back() = static_cast<char>(f.back() + 1);
        return f;
    }();
    // The printer's chunks are what it sends after the command is written, with their delays; an
    // empty list is a printer that stays silent. Reply is what the outcome must show of the bytes
    // received, good or damaged.
    struct Case {
        const char* what;
        std::vector<Chunk> printer;
        Verdict verdict;
        std::string code;
        std::string reply;
    };
    // The code is the four digits behind the sign: "*15-0042" gives Error with 0042. With the sign
    // '?' the digits 0000 are there too, yet the code must stay empty and the verdict be Error, so
    // that an unknown sign cannot pass for success. The reply holds the frame without the ACK,
    // even when both arrive in one chunk.
    const Case cases[] = {
        {"success",
         {{1ms, ack}, {50ms, buildFrame("*15+0000")}},
         Verdict::Ok,
         "0000",
         buildFrame("*15+0000")},
        {"error code",
         {{1ms, ack}, {50ms, buildFrame("*15-0042")}},
         Verdict::Error,
         "0042",
         buildFrame("*15-0042")},
        {"ACK and reply in one read",
         {{1ms, ack + buildFrame("*15+0000")}},
         Verdict::Ok,
         "0000",
         buildFrame("*15+0000")},
        {"NAK", {{1ms, std::string(1, NAK)}}, Verdict::Nak, "", ""},
        {"nothing", {}, Verdict::NoAnswer, "", ""},
        // Not an answer: the printer did not take the command; what came is shown.
        {"something else first", {{1ms, "zz"}}, Verdict::NoAnswer, "", "zz"},
        {"ACK alone", {{1ms, ack}}, Verdict::NoReply, "", ""},
        {"damaged reply", {{1ms, ack}, {50ms, bad}}, Verdict::BadReply, "", bad},
        {"reply too short",
         {{1ms, ack}, {50ms, buildFrame("")}},
         Verdict::BadReply,
         "",
         buildFrame("")},
        {"status frame",
         {{1ms, ack}, {50ms, buildFrame("*15!0040|0")}},
         Verdict::Status,
         "0040",
         buildFrame("*15!0040|0")},
        // A sign the printer does not use: no result to trust.
        {"unknown sign",
         {{1ms, ack}, {50ms, buildFrame("*15?0000")}},
         Verdict::Error,
         "",
         buildFrame("*15?0000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clock, port and link are made anew for each row, so that no time passed or bytes left
        // over from one exchange reach the next. The clock comes first because the port and the
        // link are both built on it.
        test::FakeClock clock;
        test::ScriptedPort scripted(clock);
        PrinterLink link(scripted, clock);
        // The answer has to be in place before SendCommand, as it is tied to the next write on the
        // port.
        scripted.replyToNextWrite(c.printer);
        const send::Outcome got = send::judgeCommand(link.SendCommand("*15"));
        // Names are compared instead of enum values so that a failure prints the verdicts in
        // words.
        EXPECT_EQ(send::verdictName(got.verdict), std::string(send::verdictName(c.verdict)));
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(hex(got.reply), hex(c.reply));
    }
}

// Every way the shared exchange can end has its one verdict, the two that no
// reply of the printer gives (a lost port, a stop) included; a status code
// is no result, and a code tells ok from error only for a signed reply.
TEST(SendVerdicts, EveryExchangeEndHasItsVerdict) {
    using send::Verdict;
    // Several rows carry a code that must not count: StatusChange and OtherSign have 0000 and
    // still are not Ok, and Rejected has "#21" and is still Nak. For Replied the code decides:
    // 0000 is Ok, while 0042 and an empty code are Error.
    const struct {
        ExchangeEnd end;
        std::string code;
        Verdict verdict;
    } rows[] = {
        {ExchangeEnd::Replied, "0000", Verdict::Ok},
        {ExchangeEnd::Replied, "0042", Verdict::Error},
        {ExchangeEnd::Replied, "", Verdict::Error},
        {ExchangeEnd::StatusChange, "0000", Verdict::Status},
        {ExchangeEnd::OtherSign, "0000", Verdict::Error},
        {ExchangeEnd::ShortReply, "", Verdict::BadReply},
        {ExchangeEnd::BadChecksum, "", Verdict::BadReply},
        {ExchangeEnd::NoReply, "", Verdict::NoReply},
        {ExchangeEnd::Rejected, "#21", Verdict::Nak},
        {ExchangeEnd::NoAnswer, "", Verdict::NoAnswer},
        {ExchangeEnd::OtherAnswer, "", Verdict::NoAnswer},
        {ExchangeEnd::PortFailed, "", Verdict::PortLost},
        {ExchangeEnd::Stopped, "", Verdict::Interrupted},
    };
    std::set<ExchangeEnd> covered;
    for (const auto& row : rows) {
        covered.insert(row.end);
        SCOPED_TRACE(static_cast<int>(row.end));
        EXPECT_EQ(send::verdictName(send::verdictOf(row.end, row.code)),
                  std::string(send::verdictName(row.verdict)));
    }
    // Works as long as Stopped is the last enumerator and the values run from 0 without gaps; its
    // value plus one is then the number of ends. An end added before it without a row here makes
    // the sizes differ. One added after it would go unnoticed.
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(ExchangeEnd::Stopped) + 1)
        << "an end has no row";
}

// Every expectation the script grammar has against every verdict: a loose
// "error" (met by anything but ok) or an "any" met by a lost port would
// otherwise pass.
TEST(SendVerdicts, EachExpectationIsMetByExactlyItsVerdicts) {
    using send::Verdict;
    // The order matters: the letter at position e of a row's meets string belongs to
    // expectations[e]. For Error with 0042 the string "nyyny" reads: 0000 no, 0042 yes, error yes,
    // nak no, any yes.
    const std::vector<std::string> expectations = {"0000", "0042", "error", "nak", "any"};
    struct Row {
        Verdict verdict;
        std::string code;
        std::string meets;  // one letter per expectation above: y or n
    };
    const Row rows[] = {
        {Verdict::Ok, "0000", "ynnny"},
        {Verdict::Error, "0042", "nyyny"},
        {Verdict::Error, "0001", "nnyny"},
        {Verdict::Error, "", "nnyny"},  // a sign the printer does not use
        {Verdict::Nak, "", "nnnyy"},
        {Verdict::BadReply, "", "nnnny"},
        {Verdict::NoAnswer, "", "nnnny"},
        {Verdict::NoReply, "", "nnnny"},
        {Verdict::Status, "0000", "nnnny"},  // a status code is not a result
        {Verdict::Status, "0042", "nnnny"},
        {Verdict::PortLost, "", "nnnnn"},
        {Verdict::Interrupted, "", "nnnnn"},
    };
    std::set<Verdict> covered;
    for (const Row& row : rows) {
        covered.insert(row.verdict);
        for (std::size_t e = 0; e < expectations.size(); ++e) {
            SCOPED_TRACE(std::string(send::verdictName(row.verdict)) + " " + row.code + " => " +
                         expectations[e]);
            // Built by the parser that reads scripts, so the table covers the words as a user
            // writes them and not just the Expectation values. The assertion comes before the
            // dereference in the next check.
            const auto expectation = send::parseExpectation(expectations[e]);
            ASSERT_TRUE(expectation);
            EXPECT_EQ(send::meets(*expectation, row.verdict, row.code), row.meets[e] == 'y');
        }
    }
    // The set holds a verdict once however many rows it has, as Error and Status do, so its size
    // can be compared with the full list of verdicts.
    EXPECT_EQ(covered.size(), send::kAllVerdicts.size()) << "a verdict has no row";
}

TEST(SendSummary, CountsByVerdictAndTimesPerCommandInTheOrderFirstSent) {
    using send::Verdict;
    // The third argument says whether the expectation was met and is counted apart from the
    // verdict. Three of the five calls pass true, giving met 3 and unmet 2. The unsolicited frame
    // goes into its own counter and leaves sent at 5.
    send::Summary s;
    s.addCommand("*15", Verdict::Ok, true, 70);
    s.addCommand("*01", Verdict::Nak, false, 1);
    s.addCommand("*15", Verdict::Ok, true, 90);
    s.addCommand("*15", Verdict::NoReply, false, 80);
    s.addCommand("*01", Verdict::Ok, true, 3);
    s.addUnsolicited();
    EXPECT_EQ(s.sent(), 5);
    EXPECT_EQ(s.met(), 3);
    EXPECT_EQ(s.unmet(), 2);
    EXPECT_EQ(s.count(Verdict::Ok), 3);
    EXPECT_EQ(s.count(Verdict::Status), 0);
    EXPECT_EQ(s.unsolicited(), 1);
    // Times are grouped by command text and include commands that failed: the 80 ms of the NoReply
    // belongs to the three samples of *15, which sort to 70, 80, 90. *01 has 1 and 3.
    const auto times = s.times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].command, "*15");
    EXPECT_EQ(times[0].count, 3u);
    EXPECT_EQ(times[0].minMs, 70);
    EXPECT_EQ(times[0].medianMs, 80);  // odd: the middle one, not the last added
    EXPECT_EQ(times[0].maxMs, 90);
    EXPECT_EQ(times[1].medianMs, 2);  // even: the mean of the middle two
}

// ---------------------------------------------------------------------------
// The program against the virtual printer

// One run of comdireta-send to its end: every line it wrote, standard error
// mixed in (its messages start with "comdireta-send:").
struct SendRun {
    // An empty optional compares unequal to any number, so a run without an exit status fails the
    // checks on it instead of passing for 0.
    std::optional<int> status;
    std::vector<std::string> lines;

    // The first field of each verdict line; a frame the printer sent on its
    // own in parentheses: "ok (status) ok".
    std::string verdicts() const {
        std::string out;
        for (const std::string& line : lines) {
            // Verdict lines are told from plain messages by their tab. Lines starting with
            // "summary" or "time" have their own layout and are left out.
            const auto tab = line.find('\t');
            if (tab == std::string::npos || line.starts_with("summary") ||
                line.starts_with("time\t")) {
                continue;
            }
            const std::string verdict = line.substr(0, tab);
            // A command stands in quotes in the second field, so a bare "-" there marks a frame no
            // command asked for. For example "status\t-\t0040\t..." becomes "(status)", while
            // "ok\t\"*15\"..." becomes "ok".
            const bool own = line.compare(tab + 1, 2, "-\t") == 0;
            out += (out.empty() ? "" : " ") + (own ? "(" + verdict + ")" : verdict);
        }
        return out;
    }

    // Gives the first line with this start, or an empty string. Tests compare with "" to ask
    // whether a line is there, and a further find() on the empty result gives npos, so a missing
    // summary fails those checks as well.
    std::string find(const std::string& start) const {
        for (const std::string& line : lines) {
            if (line.starts_with(start)) {
                return line;
            }
        }
        return {};
    }
};

// Runs the program; its output is read until it ends, then it must exit.
ChildProcess startSend(const std::vector<std::string>& args) {
    // The shell is there for 2>&1, which puts both streams in one. The program's path arrives as
    // $0 and the arguments as "$@", so no quoting touches them: blanks, backslashes and empty
    // texts come through as given. With exec the program takes over the shell's process, so
    // child.pid() is the program's own and the signals sent by the tests reach it directly.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                     COMDIRETA_SEND_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv);
}

SendRun finish(ChildProcess& child, std::chrono::milliseconds timeout = 20s) {
    // Waits for a text the program does not write, so the wait ends with the output or at the
    // timeout. The lines are collected along the way and copied after the exit.
    while (child.waitForLine("\x01 never written", timeout)) {
    }
    SendRun run;
    run.status = child.waitForExit(5s);
    run.lines = child.lines();
    return run;
}

SendRun runSend(const std::vector<std::string>& args) {
    ChildProcess child = startSend(args);
    return finish(child);
}

using test::TempDir;

class SendProgram : public ::testing::Test {
protected:
    // The printer, with these options besides a quick line.
    void startPrinter(std::vector<std::string> options = {}) {
        // The quick line's options, unless the test gives its own.
        std::vector<std::string> argv = {COMDIRETA_SIM_PATH, "--no-pace"};
        // A default is added just when the test has not named that option, so the sim does not get
        // it twice. The test of the second signal, for example, passes its own --answer-timeout-ms
        // of ten minutes and the 500 is left out.
        for (const auto& [option, value] :
             {std::pair{"--work-ms", "0"}, std::pair{"--answer-timeout-ms", "500"}}) {
            if (std::find(options.begin(), options.end(), option) == options.end()) {
                argv.insert(argv.end(), {option, value});
            }
        }
        argv.insert(argv.end(), options.begin(), options.end());
        // emplace destroys a sim from an earlier call first, which lets a test call this once per
        // case in a loop.
        sim.emplace(argv);
        // Waiting for this line does two things: it yields the device path, the word after the
        // last blank, and it keeps the test from starting the program before the sim has announced
        // its device.
        const auto first = sim->waitForLine("printer on ");
        // A fatal assertion leaves just this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(first) << "the sim did not start";
        device = first->substr(first->rfind(' ') + 1);
        // ser2net is put in front of the sim's device, and device is then replaced by the server's
        // address. Tests go on using on() and device without knowing which way they are connected.
        if (through) {
            server.reset();
            server.emplace(device);
            device = server->url(*through);
        }
    }

    // Puts the device option in front of the test's arguments. It needs startPrinter to have run,
    // since device is empty until then.
    std::vector<std::string> on(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--device", device});
        return args;
    }

    TempDir dir;
    std::optional<ChildProcess> sim;
    std::string device;
    // When set, the printer is reached through ser2net in that mode.
    std::optional<Ser2Net::Mode> through;
    // Declared after sim, so it is destroyed before it: the server lets go of the device while the
    // sim still exists.
    std::optional<Ser2Net> server;
};

// The same printer on its pty, and behind ser2net both ways.
class SendOnEachLine : public SendProgram,
                       public ::testing::WithParamInterface<std::optional<Ser2Net::Mode>> {
protected:
    // Set before the test body runs, because startPrinter reads it to decide whether to start a
    // server. An empty parameter leaves the printer on its pty.
    void SetUp() override { through = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Lines, SendOnEachLine,
                         ::testing::Values(std::nullopt, Ser2Net::Mode::Raw,
                                           Ser2Net::Mode::Rfc2217),
                         [](const auto& info) {
                             // The names become part of the test names, for which googletest
                             // accepts only letters, digits and underscores. The empty parameter
                             // has to be asked for first, as the other branches dereference it.
                             return !info.param                         ? std::string("Pty")
                                    : *info.param == Ser2Net::Mode::Raw ? std::string("Socket")
                                                                        : std::string("Rfc2217");
                         });

TEST_P(SendOnEachLine, EachFaultOfThePrinterGivesItsVerdictAndExitStatus) {
    // sim holds the printer's options, while args and script make up the program's command line.
    // Status is 0 when each verdict was the expected one and 1 otherwise: under the fault
    // error:0042 the script "*15 => 0042" succeeds with the verdict "error", and a plain *15 fails
    // with the same verdict.
    struct Case {
        std::vector<std::string> sim;
        std::string script;  // empty: the command line below
        std::vector<std::string> args;
        int status;
        std::string verdicts;
    };
    // The bounds are the program's own (seconds), so that a loaded machine
    // cannot turn a slow answer into a time-out; only the two faults whose
    // point is a time-out have a short one. After a damaged reply or a
    // status frame the program waits for the line to be quiet for --gap-ms
    // (2 s): the run takes that much longer, nothing more.
    const Case cases[] = {
        {{}, "", {"*15", "*34"}, 0, "ok ok"},
        {{"--fault", "error:0042"}, "", {"*15"}, 1, "error"},
        {{"--fault", "error:0042"}, "*15 => 0042\n*15 => error\n", {}, 0, "error error"},
        {{"--fault", "error:0042"}, "*15 => 0041\n*15\n", {}, 1, "error"},
        {{"--fault", "error:0042"}, "*15 => 0041\n*15\n", {"--keep-going"}, 1, "error error"},
        {{"--fault", "nak"}, "", {"*15"}, 1, "nak"},
        {{"--fault", "nak"}, "*15 => nak\n*34 => any\n", {}, 0, "nak nak"},
        {{"--fault", "silent"}, "", {"--ack-timeout-ms", "300", "*15"}, 1, "no-answer"},
        {{"--fault", "ack-only"}, "", {"--reply-timeout-ms", "300", "*15"}, 1, "no-reply"},
        // Answered with NAK, the printer sends the reply again: read, answered, shown.
        {{"--fault", "corrupt"}, "", {"*15"}, 1, "bad-reply (ok)"},
        {{"--fault", "short"}, "", {"*15"}, 1, "bad-reply"},
        // The reply behind the status frame is read too.
        {{"--fault", "status-mid"}, "", {"*15"}, 1, "status (ok)"},
        {{"--fault", "split"}, "", {"*15"}, 0, "ok"},
        {{"--fault-for", "*01=nak"}, "", {"*15", "*01", "*34"}, 1, "ok nak"},
        {{"--fault-for", "*01=nak"}, "", {"--keep-going", "*15", "*01", "*34"}, 1, "ok nak ok"},
        {{}, "", {"--repeat", "3", "*15", "*99"}, 1, "ok error"},
        {{}, "", {"--repeat", "3", "--keep-going", "*15", "*99"}, 1, "ok error ok error ok error"},
    };
    // The run stops at the first command whose expectation is not met, unless --keep-going is
    // given. With "*15 => 0041" before a second *15 the verdicts are "error" without the option
    // and "error error" with it. This cuts repeats short too: three rounds of *15 and *99 end
    // after "ok error" in the first.
    for (const Case& c : cases) {
        // The options come in pairs, so index 1 is the fault itself, which tells the cases apart
        // better than the option's name.
        std::string name = c.sim.empty() ? "no fault" : c.sim[1];
        for (const std::string& a : c.args) {
            name += ' ' + a;
        }
        SCOPED_TRACE(name + (c.script.empty() ? "" : " script " + c.script));
        ASSERT_NO_FATAL_FAILURE(startPrinter(c.sim));
        std::vector<std::string> args = c.args;
        if (!c.script.empty()) {
            args.insert(args.begin(), {"--script", dir.file("script.txt", c.script)});
        }
        const SendRun run = runSend(on(args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.verdicts(), c.verdicts);
        EXPECT_NE(run.find("summary\t"), "");
        // The sim has to be still running and end cleanly when told to, so a fault that brought
        // the printer down would show here and not in the next case.
        EXPECT_EQ(sim->terminate(), 0);
    }
}

TEST_F(SendProgram, JsonLinesParseBackWithASummaryOfCountsAndTimes) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--fault-for", "*01=nak"}));
    const SendRun run = runSend(on(
        {"--json", "--keep-going", "--repeat", "2", "*15", "*07|volte sempre!!!", "*01", "*99"}));
    EXPECT_EQ(run.status, 1);
    std::vector<nlohmann::json> records;
    for (const std::string& line : run.lines) {
        // The two streams share one pipe, so messages have to be dropped before parsing. Each
        // remaining line must be a complete JSON value of its own.
        if (line.starts_with("comdireta-send:")) {
            continue;  // standard error, mixed in here
        }
        records.push_back(test::parseJson(line));
    }
    // Four commands in two rounds give eight records, and the summary is the ninth. Records 0 to 3
    // belong to round 1 and 4 to 7 to round 2, in the order of the command line; the indexes below
    // rely on this.
    ASSERT_EQ(records.size(), 9u);
    const nlohmann::json& first = records[0];
    EXPECT_EQ(first["type"], "command");
    EXPECT_EQ(first["verdict"], "ok");
    EXPECT_EQ(first["command"], "*15");
    EXPECT_EQ(first["code"], "0000");
    // The reply is shown whole, with unprintable bytes as escapes. The last one is the checksum:
    // 02 2A 31 35 2B 30 30 30 30 03 add up to 0x180, whose low byte is 0x80.
    EXPECT_EQ(first["reply"], R"(\x02*15+0000\x03\x80)");
    EXPECT_EQ(first["expected"], "0000");
    EXPECT_EQ(first["met"], true);
    EXPECT_EQ(first["round"], 1);
    EXPECT_EQ(first["line"], 1);
    EXPECT_GT(first["ms"].get<double>(), 0.0);
    const nlohmann::json& nak = records[2];
    EXPECT_EQ(nak["verdict"], "nak");
    // A NAK brings neither a code nor a reply frame. Both must be present as null and not as empty
    // strings, so that a reader of the JSON can tell "none" from "empty".
    EXPECT_TRUE(nak["code"].is_null());
    EXPECT_TRUE(nak["reply"].is_null());
    EXPECT_EQ(nak["met"], false);
    EXPECT_EQ(records[3]["verdict"], "error");
    EXPECT_EQ(records[3]["code"], "0001");
    EXPECT_EQ(records[7]["round"], 2);

    const nlohmann::json& summary = records.back();
    EXPECT_EQ(summary["type"], "summary");
    // Per round *15 and *07 are ok, *01 gets the NAK and *99 an error, so two rounds make 4 ok, 2
    // nak and 2 error. Verdicts that did not occur are listed with 0.
    EXPECT_EQ(summary["sent"], 8);
    EXPECT_EQ(summary["met"], 4);
    EXPECT_EQ(summary["unmet"], 4);
    EXPECT_EQ(summary["verdicts"]["ok"], 4);
    EXPECT_EQ(summary["verdicts"]["nak"], 2);
    EXPECT_EQ(summary["verdicts"]["error"], 2);
    EXPECT_EQ(summary["verdicts"]["no-reply"], 0);
    EXPECT_EQ(summary["exit"], 1);
    EXPECT_EQ(summary["interrupted"], false);
    EXPECT_TRUE(summary["port_error"].is_null());
    // One entry per command text, with both rounds joined, so each count is 2. The bounds below
    // allow equality, since two exchanges may take the same time.
    ASSERT_EQ(summary["times"].size(), 4u);
    for (const nlohmann::json& t : summary["times"]) {
        EXPECT_EQ(t["count"], 2);
        EXPECT_LE(t["min_ms"].get<double>(), t["median_ms"].get<double>());
        EXPECT_LE(t["median_ms"].get<double>(), t["max_ms"].get<double>());
    }
    EXPECT_EQ(summary["times"][1]["command"], "*07|volte sempre!!!");
    EXPECT_EQ(sim->terminate(), 0);
}

TEST_F(SendProgram, TheLogHoldsEveryByteBothWaysInTheTraceGrammar) {
    // A damaged reply, our NAK, its resend and our ACK; noise before a reply.
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--fault-for", "*15=corrupt", "--fault-for", "*34=nak"}));
    const std::string log = dir.path("line.log");
    const SendRun run = runSend(on({"--log", log, "--keep-going", "*15", "*34"}));
    EXPECT_EQ(run.status, 1);

    std::ifstream in(log);
    std::vector<std::string> body;
    // The parser needs the names that stand for the two ends in the log. The same object turns a
    // direction back into text further down, so the expected list uses these names as well.
    const trace::Parties parties{"tool", "printer", "tool"};
    for (std::string line; std::getline(in, line);) {
        const auto parsed = trace::parseLine(line, parties);
        ASSERT_TRUE(parsed) << "not in the trace grammar: " << line;
        const trace::TraceRecord& r = parsed->record;
        std::string text = parties.directionName(r.direction) + ' ' + r.kind;
        // The text of a note is left out of the comparison, so its wording may change without
        // breaking this test; that a note stands at this place is still checked.
        if (r.kind != "note" && r.bytes) {
            text += ' ' + hex(*r.bytes);
        }
        if (r.checksumOk) {
            text += *r.checksumOk ? " ok" : " bad";
        }
        body.push_back(text);
    }
    // The order is the point of the test. The damaged reply ends in 81 where the right checksum is
    // 80, the tool answers with NAK, the printer sends the frame again and the tool acknowledges
    // it before *34 goes out. After the NAK to *34 nothing more crosses the line, and a note opens
    // and closes the log.
    const std::vector<std::string> expected = {
        "tool note",        "tool>printer frame " + hex(buildFrame("*15")) + " ok",
        "printer>tool ack", "printer>tool frame 02 2A 31 35 2B 30 30 30 30 03 81 bad",
        "tool>printer nak", "printer>tool frame " + hex(buildFrame("*15+0000")) + " ok",
        "tool>printer ack", "tool>printer frame " + hex(buildFrame("*34")) + " ok",
        "printer>tool nak", "tool note",
    };
    EXPECT_EQ(body, expected);
    EXPECT_EQ(sim->terminate(), 0);
}

// Bounds and pauses of ten minutes: a run that ends within the 20 s that
// finish() waits has not waited for it.
const std::string kTenMinutes = "600000";

// The pause is ten minutes, so the status frame comes within it however
// slow the machine; Ctrl-C then ends it.
TEST_F(SendProgram, StatusFramesDuringAWaitAreAnsweredAndReported) {
    ASSERT_NO_FATAL_FAILURE(startPrinter());
    ChildProcess send =
        startSend(on({"--script", dir.file("s.txt", "*15\nwait " + kTenMinutes + "\n*34\n")}));
    // The first command must be done before the sim is told to send; otherwise the status frame
    // could fall into the exchange of *15 instead of the pause.
    ASSERT_TRUE(send.waitForLine("ok\t\"*15\""));
    sim->writeLine("status 0040");
    const auto status = send.waitForLine("status\t-\t0040\t");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"("\x02*34!0040|00000000\x03)"), std::string::npos) << *status;
    // The status frame answered.
    ASSERT_TRUE(sim->waitForLine(R"(sim>tool frame "\x02*34!0040)"));
    EXPECT_TRUE(sim->waitForLine("tool>sim ack"));
    ASSERT_EQ(::kill(send.pid(), SIGINT), 0);
    const SendRun run = finish(send);
    EXPECT_EQ(run.status, 130);
    // The *34 behind the pause does not appear, so the stop ended the script and not just the
    // wait.
    EXPECT_EQ(run.verdicts(), "ok (status)");
    // The tabs on both sides make this match the whole field: without the closing one, 10 or 12
    // frames would pass as 1.
    EXPECT_NE(run.find("summary\t").find("\tunsolicited=1\t"), std::string::npos);
    EXPECT_EQ(sim->terminate(), 0);
}

TEST_F(SendProgram, AStopEndsAtOnceEveryWaitForWhatHasNotBegun) {
    // programLine says whose output shows that the wait has begun: the program's own for the
    // pause, the sim's log for a wait on the printer, during which the program has nothing to
    // print yet.
    struct Case {
        const char* what;
        std::vector<std::string> sim;
        std::string script;
        std::string startedWhen;  // the sim's log line, or the program's line
        bool programLine;
        int signal;
        std::string verdicts;
    };
    const Case cases[] = {
        {"the ACK of a silent printer",
         {"--fault", "silent"},
         "*15\n*15\n",
         "tool>sim frame",
         false,
         SIGINT,
         "interrupted"},
        {"a reply that never comes",
         {"--fault", "ack-only"},
         "*15\n*15\n",
         "sim>tool ack",
         false,
         SIGINT,
         "interrupted"},
        {"SIGTERM",
         {"--fault", "ack-only"},
         "*15\n*15\n",
         "sim>tool ack",
         false,
         SIGTERM,
         "interrupted"},
        {"a pause", {}, "*15\nwait " + kTenMinutes + "\n*15\n", "ok\t\"*15\"", true, SIGINT, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startPrinter(c.sim));
        // Both timeouts are ten minutes, so a run that finish() sees end within its 20 seconds was
        // ended by the signal and not by a timeout.
        ChildProcess send = startSend(on({"--ack-timeout-ms", kTenMinutes, "--reply-timeout-ms",
                                          kTenMinutes, "--script", dir.file("s.txt", c.script)}));
        // The signal must not be sent before the wait in question is known to be near, or it would
        // test a stop during start-up.
        ASSERT_TRUE(c.programLine ? send.waitForLine(c.startedWhen)
                                  : sim->waitForLine(c.startedWhen));
        ASSERT_EQ(::kill(send.pid(), c.signal), 0);
        const SendRun run = finish(send);
        // The status is 130 for SIGTERM as well, although a shell would report 128 + 15 = 143 for
        // a process killed by it: the program handles both signals and chooses its exit status
        // itself.
        EXPECT_EQ(run.status, 130);
        // The scripts have a second command that must not be sent. A command cut off on the line
        // counts as "interrupted"; a stop during the pause leaves just the earlier "ok", as no
        // command was under way.
        EXPECT_EQ(run.verdicts(), c.verdicts);
        EXPECT_NE(run.find("comdireta-send: stopping: no reply under way"), "");
        EXPECT_NE(run.find("summary\t").find("\texit=130"), std::string::npos);
        EXPECT_NE(run.find("comdireta-send: stopped by a signal"), "");
        EXPECT_EQ(sim->terminate(), 0);
    }
}

// The reply's first byte is on the line when the signal comes, the rest a
// second later: it is read to its end and answered before the program ends.
TEST_F(SendProgram, AStopFinishesAndAnswersAReplyAlreadyArriving) {
    // The printer sends one byte, waits a second and sends the rest. The program's own --gap-ms of
    // ten minutes below keeps that second from counting as a broken reply.
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--fault", "split:1", "--piece-gap-ms", "1000"}));
    ChildProcess send = startSend(on({"--gap-ms", kTenMinutes, "*15", "*15"}));
    ASSERT_TRUE(sim->waitForLine("sim>tool frame"));
    ASSERT_EQ(::kill(send.pid(), SIGINT), 0);
    ASSERT_TRUE(send.waitForLine(
        "comdireta-send: finishing the reply under way; Ctrl-C again to quit now"));
    const SendRun run = finish(send);
    EXPECT_EQ(run.status, 130);
    // One verdict for two commands: the reply under way is finished and judged as usual, and the
    // second *15 is no longer sent.
    EXPECT_EQ(run.verdicts(), "ok");
    EXPECT_NE(run.find("summary\t").find("\texit=130"), std::string::npos);
    EXPECT_TRUE(sim->waitForLine("tool>sim ack"));
    EXPECT_EQ(sim->terminate(), 0);
}

TEST_F(SendProgram, ASecondSignalQuitsAtOnceSayingWhatItAbandoned) {
    // The rest of the reply is ten minutes away, so the program cannot finish it and the second
    // signal is what ends the run. The sim's answer timeout is raised as well, in place of the 500
    // ms startPrinter would give it.
    ASSERT_NO_FATAL_FAILURE(startPrinter(
        {"--fault", "split:1", "--piece-gap-ms", kTenMinutes, "--answer-timeout-ms", kTenMinutes}));
    ChildProcess send = startSend(on({"--gap-ms", kTenMinutes, "*15"}));
    ASSERT_TRUE(sim->waitForLine("sim>tool frame"));
    ASSERT_EQ(::kill(send.pid(), SIGINT), 0);
    // The message shows that the first signal has been handled. Without this wait the two could
    // merge, since a standard signal that is already pending is not queued a second time.
    ASSERT_TRUE(send.waitForLine("comdireta-send: finishing the reply under way"));
    ASSERT_EQ(::kill(send.pid(), SIGINT), 0);
    const SendRun run = finish(send);
    EXPECT_EQ(run.status, 130);
    EXPECT_NE(run.find("comdireta-send: quit at once: the reply under way was left unanswered"),
              "");
    // No summary on this path, unlike after a single signal: the second one ends the program
    // without its usual closing report.
    EXPECT_EQ(run.find("summary\t"), "");
}

TEST_F(SendProgram, PortFailuresExitTwoInPlainWordsOrThePortsOwnWithTheReason) {
    const SendRun missing = runSend({"--device", dir.path("no-such-device"), "*15"});
    EXPECT_EQ(missing.status, 2);
    ASSERT_EQ(missing.lines.size(), 1u);  // no summary: nothing was sent
    EXPECT_EQ(missing.lines[0], "comdireta-send: cannot open " + dir.path("no-such-device") +
                                    ": no such device (No such file or directory)");

    // A numbered port reports which device it stands for.
    setenv("COMDIRETA_COM3", dir.path("gone").c_str(), 1);
    // The child inherits the variable set above. It is removed right after the run so that later
    // runs in this process do not see it.
    const SendRun numbered = runSend({"--port", "3", "*15"});
    unsetenv("COMDIRETA_COM3");
    EXPECT_EQ(numbered.status, 2);
    EXPECT_EQ(numbered.find("comdireta-send:"),
              "comdireta-send: Invalid port number (COM3): No such file or directory (COM3 is " +
                  dir.path("gone") + ")");

    // The device going away mid-run: what was done is reported and counted,
    // the command on the line included.
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--fault-for", "*34=hangup"}));
    const SendRun lost = runSend(on({"*15", "*34", "*15"}));
    EXPECT_EQ(lost.status, 2);
    EXPECT_EQ(lost.verdicts(), "ok port-lost");
    const std::string record = lost.find("port-lost\t");
    // The time in milliseconds lies between the two parts and differs from run to run, so just the
    // ends are compared: no code after the command, and no reply in the last field.
    EXPECT_TRUE(record.starts_with("port-lost\t\"*34\"\t-\t") && record.ends_with("\t-")) << record;
    EXPECT_NE(lost.find("comdireta-send: Device " + device + " was disconnected"), "");
    // The third command was not sent once the port was gone, while *34, which was on the line,
    // counts among the sent ones.
    EXPECT_NE(lost.find("summary\t").find("\tsent=2\t"), std::string::npos);
    EXPECT_NE(lost.find("summary\t").find("\tport-lost=1\t"), std::string::npos);
    EXPECT_NE(lost.find("summary\t").find("\texit=2"), std::string::npos);
}

// Armed by a request, as a person at the sim would: the first command hangs
// the line up; the JSON record and the summary still say so.
TEST_F(SendProgram, ACommandOnTheLineWhenThePortIsLostHasARecord) {
    ASSERT_NO_FATAL_FAILURE(startPrinter());
    sim->writeLine("fault hangup");
    // The sim's log line confirms that the fault is armed. If the program started earlier, its *34
    // could get a normal answer.
    ASSERT_TRUE(sim->waitForLine("request \"fault hangup\""));
    const std::string log = dir.path("line.log");
    const SendRun run = runSend(on({"--json", "--log", log, "*34", "*01"}));
    EXPECT_EQ(run.status, 2);
    std::vector<nlohmann::json> records;
    for (const std::string& line : run.lines) {
        if (!line.starts_with("comdireta-send:")) {
            records.push_back(test::parseJson(line));
        }
    }
    // *01 has no record, since the port was lost before its turn: one record for *34 and one for
    // the summary.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["type"], "command");
    EXPECT_EQ(records[0]["verdict"], "port-lost");
    EXPECT_EQ(records[0]["command"], "*34");
    EXPECT_TRUE(records[0]["code"].is_null());
    EXPECT_TRUE(records[0]["reply"].is_null());
    EXPECT_EQ(records[0]["met"], false);
    const nlohmann::json& summary = records[1];
    EXPECT_EQ(summary["sent"], 1);
    EXPECT_EQ(summary["verdicts"]["port-lost"], 1);
    EXPECT_EQ(summary["exit"], 2);
    EXPECT_FALSE(summary["port_error"].is_null());
    // It was sent, and the printer took it; its ACK may be lost with the
    // device, so the printer's own log says so.
    std::ifstream in(log);
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log writes STX as the four characters \x02, hence the doubled backslash in the text
    // searched for.
    EXPECT_NE(text.find("tool>printer frame \"\\x02*34"), std::string::npos) << text;
    EXPECT_TRUE(sim->waitForLine("sim>tool ack"));
}

TEST_F(SendProgram, AScriptFromStandardInputIsReadToItsEndThenSent) {
    ASSERT_NO_FATAL_FAILURE(startPrinter({"--fault-for", "*99=error:0042"}));
    ChildProcess send = startSend(on({"--script", "-"}));
    // One input with a byte-order mark, a CR LF, a CR alone and a last line without an end, all of
    // which have to work from a pipe as they do from a file.
    send.write("\xEF\xBB\xBF*15\r\n# a remark\r*99 => 0042\r*34 => any");
    // Closing the input is what tells the program that the script is complete; it reads to the end
    // before it sends anything.
    send.closeInput();
    const SendRun run = finish(send);
    // The error counts as success because the script expects 0042 for *99, and "any" accepts the
    // last reply.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.verdicts(), "ok error ok");
    EXPECT_NE(run.find("error\t\"*99\"\t0042\t"), "");
    EXPECT_EQ(sim->terminate(), 0);

    // The sim has ended by now, so this run has no printer. Status 64 rather than 2 shows that the
    // script was refused before the port came into play.
    ChildProcess bad = startSend({"--device", device, "--script", "-"});
    bad.write("*15\n*15 => later\n");
    bad.closeInput();
    const SendRun refused = finish(bad);
    EXPECT_EQ(refused.status, 64);
    // The message is the whole output: no verdict line for the good first command and no summary,
    // so one bad line keeps the entire script from being sent.
    EXPECT_EQ(refused.lines, std::vector<std::string>{"<stdin>:2: unknown expectation \"later\": "
                                                      "give a four-digit result code (0000, 0042), "
                                                      "error, nak or any"});
}

TEST_F(SendProgram, AProgramGivenAsTheScriptIsRefusedInALine) {
    const SendRun run = runSend({"--device", "/dev/null", "--script", COMDIRETA_SEND_PATH});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.lines, std::vector<std::string>{std::string(COMDIRETA_SEND_PATH) +
                                                  ": not a text script (a zero byte on line 1)"});
}

// A client of the tests' own on 127.0.0.1:port, for as long as it lives.
class TcpClient {
public:
    // Connecting happens in the constructor, and the result is kept for connected() because a
    // constructor has no return value to report it with. Address and port go into the structure in
    // network byte order, hence htonl and htons.
    explicit TcpClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the descriptor frees the server's one place for a client, so the object's lifetime
    // decides how long the port counts as in use.
    ~TcpClient() { ::close(fd_); }
    bool connected() const { return connected_; }

private:
    int fd_;
    bool connected_ = false;
};

const Ser2Net::Mode kModes[] = {Ser2Net::Mode::Raw, Ser2Net::Mode::Rfc2217};

TEST_F(SendProgram, ThroughSer2NetPortFailuresAreALocalPortsOwn) {
    // through is set before startPrinter, which then starts a new sim and a new server in that
    // mode; nothing of the first pass is used in the second.
    for (const Ser2Net::Mode mode : kModes) {
        SCOPED_TRACE(test::modeName(mode));
        through = mode;
        ASSERT_NO_FATAL_FAILURE(startPrinter());

        // ser2net serves one client at a time and tells the next one so.
        {
            // The inner block ends this client's life before the next run, which needs the
            // server's one place for itself.
            TcpClient first(server->port(mode));
            ASSERT_TRUE(first.connected());
            const SendRun refused = runSend(on({"*15"}));
            EXPECT_EQ(refused.status, 2);
            EXPECT_EQ(refused.find("comdireta-send:"),
                      "comdireta-send: Can't open device " + device + ": Port already in use");
        }

        // The server gone mid-script: the device lost, as a pulled adapter.
        ChildProcess child =
            startSend(on({"--script", dir.file("gone.txt", "*15\nwait 20000\n*34\n")}));
        // Once *15 has been answered the script is in its pause, so the server is stopped while no
        // command is on the line.
        ASSERT_TRUE(child.waitForLine("ok\t", 10s));
        server->stop();
        const SendRun lost = finish(child);
        EXPECT_EQ(lost.status, 2);
        // No port-lost verdict here, unlike when the device goes away under a command: the loss
        // falls into the pause and belongs to no command. It still shows in the message and in
        // exit status 2.
        EXPECT_EQ(lost.verdicts(), "ok");
        EXPECT_NE(lost.find("comdireta-send: Device " + device + " was disconnected"), "");
        EXPECT_NE(lost.find("summary\t").find("\texit=2"), std::string::npos);

        // Nothing listening any more: refused at once.
        const SendRun nobody = runSend(on({"*15"}));
        EXPECT_EQ(nobody.status, 2);
        EXPECT_EQ(nobody.find("comdireta-send:"),
                  "comdireta-send: Invalid port number (" + device + "): Connection refused");
        EXPECT_EQ(nobody.find("summary"), "");  // nothing was sent
        EXPECT_EQ(sim->terminate(), 0);
    }
}

TEST_F(SendProgram, UsageErrorsAndUnreadableScriptsSendNothing) {
    const std::string goodScript = dir.file("good.txt", "*15\n");
    // Two bad lines, 2 and 3: the table checks the message of the first, and the separate run
    // after it checks that the second is listed too.
    const std::string badScript = dir.file("bad.txt", "*15\n*15 => later\nwait soon\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // the start of the first line
    };
    const Case cases[] = {
        {{"--bogus", "*15"}, 64, "comdireta-send: The following argument was not expected"},
        {{}, 64, "comdireta-send: nothing to send"},
        {{"--port", "5", "*15"}, 64, "comdireta-send: --port"},
        {{"--port", "1", "--device", "/dev/null", "*15"}, 64, "comdireta-send: --port"},
        {{"--repeat", "0", "*15"}, 64, "comdireta-send: --repeat"},
        {{"--gap-ms", "x", "*15"}, 64, "comdireta-send: --gap-ms"},
        {{"--script", goodScript, "*15"}, 64, "comdireta-send: give command texts or --script"},
        {{"*15", R"(*15\x03)"}, 64, "comdireta-send: command 2 (*15\\x03): ETX"},
        {{"*15", ""}, 64, "comdireta-send: command 2 (): an empty text"},
        {{std::string(2100, 'A')},
         64,
         "comdireta-send: command 1 (" + std::string(40, 'A') + "\u2026 (2100 bytes)): too long"},
        {{"--script", badScript}, 64, badScript + ":2: unknown expectation \"later\""},
        {{"--script", dir.path("missing.txt")},
         66,
         "comdireta-send: cannot read the script " + dir.path("missing.txt") +
             ": No such file or directory"},
        {{"--script", dir.path("")}, 66, "comdireta-send: cannot read the script"},
        {{"--log", dir.path("no/such/dir/log"), "*15"}, 73, "comdireta-send: cannot write the log"},
        // An empty path, or an option taken for a path, would quietly open
        // the default port or write a file named "--json".
        {{"--device", "", "*15"}, 64, "comdireta-send: --device: the value is empty (see --help)"},
        {{"--log", "", "*15"}, 64, "comdireta-send: --log: the value is empty"},
        {{"--log=", "*15"}, 64, "comdireta-send: --log: the value is empty"},
        {{"--script", ""}, 64, "comdireta-send: --script: the value is empty"},
        {{"--device", "--json", "*15"},
         64,
         "comdireta-send: --device needs a value, not the option \"--json\" (--device=--json "
         "takes it as the value) (see --help)"},
        {{"--log", "--json", "*15"}, 64, "comdireta-send: --log needs a value, not the option"},
        {{"--log", "--keep-going", "*15"},
         64,
         "comdireta-send: --log needs a value, not the option \"--keep-going\""},
        {{"--script", "--json"}, 64, "comdireta-send: --script needs a value, not the option"},
        // The parser's own words never reach the user.
        {{"--port", "x", "*15"}, 64, "comdireta-send: --port: x is not a port number (1 to 4)"},
        {{"--repeat", "0", "*15"}, 64, "comdireta-send: --repeat: 0 is not a number of runs"},
        {{"--log", "a", "--log", "b", "*15"}, 64, "comdireta-send: --log given twice (see --help)"},
        // A malformed address is a bad command line, as a malformed number is.
        {{"--device", "socket://127.0.0.1", "*15"},
         64,
         "comdireta-send: --device: not a network address: \"socket://127.0.0.1\""},
        {{"--device", "rfc2217://host:99999", "*15"},
         64,
         "comdireta-send: --device: not a network address"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) {
            name += a + ' ';
        }
        SCOPED_TRACE(name);
        // No printer behind the port: a run that got as far as sending would
        // exit 2, not with the status expected here.
        std::vector<std::string> args = c.args;
        // Put in front of the arguments so that a run that wrongly got as far as sending would
        // give up soon instead of holding up the test.
        args.insert(args.begin(), {"--ack-timeout-ms", "100"});
        const SendRun run = runSend(args);
        EXPECT_EQ(run.status, c.status);
        // Fatal, since the next check reads the first line, which does not exist if the program
        // wrote nothing.
        ASSERT_FALSE(run.lines.empty());
        EXPECT_TRUE(run.lines[0].starts_with(c.message)) << run.lines[0];
        // The program runs in the test's working directory, so a relative name taken for a log
        // file would appear here.
        EXPECT_FALSE(std::filesystem::exists("--json"));
        EXPECT_FALSE(std::filesystem::exists("--keep-going"));
    }
    const SendRun bad = runSend({"--script", badScript});
    ASSERT_EQ(bad.lines.size(), 2u);  // every bad line, nothing else
    EXPECT_TRUE(bad.lines[1].starts_with(badScript + ":3: wait takes")) << bad.lines[1];

    const SendRun help = runSend({"--help"});
    EXPECT_EQ(help.status, 0);
    // Joined back into one text because some of the parts looked for below run across a line end,
    // such as "Exit status:\n  0 ".
    std::string text;
    for (const std::string& line : help.lines) {
        text += line + '\n';
    }
    for (const char* part : {"--script",
                             "--port",
                             "--device",
                             "--json",
                             "--log",
                             "--keep-going",
                             "--repeat",
                             "--ack-timeout-ms",
                             "--reply-timeout-ms",
                             "--gap-ms",
                             "=> error",
                             "wait 500",
                             "bad-reply",
                             "no-reply",
                             "port-lost",
                             "interrupted",
                             "Exit status:\n  0 ",
                             "\n  130 ",
                             "Examples:\n",
                             "trimmed"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // Laid out by hand for a terminal: none of the parser's own notation.
    for (const char* noise : {"Excludes", ":INT", "[1 - 4]", "TEXT ..."}) {
        EXPECT_EQ(text.find(noise), std::string::npos) << noise;
    }
    for (const std::string& line : help.lines) {
        // Counts characters and not bytes: UTF-8 continuation bytes have the form 10xxxxxx, so
        // masking with 0xC0 gives 0x80 and they are skipped. A three-byte ellipsis, E2 80 A6,
        // counts as one. A char that is negative gives the same result, since the mask removes the
        // extended sign bits.
        const auto columns =
            std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
    }
}

}  // namespace
}  // namespace comdireta
