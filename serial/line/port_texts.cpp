/*
 * Builds the variable port failure texts by putting a name or two figures into fixed wording.
 */
#include "port_texts.h"

#include <cstdio>

namespace comdireta::port_texts {

std::string invalidPort(const std::string& name) {
    return "Invalid port number (" + name + ")";
}

std::string cannotOpen(const std::string& name) {
    return "Can't open device " + name;
}

std::string disconnected(const std::string& name) {
    return "Device " + name + " was disconnected";
}

std::string writeDataError(int requested, int free) {
    // Room to spare: 52 fixed characters and two 32-bit figures of at most 11 each make 74, plus
    // the terminator.
    char text[96];
    std::snprintf(text, sizeof text, "Write data error [requested: %d, free: %d] - AfComPort1 ",
                  requested, free);
    return text;
}

}  // namespace comdireta::port_texts
