#include "device_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("--link: " + what + ": " + std::strerror(errno));
}

// The pid its holder wrote into the lock file; empty when there is none.
std::string holderOf(int fd) {
    char text[32];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

}  // namespace

void DeviceLink::lock() {
    const std::string path = path_ + ".lock";
    for (;;) {
        // O_NOFOLLOW: a symlink planted at the lock's name must not send the
        // lock (and the pid written into it) somewhere else.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            fail(path_);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const std::string holder = holderOf(fd);
            ::close(fd);
            errno = error;
            if (error == EWOULDBLOCK) {
                throw std::runtime_error(
                    "--link: " + path_ + " is in use by a running comdireta-sim or " +
                    "comdireta-monitor" +
                    (holder.empty() ? std::string() : " (pid " + holder + ")") +
                    "; choose another path, or end that program");
            }
            fail(path);
        }
        // A holder that ended removed the file after this open: the lock is
        // on a name nobody else will see. Take it again on the file there now.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            // The lock holds without the pid: only a refusal's message
            // would miss the holder's name.
            const std::string pid = std::to_string(::getpid());
            (void)!::ftruncate(fd, 0);
            (void)!::pwrite(fd, pid.data(), pid.size(), 0);
            lock_ = fd;
            return;
        }
        ::close(fd);
    }
}

void DeviceLink::pointAt(const std::string& target) {
    if (path_.empty()) {
        return;
    }
    if (lock_ < 0) {
        lock();
    }
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            throw std::runtime_error("--link: " + path_ + " exists and is not a symlink");
        }
        const std::string current = readLink(path_);
        struct stat device {};
        if (current != target_ && !current.starts_with("/dev/pts/") &&
            ::stat(path_.c_str(), &device) == 0) {
            throw std::runtime_error("--link: " + path_ + " points at " + current +
                                     ", which is not a pseudo-terminal; choose another path, "
                                     "or remove the link if it is not in use");
        }
    }
    // A new name renamed over the path: the tool never finds it missing.
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), path_.c_str()) != 0) {
        fail(path_);
    }
    target_ = target;
}

void DeviceLink::remove() {
    if (!target_.empty() && readLink(path_) == target_) {
        ::unlink(path_.c_str());
    }
    target_.clear();
    if (lock_ >= 0) {
        // Removed while still held: whoever opened it meanwhile finds it gone
        // once the lock is theirs, and takes it again on a new file.
        ::unlink((path_ + ".lock").c_str());
        ::close(lock_);
        lock_ = -1;
    }
}

}  // namespace comdireta::pty
