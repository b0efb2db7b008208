// The fuzz target's harness, shared with the test that replays what the
// fuzzer found: the bytes of an input become a printer script (what the
// printer sends, split into which reads, arriving when), the exchange runs
// against it on a clock the harness owns, and the run is checked against what
// the exchange promises in exchange.h.
//
// An input is:
//   byte 0   what runs: 0 is ReadReply alone, 1 to 6 SendCommand with that
//            entry of kCommands (the byte is taken modulo 7);
//   byte 1   bits 0-2: maxReplyBytes, an entry of kReplyLimits; bits 3-4:
//            how the port's waits wake before their time-out (WakeEarly);
//   then, until the input ends, chunks of the printer's bytes:
//            a delay byte (see decodeDelay), a length byte (low 7 bits: how
//            many bytes follow; top bit: seal, i.e. add ETX and the sum that
//            make everything the reply holds so far a good frame), the bytes.
// Missing bytes count as zero; a chunk that would be empty is left out, as a
// port never reports input that is not there.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tool_commands.h"

namespace comdireta::fuzz {

// The six commands of the window's buttons.
inline constexpr std::array<std::string_view, 6> kCommands = {
    kLeituraXCommand,        kCupomFiscalCommands[0], kCupomFiscalCommands[1],
    kCupomFiscalCommands[2], kCupomFiscalCommands[3], kStatusCommand};

// The first is the exchange's own; the others are small so that short inputs
// reach the "too long" paths, and sit around the 11 bytes of a "+0000" reply.
inline constexpr std::array<std::size_t, 8> kReplyLimits = {4096, 0, 4, 5, 10, 11, 12, 64};

// A real port's wait can end early with nothing to read (poll() on a
// signal); the exchange must then look at its clock and wait again.
enum class WakeEarly : std::uint8_t {
    Never,
    OneMsEarly,   // every wait ends 1 ms before its time-out, if it is longer
    HalfWay,      // after half its time-out
    EverySecond,  // after at most 1 s
};

// What a run showed. `violations` names each broken promise with what was
// expected and what happened; empty when the run kept them all.
struct RunReport {
    std::vector<std::string> violations;
    // The way the exchange should have gone, e.g. "reply ACK" (see predict()
    // in the .cpp): lets the seed inputs prove they reach what they are for.
    std::string path;
};

RunReport runExchange(std::string_view input);

// The script an input stands for, readable, for the report of a violation.
std::string describeInput(std::string_view input);

// Delay byte: 0x00-0x7F that many ms; 0x80-0x8E a bound and its neighbours
// (see atBound); 0x8F-0xBF 100 ms to 4.9 s in steps of 100 ms; 0xC0-0xFF
// 1 s to 64 s in steps of 1 s. A delay counts from the previous chunk's
// arrival; the first one from the command's write (or, for ReadReply, from
// the start).
std::chrono::milliseconds decodeDelay(std::uint8_t code);

enum class Bound : std::uint8_t { ReplyGap, FirstAnswer, FirstReplyByte };
// The delay byte for `bound` + `offset` ms, offset from -2 to 2.
std::uint8_t atBound(Bound bound, int offset = 0);
// The delay byte for `ms` below 128.
std::uint8_t afterMs(unsigned ms);

// Writes inputs readably, for the seed corpus and the regression cases.
class InputBuilder {
public:
    static InputBuilder readReply();
    static InputBuilder sendCommand(std::size_t commandIndex);

    InputBuilder& replyLimit(std::size_t limitIndex);
    InputBuilder& wakeEarly(WakeEarly how);
    // At most 127 bytes a chunk.
    InputBuilder& chunk(std::uint8_t delay, std::string_view bytes);
    InputBuilder& sealed(std::uint8_t delay, std::string_view bytes);

    const std::string& bytes() const { return bytes_; }

private:
    InputBuilder& add(std::uint8_t delay, std::string_view bytes, bool seal);
    std::string bytes_;
};

struct SeedInput {
    const char* name;  // its file name in tests/fuzz/corpus
    std::string bytes;
    const char* path;  // the path it must take (RunReport::path)
};
std::vector<SeedInput> seedInputs();

}  // namespace comdireta::fuzz
