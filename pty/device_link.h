// --link PATH: a symbolic link to the device, so that the tool can be pointed
// at a name that stays the same from one run (or one hang-up) to the next.
#pragma once

#include <string>

namespace comdireta::pty {

class DeviceLink {
public:
    explicit DeviceLink(std::string path) : path_(std::move(path)) {}
    ~DeviceLink() { remove(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Points the link at target, replacing a stale symlink already there
    // (one left by a sim that was killed: its device is gone) or the one
    // this sim made. Throws std::runtime_error when the path is taken by
    // anything else, a live link included: another running sim's printer.
    void pointAt(const std::string& target);

    // Removes the link if it still points where this sim put it.
    void remove();

private:
    std::string path_;
    std::string target_;
};

}  // namespace comdireta::pty
