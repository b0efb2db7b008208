#include "port_failure_text.h"

#include "af_com_port.h"

namespace comdireta {

std::string portFailureText(const PortError& error, [[maybe_unused]] int port) {
    std::string text = error.what();
    if (!error.reason().empty()) {
        text += ": " + error.reason();
    }
#ifndef _WIN32
    // On Windows port n is COMn itself; elsewhere the device behind it is news.
    text += " (COM" + std::to_string(port) + " is " + TAfComPort::devicePath(port) + ")";
#endif
    return text;
}

}  // namespace comdireta
