/*
 * Words a PortError as one line of text, in two styles. openFailureText() looks up plain words for
 * the error's kind and falls back to the port's own text when plainWords() has none;
 * portFailureText() starts from the port's own text throughout.
 */
#include "open_failure_text.h"

#include "af_com_port.h"

namespace comdireta {

namespace {

const char* plainWords(PortError::Kind kind) {
    switch (kind) {
        case PortError::Kind::NoDevice:
            return "no such device";
        case PortError::Kind::Busy:
            return "in use";
        case PortError::Kind::NotPermitted:
            return "no permission to use it";
        case PortError::Kind::CannotOpen:
            return "it cannot be opened";
        case PortError::Kind::NotSerial:
            return "not a serial port";
        case PortError::Kind::Setup:
            return "the port could not be set up";
        case PortError::Kind::Lost:
        case PortError::Kind::WriteFull:
        case PortError::Kind::Other:
            break;
    }
    // Null tells openFailureText() that the kind is not about opening, so "cannot open" would
    // mislead.
    return nullptr;
}

}  // namespace

std::string openFailureText(const PortError& error, const std::string& device) {
    const std::string& reason = error.reason();
    const char* words = plainWords(error.kind());
    if (words == nullptr) {
        return error.what() + (reason.empty() ? "" : ": " + reason);
    }
    std::string text = "cannot open " + device + ": " + words;
    if (!reason.empty()) {
        // Setup's plain words do not say which step failed, so without a system reason the port's
        // own text fills the parentheses. Other kinds then end after the plain words.
        text += " (" + reason + ")";
    } else if (error.kind() == PortError::Kind::Setup) {
        text += std::string(" (") + error.what() + ")";
    }
    return text;
}

std::string portFailureText(const PortError& error, [[maybe_unused]] int port) {
    std::string text = error.what();
    // Without a reason the colon is left out too.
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
