// comdireta-monitor's exit statuses, sysexits where one fits.
#pragma once

namespace comdireta::monitor {

inline constexpr int kEnded = 0;          // SIGINT or SIGTERM: the monitor's usual end
inline constexpr int kFailed = 1;         // anything else (no pseudo-terminal, poll failed)
inline constexpr int kDeviceFailed = 2;   // a device cannot be opened, or was lost
inline constexpr int kUsage = 64;         // EX_USAGE: a bad command line
inline constexpr int kCannotCreate = 73;  // EX_CANTCREAT: --log or --link cannot be made,
                                          // or --log refused a line

}  // namespace comdireta::monitor
