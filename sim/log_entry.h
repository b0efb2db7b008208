// One line of the frame-level record, and how it is written.
//
//   <time> <who> <kind>[ "<bytes>"][ checksum ok|checksum bad][ (<note>)]
//   <time> sim note <text>
//
// <time> is the local wall-clock time HH:MM:SS.uuuuuu; <who> is tool>sim (what
// the sim read from the line), sim>tool (what it wrote) or sim (its own
// remarks); <bytes> are escaped as escape.h says. Only frames carry a checksum
// verdict.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace comdireta::sim {

enum class Direction { ToolToSim, SimToTool, Sim };

struct LogEntry {
    Direction direction = Direction::Sim;
    std::string kind;  // frame, ack, nak, noise, raw, partial, hangup, note
    std::optional<std::string> bytes;
    std::optional<bool> checksumOk;
    std::string note;  // for kind "note", the whole remark
};

LogEntry noteEntry(std::string text);

// A frame, with the verdict of its checksum (the last byte against the sum of
// the others).
LogEntry frameEntry(Direction direction, std::string_view frame, std::string note = {});

// ACK, NAK, noise, raw, partial or hangup.
LogEntry byteEntry(Direction direction, std::string kind, std::optional<std::string> bytes,
                   std::string note = {});

std::string formatTimestamp(std::chrono::system_clock::time_point when);
std::string formatLogLine(std::chrono::system_clock::time_point when, const LogEntry& entry);

}  // namespace comdireta::sim
