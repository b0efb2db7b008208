/*
 * Judges from the environment and the command line alone, without trying to connect to a display.
 */
#include "display_check.h"

#include <cstdlib>

#include "command_line.h"

namespace comdireta {

namespace {

// A variable that is set but empty counts as not set.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> missingDisplayMessage(int argc, char** argv) {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) {
        return std::nullopt;
    }
    // Needs a command line that handleCommandLine has accepted.
    if (choosesWhereToShow(argc, argv)) {
        return std::nullopt;
    }
    return std::string(
        "comdireta: no display to show the window on (DISPLAY is not set); start one, "
        "e.g. Xvfb :99 & DISPLAY=:99 comdireta");
}

}  // namespace comdireta
