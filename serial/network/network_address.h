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

// Where a device server listens (the sim's --listen): the same forms, but
// HOST may be left out, which is the loopback address 127.0.0.1 (only a
// host named on purpose is reached from another machine), and PORT may be
// 0, which lets the system pick a free one.
inline constexpr const char* kListenAddressForms =
    "socket://HOST:PORT or rfc2217://HOST:PORT; socket://:PORT is 127.0.0.1, port 0 a free one";
std::optional<NetworkAddress> parseListenAddress(std::string_view address);
// What is wrong with an address to listen on; nothing when it is right.
std::optional<std::string> listenAddressProblem(std::string_view address);

}  // namespace comdireta
