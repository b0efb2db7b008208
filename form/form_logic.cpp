/*
 * Decides what the window shows, as lists of Effect values, without touching the window or the
 * port. The results of exchanges, the replies found by the poll and the problems of the port map
 * come in; memo lines and boxes come out, and carryOut shows them in the order of the list.
 * runCommands ties sending and showing together through two callbacks, so this logic needs neither
 * a front end nor a printer.
 */
#include "form_logic.h"

#include "display_text.h"
#include "form_texts.h"
#include "frame.h"
#include "tool_commands.h"

namespace comdireta::form {

namespace {

// Memo1 only fills the field here and in the other boxes: carryOut reads the memo for appended
// lines alone.
Effect error(const std::string& text) {
    return {Effect::Kind::Error, Memo::Memo1, text, {}};
}

// A box of a text followed by printer bytes.
Effect messageWith(const char* text, const std::string& bytes) {
    return {Effect::Kind::Message, Memo::Memo1, text, bytes};
}

std::string portName(int n) {
    return "COM" + std::to_string(n);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One line of the notice about the port map. A problem of the whole file is written as "file:
// text", one of a single line as "file:line: text", for example "file:7: ...".
std::string problemLine(const PortMap& map, const PortMapProblem& p) {
    using Kind = PortMapProblem::Kind;
    const std::string file = homeShortPath(map.file);
    // These two concern the file as a whole and have no line number to show, so they return before
    // the switch. Their cases below only keep it complete.
    if (p.kind == Kind::Unreadable) {
        return file + ": " + texts::kUnreadable + p.detail;
    }
    if (p.kind == Kind::Utf16) {
        return file + ": o arquivo est\u00e1 em UTF-16: salve-o como UTF-8";
    }
    std::string what;
    switch (p.kind) {
        case Kind::Junk:
            what = texts::kNotADefinition + quoted(p.detail);
            break;
        case Kind::UnknownPort:
            what = texts::kUnknownPort + quoted(p.detail) + " (" + texts::kPortRange +
                   std::to_string(kPortCount) + ")";
            break;
        case Kind::EmptyDevice:
            what = portName(p.port) + texts::kNoDevice;
            break;
        case Kind::NotAbsolute:
#ifdef _WIN32
            what = portName(p.port) + texts::kNotAPortName + quoted(p.detail);
#else
            what = portName(p.port) + texts::kNotAbsolute + quoted(p.detail);
#endif
            break;
        case Kind::BadNetworkAddress:
            what = portName(p.port) + texts::kNotANetworkAddress + quoted(p.detail) +
                   texts::kNetworkAddressForms;
            break;
        case Kind::Repeated:
            what = portName(p.port) + texts::kRepeated + std::to_string(p.earlierLine);
            break;
        case Kind::Unreadable:
        case Kind::Utf16:
            break;
    }
    return file + ":" + std::to_string(p.line) + ": " + what;
}

}  // namespace

// Only the bytes go through displayText; the text is UTF-8 already and would be garbled by a
// second conversion. A zero byte ends what is shown of the bytes.
std::string Effect::shown() const {
    return text + displayText(bytes);
}

// Keeps the raw bytes: they become visible characters only in shown().
Effect appendLine(Memo memo, const std::string& bytes) {
    return {Effect::Kind::AppendLine, memo, {}, bytes};
}

Effect message(const std::string& text) {
    return {Effect::Kind::Message, Memo::Memo1, text, {}};
}

// The lists are built on the first call and live until the program ends, so the returned reference
// stays valid while runCommands walks it.
const std::vector<std::string>& commandsOf(Button button) {
    static const std::vector<std::string> kLeituraX = {std::string(kLeituraXCommand)};
    static const std::vector<std::string> kReceipt(kCupomFiscalCommands.begin(),
                                                   kCupomFiscalCommands.end());
    static const std::vector<std::string> kStatus = {std::string(kStatusCommand)};
    switch (button) {
        case Button::CupomFiscal:
            return kReceipt;
        case Button::Status:
            return kStatus;
        case Button::LeituraX:
            break;
    }
    return kLeituraX;
}

// At most two effects: the frame in Memo2 if it was accepted, then what came of the exchange. The
// frame comes first so that the operator sees the command above a modal box that may follow.
Effects exchangeEffects(const ExchangeResult& r) {
    Effects effects;
    if (r.accepted) {
        effects.push_back(appendLine(Memo::Memo2, r.frame));
    }
    switch (r.end) {
        case ExchangeEnd::Replied:
            effects.push_back(appendLine(Memo::Memo1, r.reply));
            break;
        case ExchangeEnd::StatusChange:
            effects.push_back(messageWith(texts::kStatusChange, r.reply));
            break;
        // A reply cut short and one with a wrong checksum get the same box.
        case ExchangeEnd::ShortReply:
        case ExchangeEnd::BadChecksum:
            effects.push_back(message(texts::kBadChecksum));
            break;
        case ExchangeEnd::NoReply:
            effects.push_back(message(texts::kNoReply));
            break;
        case ExchangeEnd::Rejected:
            effects.push_back(message(texts::kNakAnswer));
            break;
        case ExchangeEnd::NoAnswer:
            effects.push_back(message(texts::kNoAnswer));
            break;
        case ExchangeEnd::PortFailed:
            // The port's error box follows, from the front end's handling of
            // the failure (rethrowFailure), as for any error of the port.
        case ExchangeEnd::Stopped:  // the window never asks an exchange to stop
        case ExchangeEnd::OtherSign:
        case ExchangeEnd::OtherAnswer:
            // Nothing the operator could act on: the command simply has no
            // result.
            break;
    }
    return effects;
}

Effects resultEffects(Button button, const std::string& result) {
    // Status never gets an error box from here, whatever code it returned; its reply has already
    // been shown by exchangeEffects.
    if (button == Button::Status || result == kSuccess) {
        return {};
    }
    // A command that ended without a code ("" here) is shown as an error
    // too: it must not pass for a success.
    return {messageWith(texts::kErrorCode, result)};
}

void runCommands(Button button, const std::function<std::string(const std::string&)>& send,
                 const std::function<void(const Effects&)>& show) {
    // Each result is shown before the next command is sent, so a modal box holds up the rest until
    // it is closed. An error code does not end the round, but an exception from send does: the
    // remaining commands are then not sent.
    for (const std::string& command : commandsOf(button)) {
        show(resultEffects(button, send(command)));
    }
}

PollEffects pollEffects(const ReplyRead& read) {
    // A damaged or incomplete read is dropped without a word, unlike in an exchange, where the
    // operator is waiting for an outcome.
    if (read.kind != ReplyRead::Kind::Good) {
        return {};
    }
    const std::string& reply = read.bytes;
    // A frame too short for a sign has none (statusSign's 0).
    switch (statusSign(reply)) {
        case '!':
            // The first list is shown during the tick, the second once it has returned. Boxes go
            // in the second, because a modal box would keep the tick from returning.
            return {{}, {messageWith(texts::kStatusChange, reply)}};
        case '+':
        case '-':
            if (resultCode(reply) == kSuccess) {
                return {{appendLine(Memo::Memo1, reply)}, {}};
            }
            // The reply's line waits along with the box, so the order holds: the error code first,
            // and the line in Memo1 once the box is closed.
            return {{},
                    {messageWith(texts::kErrorCode, resultCode(reply)),
                     appendLine(Memo::Memo1, reply)}};
        default:
            return {};
    }
}

Effect portError(const std::string& what) {
    return error(errorBoxText(what));
}

Effect startupNotice() {
    return message(texts::kStartupNotice);
}

// Gives "COM2: device (origin)", where the origin tells the operator which setting is in force:
// the environment, a line of the file, or the default.
std::string portTip(const PortMap& map, int n) {
    const PortMapping& m = map.at(n);
    std::string from;
    switch (m.source) {
        case MappingSource::Environment:
            from = texts::kFromEnvironment + portName(n);
            break;
        case MappingSource::File:
            from = texts::kFromFile + homeShortPath(map.file) + texts::kFileLine +
                   std::to_string(m.line);
            break;
        case MappingSource::Default:
            from = texts::kByDefault;
            // Only with a file name at hand can the tip say where to set another device.
            if (!map.file.empty()) {
                from += texts::kOtherDeviceIn + homeShortPath(map.file);
            }
            break;
    }
    return portName(n) + ": " + m.device + " (" + from + ")";
}

// Gathers all problems into one box, a line for each, so that a file with five bad lines does not
// open five boxes. Without problems there is no effect at all.
Effects portMapEffects(const PortMap& map) {
    if (map.problems.empty()) {
        return {};
    }
    std::string text = texts::kIgnoredLines;
    for (const PortMapProblem& p : map.problems) {
        text += '\n';
        text += problemLine(map, p);
    }
    return {message(text)};
}

}  // namespace comdireta::form
