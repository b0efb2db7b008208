// What a command-line program says when a device it was given by its path
// cannot be opened, in plain words rather than the operator's port texts
// ("Invalid port number (/dev/ttyUSB0)" says nothing about a path):
//
//   cannot open /dev/ttyUSB9: no such device (No such file or directory)
//   cannot open /dev/ttyUSB0: in use (locked by another program)
//
// The system's reason, where it gave one, closes the line in parentheses.
// A port opened by its number keeps the port's own texts ("Invalid port
// number (COM2)"): those are the window's too; every program adds the device
// behind the number, which is news outside Windows:
//
//   Invalid port number (COM1): No such file or directory (COM1 is /dev/ttyS0)
#pragma once

#include <string>

#include "port_operations.h"

namespace comdireta {

// Without the program's name in front. An error that is not about opening
// (the device lost later, a full buffer) keeps the port's text and reason.
std::string openFailureText(const PortError& error, const std::string& device);

// The same for port `port` (1 to 4), opened by its number.
std::string portFailureText(const PortError& error, int port);

}  // namespace comdireta
