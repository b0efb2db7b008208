// An X display of the test's own, and xdotool to drive what is on it as an
// operator would: for the window suites (the Qt window, the Win32 window
// under Wine) and the benchmarks that measure them. Xvfb and xdotool are
// found on the PATH.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "form_layout.h"

namespace comdireta::test {

class ChildProcess;

// The program of that name on the PATH; empty when there is none.
std::string onPath(const std::string& name);

// Xvfb on a display number it picks itself, and DISPLAY set to it in this
// process's environment, so that every child sees it. Throws
// std::runtime_error when the server cannot be had.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

private:
    std::unique_ptr<ChildProcess> server_;
};

// Runs xdotool with these arguments to its end: true when it exited 0;
// `lines`, when given, gets what it wrote.
bool xdotool(const std::vector<std::string>& args,
             std::chrono::milliseconds timeout = std::chrono::seconds(20),
             std::vector<std::string>* lines = nullptr);

// Gives the box with this title the keyboard focus and presses Return, as
// two commands: a key sent to the box itself would outlive it (the press
// closes it), and xdotool would report the release as an error.
bool pressReturnOn(const std::string& title);

// The first visible window whose title matches, once there is one; empty
// when none came.
std::string findWindow(const std::string& title);

// Clicks (`times` times, 150 ms apart) at `p`: in `window`'s own
// coordinates, or the screen's for none. No --sync on the move: it waits
// until the pointer has left where it stood, for ever when it stood on the
// target already. The server takes the move before the press that follows
// it on the same connection, so the press lands on the target either way.
bool click(form::Point p, const std::string& window = {}, int times = 1);

// A control's centre on the screen, for a window whose client area lies at
// `origin` (no window manager draws a frame).
form::Point onScreen(form::Control control, form::Point origin);

}  // namespace comdireta::test
