#include "form_actions.h"

namespace comdireta::form {

namespace {

// Ends a blocking wait on every way out, an error of the port included.
class WaitEnd {
public:
    explicit WaitEnd(FrontEnd& frontEnd) : frontEnd_(frontEnd) {}
    ~WaitEnd() { frontEnd_.waitEnded(); }
    WaitEnd(const WaitEnd&) = delete;
    WaitEnd& operator=(const WaitEnd&) = delete;

private:
    FrontEnd& frontEnd_;
};

}  // namespace

void FormActions::choosePort(int n) {
    guarded([&] {
        port_.SelectPort(n);
        port_.OpenPort();
    });
}

void FormActions::runButton(Button button) {
    guarded([&] {
        runCommands(
            button,
            [this](const std::string& command) {
                std::string result;
                SendCommand(command, result);
                return result;
            },
            [this](const Effects& effects) { frontEnd_.carryOut(effects); });
    });
}

void FormActions::SendCommand(const std::string& command, std::string& result) {
    ExchangeResult r;
    {
        WaitEnd end(frontEnd_);
        r = link_.SendCommand(command);
    }
    frontEnd_.carryOut(exchangeEffects(r));
    if (r.code) {
        result = *r.code;
    }
    r.rethrowFailure();
}

std::string FormActions::ReadReply() {
    WaitEnd end(frontEnd_);
    return link_.ReadReply().text();
}

Effects FormActions::poll() {
    Effects later;
    guarded([&] {
        if (port_.ReceivedCount() <= 0) {
            return;
        }
        PollEffects effects = pollEffects(ReadReply());
        frontEnd_.carryOut(effects.now);
        later = std::move(effects.afterTick);
    });
    return later;
}

void FormActions::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        frontEnd_.carryOut({portError(e.what())});
    }
}

}  // namespace comdireta::form
