// The fuzz target's harness for the network line's Telnet and RFC 2217 codec
// (serial/network/telnet_codec.h, serial/network/com_port_option.h), shared with the test
// that replays its seeds.
//
// An input is:
//   byte 0   how the wire is cut into reads (a seed for the cut points);
//   the rest what a server sends.
// The checks: the cut never changes what is decoded; every sub-negotiation's
// payload stays within its bound; the decoded data, escaped, decodes back to
// itself; every answer of the negotiation is one whole command about the
// option asked, and none accepts the same thing twice in a row; a discard of
// the wire from any point keeps its commands and at most one byte of data
// (the end of a doubled 0xFF); the settings check never calls a refused line
// complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace comdireta::fuzz {

// What the input broke; empty when it broke nothing.
std::vector<std::string> checkTelnetCodec(std::string_view input);

}  // namespace comdireta::fuzz
