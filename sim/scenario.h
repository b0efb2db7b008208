// The faults the virtual printer can put into its handling of one command.
//
// Names, as given on the command line and on standard input:
//   none            behave
//   nak             NAK the command although its checksum is good; no reply
//   silent          neither ACK nor reply
//   ack-only        ACK, then no reply
//   corrupt         the first sending of the reply has a wrong checksum;
//                   a resend after the tool's NAK is correct
//   corrupt-always  every sending of the reply has a wrong checksum
//   split[:N,N...]  the reply in pieces of N bytes (the rest last), a gap
//                   apart; default split:1,4 (STX | "*15+" | the rest)
//   etx-inside      the reply carries a field holding the byte 0x03
//   noise           bytes that belong to no frame just before the reply
//   one-write       ACK and reply in one write, without the working time
//   short           a reply of 4 bytes: STX, one character, ETX, checksum
//   error[:CODE]    the reply has sign '-' and CODE (four digits, default 0010)
//   status-mid      an unsolicited '!' frame between the ACK and the reply
//   hangup          half of the reply, then the device is closed
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace comdireta::sim {

enum class FaultKind {
    None,
    Nak,
    Silent,
    AckOnly,
    Corrupt,
    CorruptAlways,
    Split,
    EtxInside,
    Noise,
    OneWrite,
    Short,
    Error,
    StatusMid,
    HangUp,
};

inline constexpr std::string_view kDefaultErrorCode = "0010";

struct Scenario {
    FaultKind kind = FaultKind::None;
    std::vector<std::size_t> pieces;  // Split: the leading pieces' sizes
    std::string code;                 // Error: four digits

    // The name as it would be given: "split:1,4", "error:0010", "nak".
    std::string name() const;
};

// nullopt for an unknown name or bad arguments (a piece of 0 bytes, a code
// that is not four digits); then `why`, if given, gets a line for the user
// that tells the two apart.
std::optional<Scenario> parseScenario(std::string_view text, std::string* why = nullptr);

// Every scenario with its default arguments, in the order listed above.
const std::vector<Scenario>& allScenarios();

}  // namespace comdireta::sim
