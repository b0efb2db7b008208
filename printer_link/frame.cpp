/*
 * Builds the command frames and takes apart the bytes of replies. CalcChecksum is the one rule
 * behind both directions, and firstOfTwoFrames repeats it as a running sum, so a change to one
 * must be made in the other.
 */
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

std::string buildFrame(std::string_view commandText) {
    std::string frame;
    frame.reserve(commandText.size() + 3);
    frame += STX;
    frame += commandText;
    frame += ETX;
    // The sum takes in STX and ETX too: for "*15" it is 2 + 42 + 49 + 53 + 3 = 149, sent as 0x95.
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
    // Only the position of ETX counts; the checksum itself is left to checksumMatches.
    return bytes.size() > 3 && bytes[bytes.size() - 2] == ETX;
}

std::size_t firstOfTwoFrames(std::string_view bytes) {
    if (bytes.empty() || bytes[0] != STX || !endsReply(bytes)) {
        return 0;
    }
    // The checksum of bytes[0, i]: what a checksum byte at i + 1 must equal.
    // One pass, by CalcChecksum's rules, so a flood costs no more than its length.
    unsigned sum = 0;
    bool summing = true;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0 || i >= kChecksumSpan) {
            summing = false;
        }
        if (summing) {
            sum += byte;
        }
        const std::size_t first = i + 2;
        // With STX, 'A', ETX, 'F' and a second frame behind, i = 2 gives the sum 70, which is 'F',
        // so 4 is returned.
        if (bytes[i] == ETX && first > 3 &&
            static_cast<unsigned char>(bytes[i + 1]) == (sum & 0xFF) && bytes[first] == STX &&
            endsReply(bytes.substr(first))) {
            return first;
        }
    }
    return 0;
}

char statusSign(std::string_view reply) {
    return reply.size() >= 5 ? reply[4] : '\0';
}

std::string resultCode(std::string_view reply) {
    if (reply.size() <= 5) {
        return {};
    }
    return std::string(reply.substr(5, 4));
}

std::string_view upToZero(std::string_view bytes) {
    // Without a zero byte, find gives npos and substr keeps everything.
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace comdireta
