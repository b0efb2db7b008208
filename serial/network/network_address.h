// A port's device may be a serial line on another machine, reached over TCP:
//
//   socket://HOST:PORT    the bytes and nothing else (raw TCP)
//   rfc2217://HOST:PORT   Telnet with the Com Port Control option (RFC 2217):
//                         the bytes, and the line's settings set at the server
//
// HOST is a name (resolved when the port opens), an IPv4 address, or an IPv6
// address in brackets (rfc2217://[fe80::1%eth0]:2001); PORT is 1 to 65535.
// These are the forms pyserial and the serial device servers' manuals use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comdireta {

struct NetworkAddress {
    enum class Protocol { Raw, Rfc2217 };
    Protocol protocol = Protocol::Raw;
    std::string host;  // without the brackets
    std::string port;  // digits
};

// Every form, for the operator's eyes where one was not understood.
inline constexpr const char* kNetworkAddressForms =
    "socket://HOST:PORT or rfc2217://HOST:PORT, an IPv6 address in brackets";

// True when the device names a network line (its scheme is one of the two,
// in any case), whether or not the rest of it is right.
bool isNetworkDevice(std::string_view device);

// The address; nothing when the device is not one of the forms above.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view device);

// For a device a user gave (on a command line, where a program refuses it as
// a usage error): what is wrong when it names a network line but is not in
// its form, e.g. "not a network address: \"socket://127.0.0.1\" (FORMS)";
// nothing for any other device.
std::optional<std::string> networkAddressProblem(std::string_view device);

}  // namespace comdireta
