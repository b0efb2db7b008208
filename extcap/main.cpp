// comdireta-extcap: Wireshark's capture interfaces for comdireta-monitor
// (extcap_options.h). The capture is the monitor's own work: this program
// answers Wireshark's questions, then becomes the monitor.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
    const char* cache = std::getenv("LOCALAPPDATA");
    const char* home = nullptr;
#else
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
#endif
    std::filesystem::path dir = cache != nullptr && *cache != '\0' ? std::filesystem::path(cache)
                                : home != nullptr ? std::filesystem::path(home) / ".cache"
                                                  : std::filesystem::temp_directory_path();
    dir /= "comdireta";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return (dir / "extcap.log").string();
}

#ifdef _WIN32

std::filesystem::path programFolder(const char*) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

#else

std::filesystem::path programFolder(const char* self) {
    // This program itself, not the link Wireshark's folder may hold to it.
    std::error_code ignored;
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", ignored);
    return (program.empty() ? std::filesystem::path(self) : program).parent_path();
}

#endif

std::string monitorPath(const char* self) {
    if (const char* given = std::getenv("COMDIRETA_MONITOR"); given != nullptr && *given != '\0') {
        return given;
    }
    const std::filesystem::path folder = programFolder(self);
    // Installed on Linux: PREFIX/lib/ARCH/wireshark/extcap beside PREFIX/bin;
    // on Windows, beside this program; built: the monitor's folder beside
    // this one's.
    std::error_code ignored;
    for (const std::filesystem::path& candidate :
         {folder / COMDIRETA_MONITOR_FROM_EXTCAP, folder / "comdireta-monitor.exe",
          folder.parent_path() / "monitor" / "comdireta-monitor"}) {
        if (std::filesystem::exists(candidate, ignored)) {
            return candidate.lexically_normal().string();
        }
    }
    return "comdireta-monitor";
}

std::vector<std::string> monitorArguments(const extcap::ExtcapOptions& o, const char* self) {
    std::vector<std::string> args = {monitorPath(self)};
    if (o.iface == extcap::kTap) {
        args.insert(args.end(), {"--tap", o.appLine, o.printerLine});
    } else {
        args.insert(args.end(), {"--device", o.device});
        if (!o.link.empty()) {
            args.insert(args.end(), {"--link", o.link});
        }
    }
    args.insert(args.end(), {"--quiet", "--pcap", o.fifo});
    return args;
}

#ifdef _WIN32

// Wireshark on Windows ends an extcap by terminating it: the monitor is in
// a job that ends with this process, so that nothing is left holding the
// ports.
int capture(const extcap::ExtcapOptions& o, const char* self) {
    const std::vector<std::string> args = monitorArguments(o, self);
    std::string line;
    for (const std::string& a : args) {
        line += (line.empty() ? "" : " ") + ("\"" + a + "\"");
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE log = CreateFileA(logPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    const HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &child)) {
        std::fprintf(stderr, "comdireta-extcap: cannot start %s (error %lu)\n", args[0].c_str(),
                     GetLastError());
        return kFailed;
    }
    AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = kFailed;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}

#else

int capture(const extcap::ExtcapOptions& o, const char* self) {
    std::vector<std::string> args = monitorArguments(o, self);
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

#endif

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
            std::fputs(extcap::configText(o.iface).c_str(), stdout);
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
