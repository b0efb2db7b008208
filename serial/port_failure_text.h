// A port opened by its number, as a command-line program words its failure:
// the port's own text (the window's too), the system's reason, and the device
// behind the number, which is news outside Windows:
//
//   Invalid port number (COM1): No such file or directory (COM1 is /dev/ttyS0)
#pragma once

#include <string>

#include "port_operations.h"

namespace comdireta {

// For port `port` (1 to 4).
std::string portFailureText(const PortError& error, int port);

}  // namespace comdireta
