/*
 * Finds the device of each port by laying three sources over each other: resolve asks the
 * environment, then the entries parsed from the user's file, then the built-in default. readFile
 * does the parsing and sorts each line into a usable entry or a problem. loadPortMap keeps those
 * problems for the caller, while portMapping drops them and answers for one port. No state is held
 * between calls, so two calls can differ when the file or a variable has changed.
 */
#include "port_map.h"

#include "network_address.h"
#include "user_file.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifdef _WIN32
#include "win32_text.h"
#elif __has_include(<pwd.h>)
#include <pwd.h>
#include <unistd.h>
#endif

namespace comdireta {

namespace {

// An unset variable and an empty one both come back as an empty string, and callers treat them
// alike.
std::string environment(const std::string& name) {
#ifdef _WIN32
    // As Windows holds it, not in the ANSI code page: a user's folder may
    // be named in any script.
    const wchar_t* value = _wgetenv(wideText(name).c_str());
    return value == nullptr ? std::string() : utf8Text(value);
#else
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
#endif
}

// A UTF-8 path as the file system takes it (wide on Windows).
std::filesystem::path filePath(const std::string& utf8) {
    // The char8_t string tells the path class that the bytes are UTF-8; a plain char string would
    // be read in the system's narrow encoding on Windows.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Whether a device in the file means the same device wherever the program
// was started: not relative to whatever folder that was (from a menu it is
// rarely the one the user had in mind).
bool namesADevice(const std::string& device) {
#ifdef _WIN32
    // A port's name ("COM7", opened as \\.\COM7) or a device path.
    if (device.rfind("\\\\.\\", 0) == 0 || device.rfind("\\\\?\\", 0) == 0) {
        return true;
    }
    // Without a separator or colon it is taken as a port's name: "COM7" passes, "folder\COM7" and
    // "C:COM7" do not.
    return device.find_first_of("\\/:") == std::string::npos;
#else
    // readFile turns away an empty device before it asks this.
    return device[0] == '/';
#endif
}

#ifndef _WIN32
std::string homeDirectory() {
    if (std::string home = environment("HOME"); !home.empty()) {
        return home;
    }
#if !defined(_WIN32) && __has_include(<pwd.h>)
    // A program started by a service manager may have no HOME.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
#endif
    return {};
}
#endif

// The '\r' matters as much as the blanks: the file is read in binary, so a line ending in CR LF
// still carries its CR here.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string portName(int n) {
    return "COM" + std::to_string(n);
}

std::string defaultDevice(int n) {
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(n);
#else
    // The device numbers start at 0: COM1 is /dev/ttyS0 and COM4 is /dev/ttyS3.
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

struct FileEntry {
    std::string device;
    int line = 0;
};

// The usable lines by port, and the problems of the others.
std::map<int, FileEntry> readFile(const std::string& path, std::vector<PortMapProblem>* problems) {
    std::map<int, FileEntry> entries;
    if (path.empty()) {
        return entries;
    }
    std::ifstream file(filePath(path), std::ios::binary);
    if (!file) {
        // errno is saved at once, before another call can change it. ENOENT and ENOTDIR mean that
        // there is no such file, which is an ordinary state and not reported.
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR && problems != nullptr) {
            problems->push_back({PortMapProblem::Kind::Unreadable, 0, 0, 0, std::strerror(err)});
        }
        return entries;
    }
    auto problem = [&](PortMapProblem p) {
        if (problems != nullptr) {
            problems->push_back(std::move(p));
        }
    };
    std::string whole;
    char chunk[4096];
    // The last read usually falls short and fails, yet has delivered bytes, so gcount decides too.
    // A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        whole.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    // After a read error nothing is used, not even the part already read, so half a file never
    // passes for a whole one.
    if (file.bad()) {
        problem({PortMapProblem::Kind::Unreadable, 0, 0, 0, std::strerror(errno)});
        return entries;
    }
    std::string_view text = whole;
    if (startOfText(text) == TextEncoding::Utf16) {
        problem({PortMapProblem::Kind::Utf16, 0, 0, 0, {}});
        return entries;
    }
    std::istringstream in{std::string(text)};
    std::string raw;
    // The count goes up in the loop header, so lines skipped with `continue` are counted as well
    // and the numbers match those of an editor.
    for (int line = 1; std::getline(in, raw); ++line) {
        const std::string text = trimmed(raw);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            problem({PortMapProblem::Kind::Junk, line, 0, 0, text});
            continue;
        }
        // The split is at the first '=', so a device may itself contain that sign.
        const std::string name = trimmed(text.substr(0, equals));
        const std::string device = trimmed(text.substr(equals + 1));
        const int n = portNumber(name);
        if (n == 0) {
            problem({PortMapProblem::Kind::UnknownPort, line, 0, 0, name});
        } else if (device.empty()) {
            problem({PortMapProblem::Kind::EmptyDevice, line, n, 0, {}});
        } else if (isNetworkDevice(device) && !parseNetworkAddress(device)) {
            problem({PortMapProblem::Kind::BadNetworkAddress, line, n, 0, device});
        } else if (!isNetworkDevice(device) && !namesADevice(device)) {
            problem({PortMapProblem::Kind::NotAbsolute, line, n, 0, device});
        } else if (const auto seen = entries.find(n); seen != entries.end()) {
            // The first mapping stays in force; the later one is only reported, with the line of
            // the first.
            problem({PortMapProblem::Kind::Repeated, line, n, seen->second.line, {}});
        } else {
            entries[n] = {device, line};
        }
    }
    return entries;
}

PortMapping resolve(int n, const std::map<int, FileEntry>& file) {
    // The variable's text is taken as it stands: the trimming and the checks made on the file's
    // devices do not apply to it.
    if (std::string device = environment("COMDIRETA_" + portName(n)); !device.empty()) {
        return {n, device, MappingSource::Environment, 0};
    }
    if (const auto entry = file.find(n); entry != file.end()) {
        return {n, entry->second.device, MappingSource::File, entry->second.line};
    }
    return {n, defaultDevice(n), MappingSource::Default, 0};
}

}  // namespace

int portNumber(const std::string& name) {
    // The length test comes first, so the four indexes below it are valid. "com4" gives 4, while
    // "COM5" and "COM10" give 0. Comparing a single digit holds only while kPortCount is at most
    // 9. The casts are there because toupper must not be given a negative char.
    if (name.size() != 4 || std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M' || name[3] < '1' ||
        name[3] > '0' + kPortCount) {
        return 0;
    }
    return name[3] - '0';
}

std::string portMapFilePath() {
#ifdef _WIN32
    // The user's roaming application data, which follows them from machine
    // to machine in a domain.
    const std::string appData = environment("APPDATA");
    return appData.empty() ? std::string() : appData + "\\comdireta\\ports.conf";
#else
    // XDG: a relative path in the variable is to be ignored.
    std::string base = environment("XDG_CONFIG_HOME");
    if (base.empty() || base[0] != '/') {
        const std::string home = homeDirectory();
        if (home.empty()) {
            return {};
        }
        base = home + "/.config";
    }
    return base + "/comdireta/ports.conf";
#endif
}

PortMap loadPortMap() {
    PortMap map;
    map.file = portMapFilePath();
    const auto entries = readFile(map.file, &map.problems);
    // Every port gets an entry, in rising order; PortMap::at relies on this when it takes port n
    // from index n - 1.
    for (int n = 1; n <= kPortCount; ++n) {
        map.ports.push_back(resolve(n, entries));
    }
    return map;
}

PortMapping portMapping(int n) {
    // Such a port cannot be in the file, so the file is not read: 7 gives COMDIRETA_COM7 or the
    // default for 7.
    if (n < 1 || n > kPortCount) {
        return resolve(n, {});
    }
    return resolve(n, readFile(portMapFilePath(), nullptr));
}

const char* sourceName(MappingSource source) {
    switch (source) {
        case MappingSource::Environment:
            return "environment";
        case MappingSource::File:
            return "file";
        case MappingSource::Default:
            break;
    }
    return "default";
}

std::string problemText(const std::string& file, const PortMapProblem& p) {
    using Kind = PortMapProblem::Kind;
    if (p.kind == Kind::Unreadable) {
        return file + ": cannot be read: " + p.detail;
    }
    if (p.kind == Kind::Utf16) {
        return file + ": " + std::string(kUtf16Text);
    }
    std::string what;
    switch (p.kind) {
        case Kind::Junk:
            what = "not a mapping (COM<n>=DEVICE): \"" + p.detail + '"';
            break;
        case Kind::UnknownPort:
            what =
                "unknown port \"" + p.detail + "\" (COM1 to COM" + std::to_string(kPortCount) + ")";
            break;
        case Kind::EmptyDevice:
            what = portName(p.port) + " has no device";
            break;
        case Kind::NotAbsolute:
#ifdef _WIN32
            what = portName(p.port) +
                   ": the device must be a port's name (COM7) or a device path (\\\\.\\COM7): \"" +
                   p.detail + '"';
#else
            what = portName(p.port) + ": the device must be an absolute path: \"" + p.detail + '"';
#endif
            break;
        case Kind::BadNetworkAddress:
            what = portName(p.port) + ": not a network address: \"" + p.detail + "\" (" +
                   kNetworkAddressForms + ")";
            break;
        case Kind::Repeated:
            what = portName(p.port) + " is already mapped on line " + std::to_string(p.earlierLine);
            break;
        // Both have returned above; naming them keeps every kind listed in the switch.
        case Kind::Unreadable:
        case Kind::Utf16:
            break;
    }
    return file + ':' + std::to_string(p.line) + ": " + what;
}

std::string homeShortPath(const std::string& path) {
#ifdef _WIN32
    // The backslash after the folder has to be there, or a sibling folder whose name merely starts
    // the same would be shortened too.
    if (const std::string appData = environment("APPDATA");
        !appData.empty() && path.size() > appData.size() &&
        path.compare(0, appData.size(), appData) == 0 && path[appData.size()] == '\\') {
        return "%APPDATA%" + path.substr(appData.size());
    }
    return path;
#else
    std::string home = homeDirectory();
    // With HOME=/home/ana/ the last slash has to go, or the test for a '/' right after the home
    // directory would miss.
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    // A home of "/" is left alone, as it would match every absolute path. With /home/ana,
    // "/home/ana/x" becomes "~/x" and "/home/anabel/x" stays as it is.
    if (home.size() > 1 && path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/') {
        return '~' + path.substr(home.size());
    }
    return path;
#endif
}

}  // namespace comdireta
