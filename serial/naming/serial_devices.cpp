/*
 * Finds the serial devices present and tells whether a given one is there, with separate code for
 * Windows and for other systems. On Windows both questions go to the table of DOS device names;
 * elsewhere they go to the file system. Errors are not passed on: they end in a shorter list, an
 * empty target or a "no".
 */
#include "serial_devices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "win32_text.h"
#endif

namespace comdireta {

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
std::vector<fs::path> entries(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code error;
    // A folder that cannot be opened sets the error and the loop is not entered; an error on the
    // way ends it and keeps what was found.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Something must follow the prefix: "ttyUSB0" counts, "ttyUSB" does not. An empty prefix
        // takes every entry.
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size()) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}
#endif

#ifdef _WIN32
// What the system's DOS device `name` stands for; empty when it has none.
std::string dosDeviceTarget(const std::wstring& name) {
    std::wstring target(1024, L'\0');
    const DWORD length =
        QueryDosDeviceW(name.c_str(), target.data(), static_cast<DWORD>(target.size()));
    if (length == 0) {
        return {};
    }
    target.resize(wcslen(target.c_str()));  // the first of a list
    return utf8Text(target);
}

// "COM7" → 7; 0 for any other name.
int comNumber(const std::wstring& name) {
    if (name.size() < 4 || name.compare(0, 3, L"COM") != 0 ||
        name.find_first_not_of(L"0123456789", 3) != std::wstring::npos) {
        return 0;
    }
    return std::stoi(name.substr(3));
}
#endif

}  // namespace

#ifdef _WIN32
std::vector<SerialDevice> systemSerialDevices(const std::string&) {
    // Every DOS device name, each ending in a zero, the list in another.
    std::wstring names(1 << 16, L'\0');
    DWORD length = 0;
    // The buffer doubles from 65536 characters while the system calls it too small, up to
    // 16777216. If the call still fails, length is 0 and the list comes out empty.
    while ((length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()))) ==
               0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 24)) {
        names.resize(names.size() * 2);
    }
    std::vector<std::pair<int, std::wstring>> ports;
    for (std::size_t at = 0; at < length && names[at] != L'\0';) {
        const std::wstring name(names.c_str() + at);
        if (const int n = comNumber(name); n > 0) {
            ports.emplace_back(n, name);
        }
        // Steps over the name and its closing zero; an empty name marks the end of the list.
        at += name.size() + 1;
    }
    // Sorting by number first puts COM9 before COM10, which sorting by name would not.
    std::sort(ports.begin(), ports.end());
    std::vector<SerialDevice> devices;
    for (const auto& [n, name] : ports) {
        devices.push_back({utf8Text(name), dosDeviceTarget(name)});
    }
    return devices;
}

bool deviceExists(const std::string& device) {
    // Takes off the four characters of the device prefix, so "\\.\COM7" and "COM7" ask for the
    // same name.
    const std::string name = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
    if (name.find_first_of("\\/:") == std::string::npos) {
        return !dosDeviceTarget(wideText(name)).empty();
    }
    std::error_code error;
    return fs::exists(fs::path(wideText(device)), error);
}
#else
std::vector<SerialDevice> systemSerialDevices(const std::string& dev) {
    std::vector<SerialDevice> devices;
    for (const auto& link : entries(fs::path(dev) / "serial" / "by-id", "")) {
        std::error_code error;
        fs::path target = fs::canonical(link, error);
        // A link whose target cannot be resolved is still listed, with the target left empty.
        devices.push_back({link.string(), error ? std::string() : target.string()});
    }
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
        for (const auto& node : entries(dev, prefix)) {
            devices.push_back({node.string(), {}});
        }
    }
    return devices;
}

bool deviceExists(const std::string& device) {
    std::error_code error;
    // exists follows links, so a broken one gives false, and so does an error.
    return fs::exists(device, error);
}
#endif

}  // namespace comdireta
