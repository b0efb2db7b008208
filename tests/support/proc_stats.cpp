/*
 * Each query goes to /proc anew and keeps nothing between calls, so a caller measures a span by
 * taking two samples and subtracting. readWhole fetches a file and statusField picks one number
 * out of a status text; the public functions build on these two, except holdsFile, which reads
 * descriptor links. A process that has gone shows up as a file or folder that won't open, and
 * becomes nullopt, '?', false or -1 rather than an exception.
 */
#include "support/proc_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace comdireta::test {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A "Name:   value kB" line of a status file.
std::optional<long> statusField(const std::string& status, const std::string& name) {
    // The colon and the match at position 0 matter: "voluntary_ctxt_switches" is also the tail of
    // the "nonvoluntary_ctxt_switches" line, which must not match here.
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            // stol skips the blanks before the number and stops at the " kB" after it.
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<CpuSample> sampleCpu(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const auto stat = readWhole(dir + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    CpuSample sample;
    // The command name in parentheses may hold spaces: count fields after it.
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    std::string field;
    // Counting starts at 3 because the pid and the command name, fields 1 and 2, lie before the
    // cut; 14 is utime and 15 is stime.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            sample.ticks += std::stol(field);
        }
    }
    DIR* tasks = ::opendir((dir + "/task").c_str());
    if (tasks == nullptr) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = dir + "/task/" + entry->d_name;
        // A thread may end between the listing and this read; it then adds nothing and the sample
        // still stands.
        if (const auto schedstat = readWhole(task + "/schedstat")) {
            // The first of the line's numbers is the time spent running; stoll stops at the space
            // after it.
            sample.onCpu += std::chrono::nanoseconds(std::stoll(*schedstat));
        }
        if (const auto status = readWhole(task + "/status")) {
            sample.switches += statusField(*status, "voluntary_ctxt_switches").value_or(0) +
                               statusField(*status, "nonvoluntary_ctxt_switches").value_or(0);
        }
    }
    ::closedir(tasks);
    return sample;
}

std::optional<long> statusKib(pid_t pid, const std::string& field) {
    const auto status = readWhole("/proc/" + std::to_string(pid) + "/status");
    return status ? statusField(*status, field) : std::nullopt;
}

char processState(pid_t pid) {
    const auto stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    // After the command name, which may hold spaces and parentheses.
    const auto close = stat ? stat->rfind(')') : std::string::npos;
    // In "42 (a b) S 1" the last ')' is at 7, so the letter is at 9.
    return close == std::string::npos || close + 2 >= stat->size() ? '?' : (*stat)[close + 2];
}

bool holdsFile(pid_t pid, const std::string& path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        char target[PATH_MAX];
        const ssize_t n =
            ::readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        // readlink writes no terminating zero, so the length comes from n; "." and ".." are no
        // links, give -1 and drop out here.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

long ticksPerSecond() {
    return ::sysconf(_SC_CLK_TCK);
}

double cpuSecondsOf(pid_t pid) {
    const auto sample = sampleCpu(pid);
    // 250 ticks at 100 a second give 2.5.
    return sample ? static_cast<double>(sample->ticks) / static_cast<double>(ticksPerSecond())
                  : -1;
}

}  // namespace comdireta::test
