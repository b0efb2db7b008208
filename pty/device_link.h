// --link PATH: a symbolic link to the device, so that the tool can be pointed
// at a name that stays the same from one run (or one hang-up) to the next.
//
// Who holds a link is told by a lock, not by where the link points: an
// exclusive flock on PATH.lock, taken before the link is made and held for as
// long as it stands. The kernel drops a flock when its holder dies, however it
// dies (kill -9 included), so a link whose lock is free belongs to nobody
// running. The target cannot tell: a killed holder's pty number is handed to
// the next pty opened, often the new program's own, so a stale link points at
// a device that exists. A pid written beside the link would not do either: a
// pid is reused by any process. The pid is written into the lock file all the
// same, to name the holder when a link is refused.
#pragma once

#include <string>

namespace comdireta::pty {

class DeviceLink {
public:
    explicit DeviceLink(std::string path) : path_(std::move(path)) {}
    ~DeviceLink() { remove(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Takes the link's lock (once) and points the link at target. A symlink
    // already there is replaced when nobody holds its lock and it points at
    // a pseudo-terminal or at nothing: one left by a sim or monitor that was
    // killed. Throws std::runtime_error when another running program holds
    // the lock, or the path is anything else: a file, a directory, a symlink
    // made by hand to some other device.
    void pointAt(const std::string& target);

    // Removes the link if it still points where this program put it, and
    // gives up the lock.
    void remove();

private:
    void lock();

    std::string path_;
    std::string target_;
    int lock_ = -1;
};

}  // namespace comdireta::pty
