#include "frame.h"

namespace comdireta {

std::string CalcChecksum(std::string_view bytes) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes.size() && i < kChecksumSpan; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0) {
            break;
        }
        sum += byte;
    }
    return std::string(1, static_cast<char>(sum & 0xFF));
}

std::string frameText(std::string_view frame) {
    return frame.size() >= 3 ? std::string(frame.substr(1, frame.size() - 3)) : std::string();
}

std::string buildFrame(std::string_view commandText) {
    std::string frame;
    frame.reserve(commandText.size() + 3);
    frame += STX;
    frame += commandText;
    frame += ETX;
    frame += CalcChecksum(frame);
    return frame;
}

bool checksumMatches(std::string_view reply) {
    if (reply.empty()) {
        return false;
    }
    return CalcChecksum(reply.substr(0, reply.size() - 1))[0] == reply.back();
}

bool endsReply(std::string_view bytes) {
    return bytes.size() > 3 && bytes[bytes.size() - 2] == ETX;
}

std::size_t firstOfTwoFrames(std::string_view bytes) {
    if (bytes.empty() || bytes[0] != STX || !endsReply(bytes)) {
        return 0;
    }
    // What follows the first frame ends where the whole ends, like a reply,
    // when it has more than 3 bytes. The checksum is tried last, only where
    // ETX and STX stand; it never sums more than kChecksumSpan bytes.
    for (std::size_t first = 4; first + 4 <= bytes.size(); ++first) {
        if (bytes[first - 2] == ETX && bytes[first] == STX &&
            checksumMatches(bytes.substr(0, first))) {
            return first;
        }
    }
    return 0;
}

char statusSign(std::string_view reply) {
    return reply.size() >= 5 ? reply[4] : '\0';
}

bool isResultCode(std::string_view text) {
    return text.size() == 4 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string resultCode(std::string_view reply) {
    if (reply.size() <= 5) {
        return {};
    }
    return std::string(reply.substr(5, 4));
}

std::string_view upToZero(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace comdireta
