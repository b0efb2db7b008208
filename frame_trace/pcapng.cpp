/*
 * Turns trace records into pcapng bytes, returned as strings; nothing here keeps state or writes a
 * file. The output of pcapngHead must come first, since its interface block fixes the link type
 * and time unit that each later packet relies on. pcapngPacket then makes one block per record,
 * taking its text from pcapngWords. Both build a body out of little-endian numbers and padded
 * options, and block() wraps it.
 */
#include "pcapng.h"

#include <optional>

#include "frame.h"
#include "trace_format.h"

namespace comdireta::trace {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterface = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

// Option codes.
constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kComment = 1;
constexpr std::uint16_t kShbUserApplication = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfDescription = 3;
constexpr std::uint16_t kIfTimeResolution = 9;
// Codes are scoped to the block type, so this 2 does not clash with kIfName.
constexpr std::uint16_t kEpbFlags = 2;

constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// Aligns the whole string, not just the last value: 5 bytes gain 3 zeros, 8 gain none. This works
// because each body starts on a 4-byte boundary within its block.
void pad(std::string& out) {
    out.append((4 - out.size() % 4) % 4, '\0');
}

// The length written excludes the padding. It has 16 bits, so free text goes through fitting()
// first; a longer value would wrap the length.
void option(std::string& out, std::uint16_t code, std::string_view value) {
    put16(out, code);
    put16(out, static_cast<std::uint16_t>(value.size()));
    out += value;
    pad(out);
}

// A block: type, total length, body (already padded), total length again.
std::string block(std::uint32_t type, const std::string& body) {
    // 12 covers the type and the two copies of the length.
    const auto length = static_cast<std::uint32_t>(12 + body.size());
    std::string out;
    put32(out, type);
    put32(out, length);
    out += body;
    put32(out, length);
    return out;
}

// An option's value holds at most 65535 bytes; a longer comment is cut.
std::string_view fitting(std::string_view value) {
    return value.substr(0, 0xFFFF);
}

}  // namespace

std::string pcapngHead(const PcapngHeader& header) {
    std::string section;
    put32(section, kByteOrderMagic);
    put16(section, 1);  // version 1.0
    put16(section, 0);
    put32(section, 0xFFFFFFFF);  // section length: not given
    put32(section, 0xFFFFFFFF);
    option(section, kShbUserApplication, fitting(header.application));
    option(section, kEndOfOptions, {});

    std::string interface;
    put16(interface, kPcapngLinkType);
    put16(interface, 0);
    put32(interface, 0);  // no snapshot length: every byte is kept
    option(interface, kIfName, fitting(header.device));
    option(interface, kIfDescription, fitting(header.settings));
    // Must agree with the microseconds cast in pcapngPacket, or times are read at the wrong scale.
    option(interface, kIfTimeResolution, std::string(1, '\x06'));  // microseconds
    option(interface, kEndOfOptions, {});
    return block(kSectionHeader, section) + block(kInterface, interface);
}

std::string pcapngWords(const TraceRecord& record) {
    // The text trace's line without its time and its writer's names: those
    // are the packet's time and direction.
    std::string words = record.kind;
    if (record.kind == "note") {
        return words + ' ' + cleanNote(record.note);
    }
    if (record.checksumOk) {
        words += *record.checksumOk ? " checksum ok" : " checksum bad";
    }
    if (!record.note.empty()) {
        words += " (" + cleanNote(record.note) + ')';
    }
    return words;
}

std::string pcapngPacket(std::chrono::system_clock::time_point when, const TraceRecord& record) {
    // The text trace leaves out the byte of an ACK or NAK: its kind says it.
    std::optional<std::string> bytes = record.bytes;
    if (!bytes && record.kind == "ack") {
        bytes = std::string(1, ACK);
    } else if (!bytes && record.kind == "nak") {
        bytes = std::string(1, NAK);
    }
    // A Remark's bytes did not cross the line, so its packet carries the words instead.
    const bool onTheLine = bytes && record.direction != Direction::Remark;
    const std::string words = pcapngWords(record);
    const std::string& data = onTheLine ? *bytes : words;
    const auto micros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count());

    std::string body;
    put32(body, 0);  // the one interface
    // The high half goes first, though each half is little-endian: 4294967301 is written as 1,
    // then 5.
    put32(body, static_cast<std::uint32_t>(micros >> 32));
    put32(body, static_cast<std::uint32_t>(micros & 0xFFFFFFFF));
    // Captured and original length, equal because nothing is cut; neither counts the padding.
    put32(body, static_cast<std::uint32_t>(data.size()));
    put32(body, static_cast<std::uint32_t>(data.size()));
    body += data;
    // Options must start aligned: 20 fixed bytes plus a lone ACK make 21, padded to 24.
    pad(body);
    if (onTheLine) {
        option(body, kComment, fitting(words));
        std::string flags;
        put32(flags, record.direction == Direction::ToHost ? kInbound : kOutbound);
        option(body, kEpbFlags, flags);
        option(body, kEndOfOptions, {});
    }
    return block(kEnhancedPacket, body);
}

}  // namespace comdireta::trace
