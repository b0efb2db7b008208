#include "device_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace comdireta::pty {

namespace {

std::string readLink(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

void DeviceLink::pointAt(const std::string& target) {
    if (path_.empty()) {
        return;
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            throw std::runtime_error("--link: " + path_ + " exists and is not a symlink");
        }
        struct stat target {};
        const std::string current = readLink(path_);
        if (current != target_ && ::stat(path_.c_str(), &target) == 0) {
            throw std::runtime_error("--link: " + path_ + " already points at " + current +
                                     ", which exists (another printer running?); choose "
                                     "another path, or remove the link if it is not in use");
        }
    }
    // A new name renamed over the path: the tool never finds it missing.
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), path_.c_str()) != 0) {
        throw std::runtime_error("--link: " + path_ + ": " + std::strerror(errno));
    }
    target_ = target;
}

void DeviceLink::remove() {
    if (!target_.empty() && readLink(path_) == target_) {
        ::unlink(path_.c_str());
    }
    target_.clear();
}

}  // namespace comdireta::pty
