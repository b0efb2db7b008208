// Whether the window has somewhere to appear, asked before Qt is started:
// Qt aborts the whole program when it finds no display.
#pragma once

#include <optional>
#include <string>

namespace comdireta {

// The line to print on standard error when no display is reachable: neither
// DISPLAY nor WAYLAND_DISPLAY is set and no platform is chosen (QT_QPA_PLATFORM
// or a platform or display on the command line, command_line.h). nullopt when
// Qt may be started.
std::optional<std::string> missingDisplayMessage(int argc, char** argv);

}  // namespace comdireta
