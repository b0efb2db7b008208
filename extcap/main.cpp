// comdireta-extcap: Wireshark's capture interfaces for comdireta-monitor
// (extcap_options.h). The capture is the monitor's own work: this program
// answers Wireshark's questions, then becomes the monitor.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exit_status.h"
#include "extcap_options.h"

using namespace comdireta;

namespace {

// The log the monitor's words go to: Wireshark shows what an extcap writes
// on standard error as a failure, and the summary is none.
std::string logPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path dir = cache != nullptr && *cache != '\0' ? std::filesystem::path(cache)
                                : home != nullptr ? std::filesystem::path(home) / ".cache"
                                                  : std::filesystem::temp_directory_path();
    dir /= "comdireta";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return (dir / "extcap.log").string();
}

std::string monitorPath(const char* self) {
    if (const char* given = std::getenv("COMDIRETA_MONITOR"); given != nullptr && *given != '\0') {
        return given;
    }
    // This program itself, not the link Wireshark's folder may hold to it.
    std::error_code ignored;
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ignored);
    if (program.empty()) {
        program = self;
    }
    const std::filesystem::path folder = program.parent_path();
    // Installed: PREFIX/lib/ARCH/wireshark/extcap beside PREFIX/bin. Built:
    // the monitor's folder beside this one's.
    for (const std::filesystem::path& candidate :
         {folder / COMDIRETA_MONITOR_FROM_EXTCAP,
          folder.parent_path() / "monitor" / "comdireta-monitor"}) {
        if (std::filesystem::exists(candidate, ignored)) {
            return candidate.lexically_normal().string();
        }
    }
    return "comdireta-monitor";
}

int capture(const extcap::ExtcapOptions& o, const char* self) {
    std::vector<std::string> args = {monitorPath(self)};
    if (o.interface == extcap::kTap) {
        args.insert(args.end(), {"--tap", o.appLine, o.printerLine});
    } else {
        args.insert(args.end(), {"--device", o.device});
        if (!o.link.empty()) {
            args.insert(args.end(), {"--link", o.link});
        }
    }
    args.insert(args.end(), {"--quiet", "--pcap", o.fifo});
    const std::string log = logPath();
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int saved = ::dup(STDERR_FILENO);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    if (saved >= 0) {
        ::fcntl(saved, F_SETFD, FD_CLOEXEC);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The monitor takes this process's place: Wireshark's SIGTERM at the end
    // of the capture reaches it, and it ends with its summary.
    ::execvp(argv[0], argv.data());
    const int error = errno;
    if (saved >= 0) {
        ::dup2(saved, STDERR_FILENO);
    }
    std::fprintf(stderr, "comdireta-extcap: cannot start %s: %s\n", argv[0], std::strerror(error));
    return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const extcap::ParsedCommandLine parsed = extcap::parseCommandLine(argc, argv);
    if (parsed.exitStatus) {
        return *parsed.exitStatus;
    }
    const extcap::ExtcapOptions& o = parsed.options;
    switch (o.request) {
        case extcap::Request::Interfaces:
            std::fputs(extcap::interfacesText().c_str(), stdout);
            return kOk;
        case extcap::Request::Dlts:
            std::fputs(extcap::dltsText().c_str(), stdout);
            return kOk;
        case extcap::Request::Config:
            std::fputs(extcap::configText(o.interface).c_str(), stdout);
            return kOk;
        case extcap::Request::Version:
            std::puts("comdireta-extcap " COMDIRETA_VERSION);
            return kOk;
        case extcap::Request::Capture:
            return capture(o, argv[0]);
        case extcap::Request::Help:
            return kOk;
    }
    return kOk;
}
