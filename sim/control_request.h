// The requests the sim takes on standard input, one a line:
//   status [CODE]   an unsolicited '!' frame (CODE: four digits, default 0000)
//   send TEXT       an unsolicited frame STX + TEXT + ETX + checksum; TEXT is
//                   everything after "send ", escaped as in the log
//   raw HEX         bytes as they are: "02 41 03" or "024103"
//   fault NAME      the scenario for the next command (see scenario.h)
//   hangup          close the device now
//   quit            end the sim
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <string>
#include <string_view>

#include "scenario.h"

namespace comdireta::sim {

struct Request {
    enum class Kind { Nothing, Status, Send, Raw, Fault, HangUp, Quit, Invalid };
    Kind kind = Kind::Nothing;
    std::string bytes;  // Status: the code; Send: the text; Raw: the bytes; Invalid: why
    Scenario scenario;  // Fault
};

Request parseRequest(std::string_view line);

}  // namespace comdireta::sim
