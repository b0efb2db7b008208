/*
 * Starts a private Xvfb and drives the windows on it through xdotool processes. XDisplay must
 * exist first: it sets DISPLAY, which the xdotool children inherit. The window helpers build on
 * each other: pressReturnOn gets its window from findWindow, and both, like click, pass their
 * commands to xdotool().
 */
#include "support/x_display.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/child_process.h"

namespace comdireta::test {

using namespace std::chrono_literals;

std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path == nullptr ? "/usr/bin:/bin" : path;
    std::size_t start = 0;
    // <= lets an empty last entry count, which means the current folder: with "/bin:" the second
    // round has start 5, equal to the size, and looks in ".".
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : folder) / name;
        // A folder can pass the X_OK test too, so it is ruled out separately.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
            return candidate.string();
        }
        start = end + 1;
    }
    return {};
}

XDisplay::XDisplay() {
    const std::string xvfb = onPath("Xvfb");
    if (xvfb.empty()) {
        throw std::runtime_error("Xvfb is not on the PATH");
    }
    // -displayfd: the server picks a free display and says which.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        xvfb, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    // Display 1 in the arguments is the server's standard output, where it writes the number once
    // it is ready, such as "99", which makes DISPLAY ":99".
    const auto number = server_->waitForLine("", 20s);
    if (!number) {
        throw std::runtime_error("Xvfb did not start");
    }
    setenv("DISPLAY", (":" + *number).c_str(), 1);
}

XDisplay::~XDisplay() = default;

bool xdotool(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
             std::vector<std::string>* lines) {
    // Looked up once per process: a later change of PATH has no effect here.
    static const std::string program = onPath("xdotool");
    if (program.empty()) {
        return false;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess run(argv);
    const auto status = run.waitForExit(timeout);
    // Taken before the status is judged, so a caller gets the output of a failed run as well.
    if (lines != nullptr) {
        *lines = run.takeLines();
    }
    return status && *status == 0;
}

bool pressReturnOn(const std::string& title) {
    const std::string box = findWindow(title);
    return !box.empty() && xdotool({"windowfocus", "--sync", box}, 30s) &&
           xdotool({"key", "Return"});
}

std::string findWindow(const std::string& title) {
    // A search fails outright (BadWindow) when a window it looks at goes
    // away meanwhile, as a box that was just closed does: search again.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The deadline is checked between searches, so at least one is made, and one begun just before
    // it may still use its own 30 s.
    do {
        std::vector<std::string> lines;
        if (xdotool({"search", "--sync", "--onlyvisible", "--name", title}, 30s, &lines) &&
            !lines.empty()) {
            return lines.front();
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

bool click(form::Point p, const std::string& window, int times) {
    std::vector<std::string> args = {"mousemove"};
    if (!window.empty()) {
        args.insert(args.end(), {"--window", window});
    }
    args.insert(args.end(), {std::to_string(p.x), std::to_string(p.y), "click", "--repeat",
                             std::to_string(times), "--delay", "150", "1"});
    return xdotool(args);
}

// With the origin at (100, 50) and a centre at (20, 10), the result is (120, 60).
form::Point onScreen(form::Control control, form::Point origin) {
    const form::Point c = form::centre(control);
    return {origin.x + c.x, origin.y + c.y};
}

}  // namespace comdireta::test
