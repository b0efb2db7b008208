// The requests the sim takes on standard input, one a line:
//   status [CODE]   an unsolicited '!' frame (CODE: four digits, default 0000)
//   send TEXT       an unsolicited frame STX + TEXT + ETX + checksum; TEXT is
//                   everything after "send ", read as comdireta-send reads a
//                   command (command_text.h): UTF-8 to Latin-1, the log's
//                   escapes
//   raw HEX         bytes as they are: "02 41 03" or "024103"
//   fault NAME      the scenario for the next command (see scenario.h)
//   hangup          close the device now
//   help            list the requests in the log
//   quit            end the sim
// Blank lines and lines starting with '#' are ignored. What raw puts on the
// line is at most one frame's worth (kMaxFrame, frame.h): the tool
// takes nothing longer as a reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace comdireta::sim {

struct Request {
    enum class Kind { Nothing, Status, Send, Raw, Fault, HangUp, Help, Quit, Invalid };
    Kind kind = Kind::Nothing;
    std::string bytes;  // Status: the code; Send: the text; Raw: the bytes; Invalid: why
    Scenario scenario;  // Fault
};

Request parseRequest(std::string_view line);

// The answer to `help`: one line a request.
const std::vector<std::string>& requestHelp();

// The longest request line worth reading: "send " and the longest frame text
// with every byte escaped. A longer line is no request.
std::size_t maxRequestLine();

}  // namespace comdireta::sim
