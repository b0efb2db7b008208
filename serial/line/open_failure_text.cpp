/*
 * Turns a port error into one line that names the device. The error's kind picks the wording; the
 * system's reason, where there is one, follows in parentheses. Kinds without a wording of their
 * own fall back to the port's text, except a server that did not answer, whose reason follows the
 * device directly.
 */
#include "open_failure_text.h"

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
        case PortError::Kind::LineRefused:
            return "its server refused the line settings";
        case PortError::Kind::Stopped:
            return "stopped while it was being set up";
        case PortError::Kind::NoAnswer:  // the reason says it all
        case PortError::Kind::Lost:
        case PortError::Kind::WriteFull:
        case PortError::Kind::Other:
            break;
    }
    // Null tells openFailureText to build the line from the error's own text or reason.
    return nullptr;
}

}  // namespace

std::string openFailureText(const PortError& error, const std::string& device) {
    const std::string& reason = error.reason();
    // Handled before the null test below, which would otherwise drop the device's name from the
    // line.
    if (error.kind() == PortError::Kind::NoAnswer) {
        return "cannot open " + device + ": " + reason;
    }
    if (error.kind() == PortError::Kind::Stopped) {
        return "cannot open " + device + ": " + plainWords(error.kind());
    }
    const char* words = plainWords(error.kind());
    if (words == nullptr) {
        return error.what() + (reason.empty() ? "" : ": " + reason);
    }
    std::string text = "cannot open " + device + ": " + words;
    if (!reason.empty()) {
        text += " (" + reason + ")";
    } else if (error.kind() == PortError::Kind::Setup) {
        // Without a reason, the port's text tells which step failed, as in "the port could not be
        // set up (Error creating threads)".
        text += std::string(" (") + error.what() + ")";
    }
    return text;
}

}  // namespace comdireta
