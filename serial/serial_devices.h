// The serial devices this system has now, for a user choosing the one to put
// in the port map.
//
// Listed: every entry of <dev>/serial/by-id (names made by udev from the
// adapter's maker, model and serial number, which stay the same whichever
// socket it is plugged into and in whatever order), then <dev>/ttyUSB* (USB
// serial adapters) and <dev>/ttyACM* (USB modems and CDC devices), each group
// sorted by name. The /dev/ttyS* nodes are not listed: they exist on every PC
// whether or not a UART stands behind them.
//
// Reads directory entries only; opens no device. A folder that does not
// exist or cannot be read adds nothing.
#pragma once

#include <string>
#include <vector>

namespace comdireta {

struct SerialDevice {
    std::string path;
    std::string target;  // for a by-id link: the node it points at, else empty
};

std::vector<SerialDevice> systemSerialDevices(const std::string& dev = "/dev");

}  // namespace comdireta
