// What the window would show of each exchange (the window's own decisions,
// form::exchangeEffects), recorded with the printer's bytes as they crossed
// the line, so a test compares bytes, not their drawing.
#pragma once

#include <string>
#include <vector>

#include "exchange.h"
#include "form_logic.h"

namespace comdireta::test {

struct RecordingView {
    std::vector<std::string> commandLines;  // Memo2
    std::vector<std::string> replyLines;    // Memo1
    std::vector<std::string> messages;      // words + bytes

    void show(const ExchangeResult& r) {
        for (const form::Effect& e : form::exchangeEffects(r)) {
            if (e.kind != form::Effect::Kind::AppendLine) {
                messages.push_back(e.text + e.bytes);
            } else if (e.memo == form::Memo::Memo2) {
                commandLines.push_back(e.bytes);
            } else {
                replyLines.push_back(e.bytes);
            }
        }
    }
};

// SendCommand as the window calls it: what came of it shown, `result`
// written only with a code, and an error of the port thrown after that.
inline void sendCommand(PrinterLink& link, RecordingView& view, const std::string& command,
                        std::string& result) {
    const ExchangeResult r = link.SendCommand(command);
    view.show(r);
    if (r.code) {
        result = *r.code;
    }
    r.rethrowFailure();
}

}  // namespace comdireta::test
