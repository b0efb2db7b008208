// Which device each numbered port opens, asked by the port at each open.
//
// Every program uses the port map (port_map.h) as it stands at that moment;
// a test or a benchmark hands the port a fixed map instead, and so chooses
// devices without touching the process's environment.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace comdireta {

class PortResolver {
public:
    virtual ~PortResolver() = default;

    // The device port n opens now: a path, or a network address
    // (network_address.h). Empty when the port has none.
    virtual std::string deviceFor(int n) const = 0;
};

// The port map: COMDIRETA_COM<n>, the ports file, the default device; read
// again at every call, so a device named while a program runs is used at its
// next open. Shared: it keeps no state.
std::shared_ptr<const PortResolver> portMapResolver();

// A device for each port it names; the others have none, so that opening
// one fails as a missing device does.
class FixedPorts final : public PortResolver {
public:
    FixedPorts() = default;
    FixedPorts(std::initializer_list<std::pair<const int, std::string>> devices)
        : devices_(devices) {}

    // Port n opens `device` from its next open on.
    void set(int n, std::string device) { devices_[n] = std::move(device); }

    std::string deviceFor(int n) const override;

private:
    std::map<int, std::string> devices_;
};

// A FixedPorts to hand a port (or several): fixedPorts({{2, "/dev/pts/4"}}).
inline std::shared_ptr<FixedPorts> fixedPorts(
    std::initializer_list<std::pair<const int, std::string>> devices) {
    return std::make_shared<FixedPorts>(devices);
}

}  // namespace comdireta
