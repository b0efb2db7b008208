// RFC 2217, Telnet's Com Port Control option: the messages that set a serial
// device server's line, and what its answers mean. Pure, like telnet_codec.h.
//
// Every message is a sub-negotiation of COM-PORT-OPTION (44) whose payload is
// a command byte and its value. The server answers a command with the same
// command plus 100 and the value it has now set, which is how a value it
// would not take shows: a different value, or no answer at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telnet_codec.h"

namespace comdireta::rfc2217 {

// The client's numbers; the server's are these plus kServerOffset.
enum class Command : unsigned char {
    Signature = 0,
    SetBaudRate = 1,  // 4 bytes, network order
    SetDataSize = 2,
    SetParity = 3,    // 1 none, 2 odd, 3 even, 4 mark, 5 space
    SetStopSize = 4,  // 1 one, 2 two, 3 one and a half
    SetControl = 5,   // flow control, BREAK, DTR and RTS: see controlGroup
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr unsigned char kServerOffset = 100;

enum class Purge : unsigned char { ReceiveBuffer = 1, TransmitBuffer = 2, BothBuffers = 3 };

// IAC SB COM-PORT-OPTION command value IAC SE, 0xFF doubled.
std::string request(Command command, std::string_view value);
std::string purgeRequest(Purge which);

// The 4-byte value of SET-BAUDRATE.
std::string baudRateValue(unsigned long baud);

// One of the line's settings, as asked for.
struct Setting {
    enum class What { BaudRate, DataSize, Parity, StopSize, Dtr, Rts, InboundFlow, OutboundFlow };
    What what;
    Command command;
    std::string value;
    // False where a server that cannot do it stays silent instead of saying
    // so: ser2net in front of a pseudo-terminal, which has no modem lines,
    // does not answer DTR and RTS.
    bool mustBeConfirmed;
};

// 9600 baud, 8 data bits, no parity, 2 stop bits, DTR and RTS raised, no
// flow control either way, in the order they are sent. The last one must be
// confirmed: a server answers in order, so once it has, the silent ones
// before it are not going to answer.
const std::vector<Setting>& lineSettings();

// A COM-PORT-OPTION message from the server: its command as the client's
// number, and the value. Nothing for any other event, or a client's number.
struct ServerMessage {
    Command command;
    std::string value;
};
std::optional<ServerMessage> serverMessage(const telnet::Event& event);

// The server's answers to settings asked for (lineSettings() at open), taken
// as they come.
class SettingsCheck {
public:
    explicit SettingsCheck(std::vector<Setting> settings = lineSettings());

    // An answer to a setting: confirmed when its value is the one asked for,
    // refused otherwise. Anything else (notifications) is not looked at.
    void take(const ServerMessage& message);

    // Every setting that must be confirmed was, and none was refused.
    bool complete() const;

    struct Refusal {
        const Setting* setting;
        std::string answered;  // the value the server has set instead
    };
    // The first setting the server answered with another value.
    const std::optional<Refusal>& refusal() const { return refusal_; }

    // The settings that must be confirmed and have not been yet.
    std::vector<const Setting*> unconfirmed() const;

private:
    std::vector<Setting> settings_;
    std::vector<bool> confirmed_;
    std::optional<Refusal> refusal_;
};

// The server's side.

// A COM-PORT-OPTION message from a client: its command and value. Nothing
// for any other event, or a server's number.
struct ClientMessage {
    Command command;
    std::string value;
};
std::optional<ClientMessage> clientMessage(const telnet::Event& event);

// IAC SB COM-PORT-OPTION command+100 value IAC SE: the server's answer.
std::string answer(Command command, std::string_view value);

}  // namespace comdireta::rfc2217
