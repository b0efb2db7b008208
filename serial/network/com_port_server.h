// RFC 2217 as a device server keeps it: the line's settings a client asks
// for, taken and answered with the value taken, and what a purge asks for.
// Pure, like com_port_option.h: the serving program moves the bytes.
//
// Every setting in its range is taken (the line is a virtual one); a value
// out of range, and a value of 0 (which asks what is set), is answered with
// the value set now. The line starts at 9600 baud, 8 data bits, no parity,
// 2 stop bits, no flow control, DTR and RTS raised, no BREAK.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "com_port_option.h"

namespace comdireta::rfc2217 {

class ComPortServer {
public:
    struct Outcome {
        std::string wire;  // the answer, as it goes on the wire; empty: none is due
        // A setting was asked for: its command, the value asked (as a
        // number; 0 asks what is set) and the one taken.
        struct Taken {
            Command command;
            unsigned long asked;
            unsigned long taken;
        };
        std::optional<Taken> setting;
        std::optional<Purge> purge;  // the buffers to purge now
    };

    Outcome take(const ClientMessage& message);

    unsigned long baudRate() const { return baud_; }
    int dataSize() const { return dataSize_; }
    int parity() const { return parity_; }      // 1 none, 2 odd, 3 even, 4 mark, 5 space
    int stopSize() const { return stopSize_; }  // 1 one, 2 two, 3 one and a half

    // What one byte takes on the line as it is set now: a start bit, the data
    // bits, a parity bit unless none, the stop bits (9600 8N2: 1146 us).
    std::chrono::microseconds byteTime() const;

private:
    unsigned long baud_ = 9600;
    int dataSize_ = 8;
    int parity_ = 1;
    int stopSize_ = 2;
    // SET-CONTROL's values in force, one a group.
    unsigned char outboundFlow_ = 1;  // none
    unsigned char breakState_ = 6;    // off
    unsigned char dtr_ = 8;           // on
    unsigned char rts_ = 11;          // on
    unsigned char inboundFlow_ = 14;  // none
};

// The signature the sim's server answers a client's request for it with.
inline constexpr const char* kServerSignature = "comdireta-sim";

}  // namespace comdireta::rfc2217
