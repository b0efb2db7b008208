// The bytes a printer sends, built from the text a test states; header-only
// so tests that link no more than the protocol can use it.
#pragma once

#include <string>

#include "frame.h"

namespace comdireta::test {

// The bytes as given, then ETX and the checksum of all of it: a reply that
// brings no STX of its own, or one cut too short to hold a sign.
inline std::string etxFrame(const std::string& bytes) {
    const std::string body = bytes + ETX;
    return body + CalcChecksum(body);
}

// STX + text + ETX + checksum.
inline std::string printerFrame(const std::string& text) {
    return etxFrame(STX + text);
}

// The frame with its checksum byte one higher: damaged on the line, every
// other byte as sent.
inline std::string withBadChecksum(std::string frame) {
    frame.back() = static_cast<char>(frame.back() + 1);
    return frame;
}

}  // namespace comdireta::test
