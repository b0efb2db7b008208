#include "taken_port.h"

namespace comdireta::send {

std::string TakenPort::ReadAvailable() {
    std::string bytes = inner_.ReadAvailable();
    taken_ += bytes;
    return bytes;
}

void TakenPort::unread(const std::string& bytes) {
    // What is put back is always the end of what was read last.
    taken_.resize(taken_.size() >= bytes.size() ? taken_.size() - bytes.size() : 0);
    inner_.unread(bytes);
}

}  // namespace comdireta::send
