/*
 * Builds and reads the messages of the telnet COM port option, and checks a server's replies
 * against the line settings wanted. Each payload is one command byte followed by the value; a
 * server's command byte is the client's plus kServerOffset, and that alone tells the two
 * directions apart. SettingsCheck starts from a list of settings, takes the server's messages one
 * at a time, and can then be asked whether all is confirmed or what is still open.
 */
#include "com_port_option.h"

#include <utility>

namespace comdireta::rfc2217 {

namespace {

// SET-CONTROL carries several settings; its value tells which one.
enum class ControlGroup { OutboundFlow, Break, Dtr, Rts, InboundFlow };

ControlGroup controlGroup(unsigned char value) {
    if (value >= 4 && value <= 6) {
        return ControlGroup::Break;
    }
    if (value >= 7 && value <= 9) {
        return ControlGroup::Dtr;
    }
    if (value >= 10 && value <= 12) {
        return ControlGroup::Rts;
    }
    if (value >= 13 && value <= 16) {
        return ControlGroup::InboundFlow;
    }
    return ControlGroup::OutboundFlow;  // 0 to 3, and 17 to 19 (DCD, DTR, DSR flow)
}

// The command alone is not enough for SET-CONTROL, where the value's group has to match too. A
// reply of 9 answers the DTR setting 8, as both lie in 7 to 9, though it does not confirm it; a
// reply of 14 belongs to another setting.
bool answers(const Setting& setting, const ServerMessage& message) {
    if (setting.command != message.command) {
        return false;
    }
    if (setting.command != Command::SetControl) {
        return true;
    }
    // The size test guards the index into the server's value; the setting's own value is one byte
    // long, as control() builds it.
    return message.value.size() == 1 &&
           controlGroup(static_cast<unsigned char>(message.value[0])) ==
               controlGroup(static_cast<unsigned char>(setting.value[0]));
}

Setting control(Setting::What what, unsigned char value, bool mustBeConfirmed) {
    return {what, Command::SetControl, std::string(1, static_cast<char>(value)), mustBeConfirmed};
}

}  // namespace

std::string request(Command command, std::string_view value) {
    std::string payload(1, static_cast<char>(command));
    payload += value;
    return telnet::subnegotiation(telnet::kComPort, payload);
}

std::string purgeRequest(Purge which) {
    return request(Command::PurgeData, std::string(1, static_cast<char>(which)));
}

std::string baudRateValue(unsigned long baud) {
    std::string value;
    // The highest byte goes first: 9600 is 0x2580 and gives the bytes 00 00 25 80.
    for (int shift = 24; shift >= 0; shift -= 8) {
        value += static_cast<char>((baud >> shift) & 0xFF);
    }
    return value;
}

const std::vector<Setting>& lineSettings() {
    using What = Setting::What;
    // The four control values 8, 11, 14 and 1 fall into different groups, so a SET-CONTROL reply
    // can match only one of them.
    static const std::vector<Setting> settings = {
        {What::BaudRate, Command::SetBaudRate, baudRateValue(9600), true},
        {What::DataSize, Command::SetDataSize, "\x08", true},
        {What::Parity, Command::SetParity, "\x01", true},
        {What::StopSize, Command::SetStopSize, "\x02", true},
        control(What::Dtr, 8, false),
        control(What::Rts, 11, false),
        control(What::InboundFlow, 14, false),
        control(What::OutboundFlow, 1, true),
    };
    return settings;
}

std::optional<ServerMessage> serverMessage(const telnet::Event& event) {
    if (event.kind != telnet::Event::Kind::Subnegotiation || event.option != telnet::kComPort ||
        event.payload.empty()) {
        return std::nullopt;
    }
    const auto code = static_cast<unsigned char>(event.payload[0]);
    // A code below the offset is a client's command; subtracting from it would give a meaningless
    // one.
    if (code < kServerOffset) {
        return std::nullopt;
    }
    return ServerMessage{static_cast<Command>(code - kServerOffset), event.payload.substr(1)};
}

std::optional<ClientMessage> clientMessage(const telnet::Event& event) {
    if (event.kind != telnet::Event::Kind::Subnegotiation || event.option != telnet::kComPort ||
        event.payload.empty()) {
        return std::nullopt;
    }
    const auto code = static_cast<unsigned char>(event.payload[0]);
    if (code >= kServerOffset) {
        return std::nullopt;
    }
    return ClientMessage{static_cast<Command>(code), event.payload.substr(1)};
}

std::string answer(Command command, std::string_view value) {
    std::string payload(1, static_cast<char>(static_cast<unsigned char>(command) + kServerOffset));
    payload += value;
    return telnet::subnegotiation(telnet::kComPort, payload);
}

// The parameter has been moved from by the time the flags are sized, so the size is read from
// settings_, which must therefore be declared before confirmed_.
SettingsCheck::SettingsCheck(std::vector<Setting> settings)
    : settings_(std::move(settings)), confirmed_(settings_.size(), false) {}

void SettingsCheck::take(const ServerMessage& message) {
    const std::vector<Setting>& settings = settings_;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!answers(settings[i], message)) {
            continue;
        }
        if (message.value == settings[i].value) {
            confirmed_[i] = true;
        } else if (!refusal_) {
            // Only the first refusal is kept. A differing value counts as one even where
            // mustBeConfirmed is false: that flag excuses a missing reply, not a contrary one.
            refusal_ = Refusal{&settings[i], message.value};
        }
        // A message is judged against the first setting it answers and no other; one that answers
        // none changes nothing.
        return;
    }
}

bool SettingsCheck::complete() const {
    // A refusal is never withdrawn, so a matching reply that comes later does not make the check
    // complete.
    return !refusal_ && unconfirmed().empty();
}

std::vector<const Setting*> SettingsCheck::unconfirmed() const {
    std::vector<const Setting*> out;
    const std::vector<Setting>& settings = settings_;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (settings[i].mustBeConfirmed && !confirmed_[i]) {
            // The pointers lead into settings_, so they must not be used after this object is
            // gone.
            out.push_back(&settings[i]);
        }
    }
    return out;
}

}  // namespace comdireta::rfc2217
