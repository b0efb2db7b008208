// What the operator is told when CreateFile of \\.\COM<n> fails, from the
// Win32 error it left (GetLastError), with `name` ("COM<n>") in the text.
//
// "Invalid port number (COM<n>)" when Windows says there is no such device:
//   ERROR_FILE_NOT_FOUND (a COM name nobody has), ERROR_PATH_NOT_FOUND,
//   ERROR_INVALID_NAME, ERROR_BAD_UNIT, ERROR_DEV_NOT_EXIST,
//   ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_READY.
// "Can't open device COM<n>" for every other error: the device is there but
// cannot be had, above all ERROR_ACCESS_DENIED (another program holds it:
// the port is opened with share mode 0) and ERROR_SHARING_VIOLATION.
#pragma once

#include <string>

#include "port_operations.h"

namespace comdireta {

std::string win32OpenErrorText(unsigned long error, const std::string& name);

// The system's own words for a Win32 error, for PortError's reason().
std::string win32ErrorReason(unsigned long error);

// The error of a failed open: the text above, the system's words as reason,
// and its kind: NoDevice for the first list, Busy for access denied and a
// sharing violation, CannotOpen for the rest.
PortError win32OpenError(unsigned long error, const std::string& name);

}  // namespace comdireta
