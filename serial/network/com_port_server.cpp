/*
 * Applies a client's com port commands to the state of a virtual line and builds the answer to
 * each. take switches on the command, changes a field when the value is in range, and only then
 * writes the answer, so a setting's answer carries the value in force. The fields carry over from
 * one call to the next, and byteTime works from them, so a new speed or framing shows in its next
 * result. Nothing is sent or purged here: the Outcome tells the caller what to do.
 */
#include "com_port_server.h"

#include <cmath>

namespace comdireta::rfc2217 {

namespace {

// The fastest a client may ask for; more is answered with the rate in force.
constexpr unsigned long kMostBaud = 4'000'000;

// The bytes 00 00 25 80 give 0x2580, which is 9600. Without the cast, a signed char of 0x80 would
// be sign-extended and set every higher bit.
unsigned long bigEndian(std::string_view value) {
    unsigned long n = 0;
    for (const char c : value) {
        n = (n << 8) | static_cast<unsigned char>(c);
    }
    return n;
}

std::string oneByte(int value) {
    return std::string(1, static_cast<char>(value));
}

}  // namespace

ComPortServer::Outcome ComPortServer::take(const ClientMessage& message) {
    Outcome out;
    const std::string& value = message.value;
    // An empty value counts as 0, which no range below accepts, so it changes nothing.
    const unsigned long asked = message.command == Command::SetBaudRate
                                    ? bigEndian(value)
                                    : (value.empty() ? 0 : static_cast<unsigned char>(value[0]));
    // A one-byte setting: taken when within [low, high], else answered with
    // what is set.
    auto small = [&](int& setting, int low, int high) {
        if (value.size() == 1 && asked >= static_cast<unsigned long>(low) &&
            asked <= static_cast<unsigned long>(high)) {
            setting = static_cast<int>(asked);
        }
        out.wire = answer(message.command, oneByte(setting));
        out.setting = Outcome::Taken{message.command, asked, static_cast<unsigned long>(setting)};
    };
    switch (message.command) {
        case Command::SetBaudRate:
            // baud_ must stay above 0, since byteTime divides by it.
            if (value.size() == 4 && asked > 0 && asked <= kMostBaud) {
                baud_ = asked;
            }
            out.wire = answer(message.command, baudRateValue(baud_));
            out.setting = Outcome::Taken{message.command, asked, baud_};
            break;
        case Command::SetDataSize:
            small(dataSize_, 5, 8);
            break;
        case Command::SetParity:
            small(parity_, 1, 5);
            break;
        case Command::SetStopSize:
            small(stopSize_, 1, 3);
            break;
        case Command::SetControl: {
            // Each group has a value that asks what is set, and values that set it.
            struct Group {
                unsigned char ask, low, high;
                unsigned char& now;
            };
            // A value belongs to the group where it lies between ask and high: 12 falls in the
            // fourth and is stored in rts_, while 10 only reads it. The first and last rows share
            // outboundFlow_, so a 17 replaces an earlier 1 to 3.
            Group groups[] = {
                {0, 1, 3, outboundFlow_},
                {4, 5, 6, breakState_},
                {7, 8, 9, dtr_},
                {10, 11, 12, rts_},
                {13, 14, 16, inboundFlow_},
                {17, 17, 19, outboundFlow_},  // DCD, DTR, DSR flow
            };
            // A value above 19 stays with this group, fails its range test and is answered with
            // the outbound flow.
            Group* group = &groups[0];
            for (Group& g : groups) {
                if (asked >= g.ask && asked <= g.high) {
                    group = &g;
                    break;
                }
            }
            if (value.size() == 1 && asked >= group->low && asked <= group->high) {
                group->now = static_cast<unsigned char>(asked);
            }
            out.wire = answer(message.command, oneByte(group->now));
            out.setting = Outcome::Taken{message.command, asked, group->now};
            break;
        }
        case Command::PurgeData:
            if (asked >= 1 && asked <= 3) {
                out.purge = static_cast<Purge>(asked);
            }
            out.wire = answer(message.command, value);
            break;
        case Command::SetLineStateMask:
        case Command::SetModemStateMask:
            out.wire = answer(message.command, value);
            break;
        case Command::Signature:
            if (value.empty()) {
                out.wire = answer(message.command, kServerSignature);
            }
            break;
        default:
            // Notifications and flow control suspend/resume: nothing is owed.
            break;
    }
    return out;
}

std::chrono::microseconds ComPortServer::byteTime() const {
    // stopSize_ is a code, not a count. Even parity, 8 data bits and code 3 make 11.5 bits, which
    // at 115200 baud is 99.8, rounded to 100 us.
    const double stopBits = stopSize_ == 3 ? 1.5 : stopSize_;
    const double bits = 1 + dataSize_ + (parity_ == 1 ? 0 : 1) + stopBits;
    return std::chrono::microseconds(std::lround(bits * 1e6 / static_cast<double>(baud_)));
}

}  // namespace comdireta::rfc2217
