// How one exchange of a command with the printer ended: the one set of ends
// that the exchange reports, and that each program turns into its own words
// (comdireta-send's verdicts, the monitor's results, the window's boxes).
#pragma once

#include <string_view>

namespace comdireta {

// How one exchange ended, as the printer's side of the line saw it.
enum class ExchangeEnd {
    Replied,       // ACK, then a checked reply signed "+" or "-": it carries a result code
    StatusChange,  // ACK, then a checked reply signed "!": the printer's status changed
    OtherSign,     // ACK, then a checked reply with a sign the printer does not use
    ShortReply,    // ACK, then a reply whose checksum was right but too short for a sign
    BadChecksum,   // ACK, then a reply that failed its checksum or broke off; answered NAK
    NoReply,       // ACK, and no reply began within the bound
    Rejected,      // the printer answered NAK
    NoAnswer,      // the printer answered nothing within the bound
    OtherAnswer,   // the printer's first answer was neither ACK nor NAK
    PortFailed,    // the port failed after the command was sent (the device was lost)
    Stopped,       // a stop request ended the wait for the ACK or the reply's first byte
};

// How a reply whose checksum matched ends its exchange, by its sign (byte
// 5): Replied, StatusChange or OtherSign; ShortReply when it has no byte 5.
ExchangeEnd checkedReplyEnd(std::string_view reply);

}  // namespace comdireta
