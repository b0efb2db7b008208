// What a command-line program says when a device it was given by its path
// cannot be opened, in plain words rather than the operator's port texts
// ("Invalid port number (/dev/ttyUSB0)" says nothing about a path):
//
//   cannot open /dev/ttyUSB9: no such device (No such file or directory)
//   cannot open /dev/ttyUSB0: in use (locked by another program)
//   cannot open rfc2217://shop:2217: the server did not answer the line
//     settings within 3 s (is it a raw TCP port, for socket://?)
//
// The system's reason, where it gave one, closes the line in parentheses.
// A port opened by its number keeps the port's own texts ("Invalid port
// number (COM2)"): those are the window's too; every program adds the device
// behind the number (port_failure_text.h).
#pragma once

#include <string>

#include "port_operations.h"

namespace comdireta {

// Without the program's name in front. An error that is not about opening
// (the device lost later, a full buffer) keeps the port's text and reason.
std::string openFailureText(const PortError& error, const std::string& device);

}  // namespace comdireta
