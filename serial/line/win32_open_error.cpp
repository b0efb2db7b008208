/*
 * Turns the error number of a failed open into a PortError. One classification picks both the kind
 * and which of the two operator texts is used, so these cannot disagree, while the system's
 * message becomes the reason. The number comes in as an argument, so the caller has to save it
 * before another Win32 call replaces it.
 */
#include "win32_open_error.h"

#include <windows.h>

#include "port_texts.h"

namespace comdireta {

namespace {

PortError::Kind openErrorKind(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NOT_READY:
            return PortError::Kind::NoDevice;
        // Share mode 0: a port another program holds answers "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return PortError::Kind::Busy;
        default:  // ERROR_GEN_FAILURE, ...
            return PortError::Kind::CannotOpen;
    }
}

}  // namespace

std::string win32OpenErrorText(unsigned long error, const std::string& name) {
    return openErrorKind(error) == PortError::Kind::NoDevice ? port_texts::invalidPort(name)
                                                             : port_texts::cannotOpen(name);
}

std::string win32ErrorReason(unsigned long error) {
    char text[256] = {};
    // Inserts are ignored because no arguments are passed for them. On failure the length is 0,
    // which leads to the numbered text below.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string reason(text, length);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason.empty() ? "Windows error " + std::to_string(error) : reason;
}

PortError win32OpenError(unsigned long error, const std::string& name) {
    return PortError(win32OpenErrorText(error, name), win32ErrorReason(error),
                     openErrorKind(error));
}

}  // namespace comdireta
