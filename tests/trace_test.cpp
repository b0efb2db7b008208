// The frame trace: escaping, the cutting of a byte stream into frames, and
// the two written forms of a record, each read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "escape.h"
#include "frame.h"
#include "frame_reader.h"
#include "record_fields.h"
#include "support/scripted_port.h"
#include "trace_format.h"
#include "trace_record.h"
#include "trace_sink.h"
#include "traced_port.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Parentheses matter: they ask for one character of this value, where braces would make a string
// of two characters. As strings, the two can be joined to frames and compared with a token's
// bytes.
const std::string kAck(1, ACK);
const std::string kNak(1, NAK);

// Goes through all 256 byte values, so the escaped text must be printable ASCII throughout and
// still lead back to the same bytes, zero included.
TEST(TraceEscape, EveryByteSurvivesTheRoundTripAndFramesReadAsInTheLog) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string text = escapeBytes(all);
    for (const char c : text) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not printable: " << int(c);
    }
    EXPECT_EQ(unescapeBytes(text), all);
    // The last byte is the checksum, the sum of the bytes from STX to ETX modulo 256: 02 + 2a + 31
    // + 35 + 03 = 95 in hex.
    EXPECT_EQ(escapeBytes(buildFrame("*15")), R"(\x02*15\x03\x95)");
    // The quote and the backslash get a backslash of their own, since the text form puts the bytes
    // between quotes.
    EXPECT_EQ(escapeBytes("a\"b\\"), R"(a\"b\\)");
    // A backslash at the end, one hex digit, a digit that is not hex and an unknown escape: each
    // refuses the whole text, with no partial result.
    for (const char* bad : {"\\", "\\x4", "\\x4g", "\\q"}) {
        EXPECT_EQ(unescapeBytes(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(parseHexBytes("02 41 03"), "\x02\x41\x03");
    // Pairs may also stand without spaces. The s suffix keeps the zero byte, at which a plain
    // literal would end.
    EXPECT_EQ(parseHexBytes("ff00"), "\xff\x00"s);
    // Digits count in pairs: a space may stand between two pairs but not inside one, and a single
    // digit left over is refused.
    for (const char* bad : {"0", "0 2", "zz", "02 4"}) {
        EXPECT_EQ(parseHexBytes(bad), std::nullopt) << bad;
    }
}

// Feeds each input once whole and once byte by byte and expects the same tokens, because a serial
// read may end at any byte. The cases after the table share one reader and cover a frame that is
// left unfinished.
TEST(TraceFrameReader, CutsTheStreamTheSameWayWhateverTheReadsAre) {
    using Type = Token::Type;
    struct Case {
        const char* what;
        std::string input;
        std::vector<Token> tokens;
    };
    // The limit is 4096 bytes for the whole frame: STX, 4093 of text, ETX and checksum just fit. A
    // longer one keeps its first 32 bytes and its full length, so 5000 of text gives 1 + 5000 + 2
    // = 5003. The reader cuts by position and leaves the checksum unjudged: 02 41 03 adds up to
    // 46, yet the frame that ends in 03 is taken.
    const Case cases[] = {
        {"frame, then the answer to a reply",
         buildFrame("*15") + kAck + kNak,
         {{Type::Frame, buildFrame("*15")}, {Type::Ack, kAck}, {Type::Nak, kNak}}},
        {"a checksum that is ETX or STX ends the frame",
         "\x02"
         "A\x03\x03"
         "\x02"
         "B\x03\x02"s,
         {{Type::Frame,
           "\x02"
           "A\x03\x03"s},
          {Type::Frame,
           "\x02"
           "B\x03\x02"s}}},
        {"noise before a frame",
         "\xff\x00zz"s + buildFrame("*34"),
         {{Type::Noise, "\xff\x00zz"s}, {Type::Frame, buildFrame("*34")}}},
        {"STX inside a frame starts it again",
         "\x02*1"s + buildFrame("*15"),
         {{Type::Incomplete, "\x02*1"}, {Type::Frame, buildFrame("*15")}}},
        {"a frame longer than the protocol allows is noise: its length and first bytes",
         "\x02" + std::string(5000, 'x') + "\x03\x01" + buildFrame("*15"),
         {{Type::Oversized, "\x02" + std::string(31, 'x'), 5003},
          {Type::Frame, buildFrame("*15")}}},
        {"an oversized frame ends at an STX too",
         "\x02" + std::string(4095, 'x') + buildFrame("*15"),
         {{Type::Oversized, "\x02" + std::string(31, 'x'), 4096},
          {Type::Frame, buildFrame("*15")}}},
        {"the longest frame is taken",
         "\x02" + std::string(4093, 'x') + "\x03\x01",
         {{Type::Frame, "\x02" + std::string(4093, 'x') + "\x03\x01"}}},
        {"ACK inside a frame's text is text",
         "\x02"
         "A\x06\x03X"s,
         {{Type::Frame,
           "\x02"
           "A\x06\x03X"s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameReader whole;
        EXPECT_EQ(whole.feed(c.input), c.tokens);
        // Each input ends where a token ends, so nothing may be left waiting in the reader.
        EXPECT_FALSE(whole.midFrame());

        // Byte by byte: the same tokens, except that noise comes one token a
        // read; join it back.
        FrameReader bytewise;
        std::vector<Token> got;
        for (const char byte : c.input) {
            for (Token& t : bytewise.feed(std::string(1, byte))) {
                // The four bytes of "\xff\x00zz" arrive here as four noise tokens, and the whole
                // read gives one. Only neighbouring noise is joined, so a frame cut into pieces
                // would still fail the comparison.
                if (t.type == Type::Noise && !got.empty() && got.back().type == Type::Noise) {
                    got.back().bytes += t.bytes;
                } else {
                    got.push_back(std::move(t));
                }
            }
        }
        EXPECT_EQ(got, c.tokens);
    }

    FrameReader reader;
    EXPECT_TRUE(reader.feed("\x02*1").empty());
    EXPECT_TRUE(reader.midFrame());
    const std::vector<Token> abandoned = {{Type::Incomplete, "\x02*1"}};
    // abandon() hands out the unfinished bytes and resets the reader, which the flood below relies
    // on, as it uses the same one.
    EXPECT_EQ(reader.abandon(), abandoned);
    EXPECT_FALSE(reader.midFrame());

    // A flood that never ends its frame keeps nothing but its first bytes.
    const std::string chunk(1 << 16, 'y');
    EXPECT_TRUE(reader.feed("\x02").empty());
    for (int i = 0; i < 64; ++i) {
        // Passing the limit yields no token yet: the report waits until the frame ends or is
        // abandoned, when the length is known.
        EXPECT_TRUE(reader.feed(chunk).empty());
    }
    // The length counts the STX too: 1 + 64 * 65536 = 4194305. Being over the limit, what is
    // abandoned is oversized, not incomplete.
    const std::vector<Token> flood = {
        {Type::Oversized, "\x02" + std::string(31, 'y'), 1 + 64 * chunk.size()}};
    EXPECT_EQ(reader.abandon(), flood);
}

// The names are the host's side, the printer's side and the one that writes notes: a frame to the
// printer reads "tool>sim", a note "sim".
const trace::Parties kSim{"tool", "sim", "sim"};
const trace::Parties kMonitor{"app", "printer", "monitor"};

// A moment with a known local time of day: 12:34:56.000789 today.
std::chrono::system_clock::time_point at123456() {
    const auto now = std::chrono::system_clock::now();
    // Taking the local time of day away from now leaves local midnight, to which the known time is
    // added. The expected lines can then be fixed text whenever the test runs.
    return now - trace::timeOfDay(now) + 12h + 34min + 56s + 789us;
}

// Writes each record in both forms, compares the text form with fixed text, then parses both lines
// back to an equal record.
TEST(TraceFormat, EveryRecordReadsBackFromBothForms) {
    struct Case {
        trace::TraceRecord record;
        const char* text;  // the text line after its time
    };
    // The checksum word is worked out from the bytes: the reply's sum is 180 in hex, so 80 would
    // be right and 81 is bad. The noise case holds a quote, a backslash and parentheses in its
    // bytes and parentheses in its note, so a parser that stopped at the first quote or
    // parenthesis would cut it wrongly.
    const Case cases[] = {
        {trace::frameRecord(trace::Direction::ToPrinter, buildFrame("*15")),
         R"(app>printer frame "\x02*15\x03\x95" checksum ok)"},
        {trace::frameRecord(trace::Direction::ToHost, "\x02*15+0000\x03\x81", "resend 1"),
         R"(printer>app frame "\x02*15+0000\x03\x81" checksum bad (resend 1))"},
        {trace::byteRecord(trace::Direction::ToPrinter, "ack", std::nullopt), "app>printer ack"},
        {trace::byteRecord(trace::Direction::ToHost, "noise", "\x00\"\\)("s, "2 bytes (odd)"),
         R"(printer>app noise "\x00\"\\)(" (2 bytes (odd)))"},
        {trace::noteRecord("application side on /dev/pts/3"),
         "monitor note application side on /dev/pts/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text =
            trace::formatLine(trace::TraceFormat::Text, at123456(), c.record, kMonitor);
        // The microseconds are padded to six digits: 789 becomes .000789.
        EXPECT_EQ(text, "12:34:56.000789 "s + c.text);
        const std::string json =
            trace::formatLine(trace::TraceFormat::Json, at123456(), c.record, kMonitor);
        for (const std::string& line : {text, json}) {
            // parseLine is not told the form; it has to recognise it from the line.
            const auto parsed = trace::parseLine(line, kMonitor);
            ASSERT_TRUE(parsed) << line;
            EXPECT_EQ(parsed->record, c.record) << line;
            EXPECT_EQ(parsed->timeOfDay, 12h + 34min + 56s + 789us) << line;
        }
        // Another program's parties do not read it.
        EXPECT_FALSE(trace::parseLine(text, kSim));
    }
}

TEST(TraceFormat, JsonCarriesIsoTimeAndEscapedBytes) {
    const std::string json =
        trace::formatLine(trace::TraceFormat::Json, at123456(),
                          trace::frameRecord(trace::Direction::ToPrinter, buildFrame("*15")), kSim);
    // The backslash is doubled because the bytes are escaped twice: first as in the text form,
    // then as a JSON string.
    EXPECT_NE(json.find(R"("direction":"tool>sim","kind":"frame","bytes":"\\x02*15\\x03\\x95",)"
                        R"("hex":"02 2a 31 35 03 95","checksum":"ok","note":"")"),
              std::string::npos)
        << json;
    // 2026-12-15T12:34:56.000789+00:00: date, local time, microseconds, offset.
    const auto time = json.substr(9, 32);
    EXPECT_EQ(time.substr(10, 16), "T12:34:56.000789") << json;
    // The sign and the digits depend on the machine's time zone, so just the offset's shape is
    // checked.
    EXPECT_TRUE(time[26] == '+' || time[26] == '-') << json;
    EXPECT_EQ(time[29], ':') << json;
    const std::string note =
        trace::formatLine(trace::TraceFormat::Json, at123456(), trace::noteRecord("x"), kSim);
    // A note has no bytes, so the three fields about them are null rather than left out or empty,
    // and its direction is the writer's name alone.
    EXPECT_NE(
        note.find(
            R"("direction":"sim","kind":"note","bytes":null,"hex":null,"checksum":null,"note":"x"})"),
        std::string::npos)
        << note;
}

// A program that writes its bytes in hex alone is read as well; where both
// are given, the escaped form is the record's.
TEST(TraceFormat, JsonBytesReadBackFromHexWhenTheyAreMissing) {
    const std::string head = R"({"time":"2026-12-15T12:34:56.000789+00:00","direction":"tool>sim",)"
                             R"("kind":"frame",)";
    // The line has no checksum and no note either, and is still read.
    const auto hexOnly = trace::parseLine(head + R"("hex":"02 2a 31 35 03 95"})", kSim);
    ASSERT_TRUE(hexOnly);
    EXPECT_EQ(hexOnly->record.bytes, buildFrame("*15"));
    // The two forms disagree on purpose, to show which one wins. "*15" is no whole frame, but the
    // parser takes the kind as written.
    const auto both = trace::parseLine(head + R"("bytes":"*15","hex":"00"})", kSim);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->record.bytes, "*15");
    // Hex that cannot be read refuses the line instead of giving a record without bytes.
    EXPECT_FALSE(trace::parseLine(head + R"("hex":"0g"})", kSim));
    EXPECT_EQ(hexBytes("\x02*\xff"), "02 2a ff");
}

TEST(TraceFormat, ANoteNeverBreaksItsLine) {
    // Whatever a note quotes from outside: escape sequences, carriage
    // returns, a zero byte, bytes that are not UTF-8.
    const std::string hostile = "x \x01\x1b[31mRED\r\x00zz\xff\n"s;
    for (const auto format : {trace::TraceFormat::Text, trace::TraceFormat::Json}) {
        // The bytes go in both as a note and as the quoted bytes of a noise record, since the two
        // are written to different places in the line.
        for (const trace::TraceRecord& r :
             {trace::noteRecord(hostile),
              trace::byteRecord(trace::Direction::ToHost, "noise", hostile, hostile)}) {
            const std::string line = trace::formatLine(format, at123456(), r, kSim);
            for (const char c : line) {
                // This rules out a newline too, so formatLine returns the line without its end.
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "raw byte " << int(c) << " in " << line;
            }
            // JSON doubles the backslashes of the escapes.
            EXPECT_NE(line.find(format == trace::TraceFormat::Text
                                    ? R"(\x1b[31mRED\x0d\x00zz\xff\x0a)"
                                    : R"(\\x1b[31mRED\\x0d\\x00zz\\xff\\x0a)"),
                      std::string::npos)
                << line;
        }
    }
}

TEST(TraceFormat, LinesOfNeitherFormAreRefused) {
    // In order: nothing, no time, a time without microseconds, no kind, an unclosed quote, an
    // unknown escape, a word after the kind that is not in parentheses, a JSON time that is a
    // number, and broken JSON.
    for (const char* bad :
         {"", "hello", "12:34:56 tool>sim ack", "12:34:56.000789 tool>sim",
          R"(12:34:56.000789 tool>sim frame "\x02)", R"(12:34:56.000789 tool>sim frame "\q")",
          "12:34:56.000789 tool>sim ack trailing", "{\"time\":1}", "{nope"}) {
        EXPECT_FALSE(trace::parseLine(bad, kSim)) << bad;
    }
}

// No word of a record holds a control byte, in either form: a line that has
// one (other than the CRs a line end may carry) is no record of ours.
TEST(TraceFormat, LinesWithControlBytesAreRefusedButLineEndCrsAreDropped) {
    const std::string json =
        R"({"time":"2026-12-15T12:34:56.000789+00:00","direction":"tool>sim",)";
    // In the first line a space follows the CR, so it is not part of the line end and stays an
    // error. In the JSON lines \r and \n are JSON escapes: the line itself is printable, and the
    // control byte appears once the string is decoded. The split literal keeps the c of "ck" out
    // of the hex escape before it.
    for (const std::string& bad : std::vector<std::string>{
             "12:34:56.000789 tool>sim ack\r ",
             "12:34:56.000789 tool>sim a\x01"
             "ck",
             "12:34:56.000789 tool>sim frame \"\r\"", "12:34:56.000789 tool>sim ack (a\tb)",
             "12:34:56.000789 tool>sim note a\x7f", json + R"("kind":"ack\r"})",
             json + R"("kind":"ack","note":"a\nb"})"}) {
        EXPECT_FALSE(trace::parseLine(bad, kSim)) << bad;
    }
    // More than one CR may stand at the end; all of them are dropped before the words are read.
    for (const char* good :
         {"12:34:56.000789 tool>sim ack\r", "12:34:56.000789 tool>sim ack\r\r"}) {
        const auto parsed = trace::parseLine(good, kSim);
        ASSERT_TRUE(parsed) << good;
        EXPECT_EQ(parsed->record.kind, "ack");
    }
}

// Lines carry a time of day without a usable date, so a difference has to be taken across
// midnight.
TEST(TraceFormat, TimesOfDayAcrossMidnight) {
    // 10 ms after midnight less 5 ms before it is 15 ms - 24 h when simply subtracted; a day is
    // added to give the short way round, 15 ms. The next line is the same pair reversed.
    EXPECT_EQ(trace::dayDifference(10ms, 24h - 5ms), 15ms);
    EXPECT_EQ(trace::dayDifference(24h - 5ms, 10ms), -15ms);
    // The last microsecond of the day is the largest time accepted; 24:00:00 is refused rather
    // than taken as 0.
    EXPECT_EQ(trace::parseTimeOfDay("23:59:59.999999"), 24h - 1us);
    EXPECT_FALSE(trace::parseTimeOfDay("24:00:00.000000"));
    EXPECT_FALSE(trace::parseTimeOfDay("12:34:5x.000000"));
}

// What a program that logs through TracedPort writes: every byte both ways,
// once each, whatever the reads, put-backs and discards.
TEST(TraceTracedPort, RecordsEveryByteOnceThroughPutBackAndDiscard) {
    char path[] = "/tmp/comdireta-traced-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is there to create a unique file; the sink opens it by its path.
    close(fd);
    const trace::Parties parties{"tool", "printer", "tool"};
    test::FakeClock clock;
    test::ScriptedPort inner(clock);
    inner.open = true;
    {
        // The port refers to the sink, so it is declared second and destroyed first. Both are gone
        // at the end of the block, before the file is read.
        trace::TraceSink sink(path, parties);
        trace::TracedPort port(inner, sink);
        const std::string second = buildFrame("*34!0000");

        port.WriteText(buildFrame("*15"));
        // One read brings an ACK, a whole frame and the first four bytes of the next, STX and
        // "*34", so the trace has to cut it by itself while the caller gets the bytes unchanged.
        inner.preload(kAck + buildFrame("*15+0000") + second.substr(0, 4));
        EXPECT_EQ(port.ReadAvailable(), kAck + buildFrame("*15+0000") + second.substr(0, 4));
        port.WriteByte(ACK);
        // The half frame is put back: read again, but recorded once, when whole.
        port.unread(second.substr(0, 4));
        // Bytes put back count as received and satisfy waitForInput at once, although the inner
        // port has nothing left.
        EXPECT_EQ(port.ReceivedCount(), 4);
        EXPECT_TRUE(port.waitForInput(0ms));
        inner.preload(second.substr(4));
        // The bytes put back come first, then the new ones, which makes the frame whole.
        EXPECT_EQ(port.ReadAvailable(), second);
        EXPECT_EQ(port.ReceivedCount(), 0);
        // What a discard throws away is in the trace too.
        inner.preload("\xff\x00z"s);
        // Bytes put back are taken as already traced when they were read. So the discard records
        // the three bytes still in the inner port, and "gone" has no record in the expected list.
        port.unread("gone");
        port.DiscardInput();
        EXPECT_EQ(port.ReceivedCount(), 0);
        EXPECT_EQ(port.ReadAvailable(), "");
        port.WriteText("\x02*1");  // given up half-way
    }
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto parsed = trace::parseLine(line, parties);
        ASSERT_TRUE(parsed) << line;
        const trace::TraceRecord& r = parsed->record;
        // Builds a short form without the time, which differs from run to run, and without the
        // checksum word.
        lines.push_back(parties.directionName(r.direction) + ' ' + r.kind +
                        (r.bytes ? " \"" + escapeBytes(*r.bytes) + '"' : "") +
                        (r.note.empty() ? "" : " (" + r.note + ")"));
    }
    std::remove(path);
    // The tool's ACK stands before the second frame because that frame was still half read when
    // the ACK was written: a frame is recorded when it is complete. Discarded bytes and an
    // unfinished frame are both noise, and the note tells them apart.
    const std::vector<std::string> expected = {
        R"(tool>printer frame "\x02*15\x03\x95")",
        "printer>tool ack",
        R"(printer>tool frame "\x02*15+0000\x03\x80")",
        "tool>printer ack",
        R"(printer>tool frame "\x02*34!0000\x03w")",
        R"(printer>tool noise "\xff\x00z" (discarded))",
        R"(tool>printer noise "\x02*1" (incomplete frame))",
    };
    EXPECT_EQ(lines, expected);
}

// A record's fields as every program writes them: keys in the order they
// were first set (a key set again keeps its place, with its last value),
// numbers, booleans, null, lists and objects as JSON writes them, and bytes
// that are not UTF-8 as U+FFFD rather than a throw.
TEST(RecordFields, AreWrittenAsOrderedJson) {
    struct Case {
        const char* name;
        trace::Fields fields;
        const char* json;
    };
    // "command" is set to null here and to "*15" below: it keeps second place with the later
    // value, while "met" is new and goes to the end.
    trace::Fields setTwice{{"type", "command"}, {"command", nullptr}, {"ms", 1.5}};
    setTwice["command"] = "*15";
    setTwice["met"] = true;
    // A double keeps a mark of its type, so 12.0 does not turn into 12, and an empty list is
    // written as [] rather than left out. In the last case the byte ff becomes ef bf bd, which is
    // U+FFFD in UTF-8.
    const Case cases[] = {
        {"none", {}, "{}"},
        {"a key set again keeps its place", setTwice,
         R"({"type":"command","command":"*15","ms":1.5,"met":true})"},
        {"numbers",
         {{"n", std::size_t{3}}, {"m", -4}, {"d", 12.0}, {"e", 0.1}, {"f", 1e20}},
         R"({"n":3,"m":-4,"d":12.0,"e":0.1,"f":1e+20})"},
        {"lists and objects",
         {{"flags", std::vector<std::string>{"a", "b"}},
          {"none", std::vector<std::string>{}},
          {"by_result", trace::Fields{{"+0000", 2}}},
          {"times", trace::FieldValue::List{trace::Fields{{"count", 1}}}}},
         R"({"flags":["a","b"],"none":[],"by_result":{"+0000":2},"times":[{"count":1}]})"},
        {"text",
         {{"s", std::string("x\xff\"y")}, {"z", nullptr}},
         "{\"s\":\"x\xef\xbf\xbd\\\"y\",\"z\":null}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as text, not as parsed JSON, because the order of the keys is part of what is
        // tested.
        EXPECT_EQ(c.fields.json(), c.json);
    }
}

}  // namespace
}  // namespace comdireta
