/*
 * Offers two ways to find a port's device: one asks the port map anew at each call, the other
 * looks in a map of its own.
 */
#include "port_resolver.h"

#include "port_map.h"

namespace comdireta {

namespace {

class PortMapResolver final : public PortResolver {
public:
    std::string deviceFor(int n) const override { return portMapping(n).device; }
};

}  // namespace

std::shared_ptr<const PortResolver> portMapResolver() {
    // Created at the first call; every caller shares this one object.
    static const auto shared = std::make_shared<const PortMapResolver>();
    return shared;
}

std::string FixedPorts::deviceFor(int n) const {
    const auto found = devices_.find(n);
    return found == devices_.end() ? std::string() : found->second;
}

}  // namespace comdireta
