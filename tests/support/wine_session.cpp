/*
 * Builds a throw-away Wine session out of child processes, each run through runQuietly and judged
 * by its exit status alone. The constructor works in a fixed order: folder, display, environment,
 * prefix, COM mappings in the registry, server restart. A failed step before the end throws. The
 * commands from command() then run in the environment set here, and the destructor stops the
 * server before it removes the folder.
 */
#include "support/wine_session.h"

#include <cstdlib>
#include <stdexcept>

#include "support/child_process.h"
#include "support/x_display.h"

namespace comdireta::test {

namespace {

using namespace std::chrono_literals;

std::string wineServer() {
    return (std::filesystem::path(WineSession::wine()).parent_path() / "wineserver").string();
}

}  // namespace

bool runQuietly(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    // The shell puts the redirections in place, then exec replaces it with the program, so the
    // status is the program's own. The last "sh" fills $0, which leaves "$@" to hold the caller's
    // argv unchanged.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/null 2>&1 </dev/null", "sh"});
    return runToEnd(argv, timeout).status == 0;
}

std::string WineSession::wine() {
    const char* given = std::getenv("COMDIRETA_WINE64");
    return given != nullptr && *given != '\0' ? given : "/usr/lib/wine/wine64";
}

WineSession::WineSession(const std::map<int, std::string>& ports, bool display) {
    char folder[] = "/tmp/comdireta-wine-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("no folder for the Wine session");
    }
    folder_ = folder;
    if (display) {
        display_ = std::make_unique<XDisplay>();
    } else {
        unsetenv("DISPLAY");  // console programs: no X server to wait on
    }
    setenv("WINEPREFIX", prefix().c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    if (!runQuietly({"bash", COMDIRETA_NEW_PREFIX_SCRIPT, prefix().string()})) {
        throw std::runtime_error("no Wine prefix");
    }
    for (const auto& [n, path] : ports) {
        // The / operator keeps an absolute path as it is: "/dev/ttyS0" stays, while "com1" becomes
        // a path inside folder_.
        if (!setRegistry("HKLM\\Software\\Wine\\Ports", "COM" + std::to_string(n), "REG_SZ",
                         (folder_ / path).string())) {
            throw std::runtime_error("COM" + std::to_string(n) + " could not be mapped");
        }
    }
    // The mapping takes effect when the server starts again.
    runQuietly({wineServer(), "-k"});
    // -k only asks the server to end; -w waits until it has gone, so that -p starts a new one.
    runQuietly({wineServer(), "-w"});
    if (!runQuietly({wineServer(), "-p"}) || !runQuietly({wine(), "wineboot"})) {
        throw std::runtime_error("the Wine server did not start again");
    }
}

WineSession::~WineSession() {
    runQuietly({wineServer(), "-k"});
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> WineSession::command(const std::string& program,
                                              const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {wine(), program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool WineSession::setRegistry(const std::string& key, const std::string& name,
                              const std::string& type, const std::string& data) const {
    return runQuietly({wine(), "reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"});
}

}  // namespace comdireta::test
