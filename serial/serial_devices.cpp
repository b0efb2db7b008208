/*
 * Lists serial device paths under a device folder: first the by-id links with the nodes they
 * resolve to, then the USB nodes themselves. Nothing is merged, so one adapter can appear under
 * both.
 */
#include "serial_devices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace comdireta {

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> entries(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    // The error_code forms do not throw: a missing folder gives an empty list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than the prefix: ttyUSB0 passes, a bare ttyUSB does not.
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size()) {
            found.push_back(it->path());
        }
    }
    // Text order: ttyUSB10 comes before ttyUSB2.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<SerialDevice> systemSerialDevices(const std::string& dev) {
    std::vector<SerialDevice> devices;
    for (const auto& link : entries(fs::path(dev) / "serial" / "by-id", "")) {
        std::error_code error;
        fs::path target = fs::canonical(link, error);
        // A link that cannot be resolved stays listed, with an empty target.
        devices.push_back({link.string(), error ? std::string() : target.string()});
    }
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
        for (const auto& node : entries(dev, prefix)) {
            devices.push_back({node.string(), {}});
        }
    }
    return devices;
}

}  // namespace comdireta
