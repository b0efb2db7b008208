// The Windows programs under Wine, for a Linux test or benchmark: an X
// server of its own, a throw-away Wine prefix whose COM ports lead to Linux
// devices, and one Wine server kept running for every program of the
// session (each start of a new one costs seconds).
//
// The session sets DISPLAY, WINEPREFIX and WINEDEBUG in this process's
// environment, so that every child sees them.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace comdireta::test {

class XDisplay;

// The same for a program whose helpers may outlive it (Wine's server, which
// must not hold our pipe): its output goes nowhere; true when it exited 0.
bool runQuietly(std::vector<std::string> argv,
                std::chrono::milliseconds timeout = std::chrono::seconds(120));

class WineSession {
public:
    // `ports`: COM number → the Linux path Wine opens for it, a relative one
    // in folder() (a link that each test's printer takes over). `display`:
    // an X server of its own, for programs with windows. Throws
    // std::runtime_error when the display or the prefix cannot be had.
    explicit WineSession(const std::map<int, std::string>& ports, bool display = true);
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // A folder of the session's own, removed with it.
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path prefix() const { return folder_ / "prefix"; }

    // The command line that runs a Windows program (a Linux path) in it.
    std::vector<std::string> command(const std::string& program,
                                     const std::vector<std::string>& args = {}) const;

    // Sets a value of the prefix's registry, as `reg add` takes it.
    bool setRegistry(const std::string& key, const std::string& name, const std::string& type,
                     const std::string& data) const;

    // wine64: COMDIRETA_WINE64, else Debian's place for it.
    static std::string wine();

private:
    std::filesystem::path folder_;
    std::unique_ptr<XDisplay> display_;
};

}  // namespace comdireta::test
