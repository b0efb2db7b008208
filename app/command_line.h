// The window program's command line, read before Qt starts, so that --help
// and --version answer on a machine without a display.
#pragma once

#include <optional>

namespace comdireta {

// An exit status when the program ends here: 0 after --help or --version
// (printed on standard output), 64 for a command line that cannot be read
// (the reason on standard error, after the program's name). Nothing when the
// window is to start. Qt's own options (-platform NAME, -style NAME, ...,
// with one dash or two) are left in argv for Qt; anything else is a bad
// command line, as Qt would silently pass over it.
std::optional<int> handleCommandLine(int argc, char** argv);

// Whether a command line that handleCommandLine let through tells Qt where
// to show the window: a platform or a display (-platform NAME, --display
// NAME, ...).
bool choosesWhereToShow(int argc, char** argv);

}  // namespace comdireta
