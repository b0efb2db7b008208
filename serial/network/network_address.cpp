/*
 * Splits a device string into protocol, host and port, without resolving the name or connecting.
 * parse does the work for both kinds of address, and its listening flag is what lets the host be
 * empty and the port be 0. The two problem functions run the same parse and put its failure into
 * words, so they cannot disagree with it about what is valid; networkAddressProblem also lets pass
 * whatever has neither scheme.
 */
#include "network_address.h"

#include <algorithm>
#include <cctype>

namespace comdireta {

namespace {

constexpr std::string_view kRaw = "socket://";
constexpr std::string_view kRfc2217 = "rfc2217://";

// The casts are needed because tolower is undefined for a negative char other than EOF.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool validPort(std::string_view port, bool zeroToo) {
    // At most five digits, so stoi cannot overflow: 99999 passes here and fails the range check
    // below, while 123456 is already refused.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return false;
    }
    const int n = std::stoi(std::string(port));
    return n >= (zeroToo ? 0 : 1) && n <= 65535;
}

std::optional<NetworkAddress> parse(std::string_view device, bool listening) {
    NetworkAddress address;
    std::string_view rest;
    if (startsWithNoCase(device, kRaw)) {
        address.protocol = NetworkAddress::Protocol::Raw;
        rest = device.substr(kRaw.size());
    } else if (startsWithNoCase(device, kRfc2217)) {
        address.protocol = NetworkAddress::Protocol::Rfc2217;
        rest = device.substr(kRfc2217.size());
    } else {
        return std::nullopt;
    }
    std::string_view host;
    std::string_view afterHost;
    // [HOST]:2001 gives HOST and ":2001". An empty rest takes the other branch and returns there
    // for want of a colon, so the later look at rest[0] has a character to read.
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        afterHost = rest.substr(close + 1);
    } else {
        // The first colon is the split. In a:b:1 the host is a and the port text b:1, which
        // validPort refuses because it is not all digits.
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        afterHost = rest.substr(colon);
    }
    // An IPv6 address without brackets cannot be told from its port.
    if ((host.empty() && !listening) ||
        (rest[0] != '[' && host.find(':') != std::string_view::npos) ||
        host.find_first_of("/[]@ \t") != std::string_view::npos) {
        return std::nullopt;
    }
    // afterHost still begins with its colon, so any text between a closing bracket and the colon
    // is refused here, as is a missing port.
    if (afterHost.empty() || afterHost[0] != ':' || !validPort(afterHost.substr(1), listening)) {
        return std::nullopt;
    }
    // Only a host named on purpose is reached from other machines.
    address.host = host.empty() ? std::string("127.0.0.1") : std::string(host);
    address.port = std::string(afterHost.substr(1));
    return address;
}

}  // namespace

bool isNetworkDevice(std::string_view device) {
    return startsWithNoCase(device, kRaw) || startsWithNoCase(device, kRfc2217);
}

std::optional<NetworkAddress> parseNetworkAddress(std::string_view device) {
    return parse(device, false);
}

std::optional<NetworkAddress> parseListenAddress(std::string_view address) {
    return parse(address, true);
}

std::optional<std::string> listenAddressProblem(std::string_view address) {
    if (parseListenAddress(address)) {
        return std::nullopt;
    }
    return "not an address to listen on: \"" + std::string(address) + "\" (" + kListenAddressForms +
           ")";
}

std::optional<std::string> networkAddressProblem(std::string_view device) {
    if (!isNetworkDevice(device) || parseNetworkAddress(device)) {
        return std::nullopt;
    }
    return "not a network address: \"" + std::string(device) + "\" (" + kNetworkAddressForms + ")";
}

}  // namespace comdireta
