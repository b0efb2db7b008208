// The trace as pcapng, the capture format Wireshark and tshark read: one
// packet a record, so that an exchange can be filtered, timed and graphed
// there (packaging/wireshark/comdireta.lua decodes the packets).
//
// The file: a section header naming the program that wrote it, one
// interface of link type 147 (LINKTYPE_USER0, which Wireshark hands to the
// project's dissector) naming the device and its settings, with times in
// microseconds, and then one enhanced packet block a record:
//  - bytes on the line (frame, ack, nak, noise, and any other kind that
//    carries bytes): the bytes as they crossed, the direction in the
//    packet's flags (from the printer: inbound; to the printer: outbound),
//    and as its comment what the text trace says after the bytes (the kind,
//    the checksum verdict, the note): "frame checksum ok";
//  - every other record (notes, opens and closes, exchanges, summaries): a
//    packet of its own with no direction, whose bytes are the record's words
//    in the text trace's form after the time and the writer's name:
//    "exchange *15 -> ACK, reply +0000 ...". The dissector shows these as
//    the writer's records, not as bytes of the line.
// Multi-byte numbers are little-endian; the section says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "trace_record.h"

namespace comdireta::trace {

inline constexpr std::uint16_t kPcapngLinkType = 147;

// What the file's header blocks say: the program ("comdireta-monitor
// 0.1.0"), the device ("/dev/ttyUSB0") and its settings ("9600 8N2").
struct PcapngHeader {
    std::string application;
    std::string device;
    std::string settings;
};

// The section header and interface blocks that begin a file.
std::string pcapngHead(const PcapngHeader& header);

// The enhanced packet block of one record.
std::string pcapngPacket(std::chrono::system_clock::time_point when, const TraceRecord& record);

// The packet's comment for a record with bytes, its words for one without:
// what the text trace says of it after the time and the direction.
std::string pcapngWords(const TraceRecord& record);

}  // namespace comdireta::trace
