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
//
// On Windows: the COM ports the system knows (its DOS device names), in
// the order of their numbers, each with the device behind it
// ("\Device\Serial0", "\Device\VCP0" for a USB adapter); `dev` is not used.
#pragma once

#include <string>
#include <vector>

namespace comdireta {

struct SerialDevice {
    std::string path;
    std::string target;  // for a by-id link: the node it points at, else empty
};

std::vector<SerialDevice> systemSerialDevices(const std::string& dev = "/dev");

// Whether a device the port map names is there now (a broken link is not).
// On Windows a port's name is no file: "COM7" and "\\.\COM7" are there
// when the system knows the name COM7.
bool deviceExists(const std::string& device);

}  // namespace comdireta
