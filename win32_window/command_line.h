// comdireta.exe's command line: --help and --version, answered where a
// Windows program without a console answers them: on the standard output
// it was given (a pipe or a file), else on the console of the program that
// started it, else in a box.
#pragma once

#include <optional>

namespace comdireta::win32 {

// An exit status when the program ends here: 0 after --help or --version,
// 64 for an argument it does not know. Nothing when the window is to start.
std::optional<int> handleCommandLine();

}  // namespace comdireta::win32
