// The text of `--list-ports`: the port map, one port a line, and then the
// serial devices the system has, so that a user can pick one for the file.
//
//   PORT  DEVICE               SOURCE       EXISTS  WHERE
//   COM1  /dev/ttyUSB0         file         yes     /home/ana/.config/comdireta/ports.conf:2
//   COM2  rfc2217://shop:2001  file         -       /home/ana/.config/comdireta/ports.conf:3
//   COM3  /tmp/printer         environment  no      COMDIRETA_COM3
//   COM4  /dev/ttyS3           default      yes
//
// A network device's EXISTS is "-": its server is not asked.
//   Serial devices on this system:
//     /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 -> /dev/ttyUSB0
//     /dev/ttyUSB0
//
// The file's problems are not part of it: the program reports them once on
// standard error, as it does whatever it was asked to do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "port_map.h"
#include "serial_devices.h"

namespace comdireta {

// `exists` tells whether a device path names something (a broken link does
// not); the default is deviceExists (serial_devices.h).
std::string portListText(const PortMap& map, const std::vector<SerialDevice>& devices,
                         const std::function<bool(const std::string&)>& exists = {});

}  // namespace comdireta
