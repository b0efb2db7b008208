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

void carryOut(FrontEnd& frontEnd, const Effects& effects) {
    for (const Effect& e : effects) {
        if (e.kind == Effect::Kind::AppendLine) {
            frontEnd.appendLine(e.memo, e.shown());
        } else {
            frontEnd.waitEnded();
            frontEnd.showBox(e);
        }
    }
}

void FormActions::portClicked(int n) {
    if (n == selected_) {
        return;
    }
    selected_ = n;
    choosePort(n);
}

void FormActions::choosePort(int n) {
    guarded([&] {
        // Opening can freeze the window for seconds (a network line, a
        // device that is slow to answer).
        WaitEnd end(frontEnd_);
        choice_.SelectPort(n);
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
            [this](const Effects& effects) { carryOut(frontEnd_, effects); });
    });
}

void FormActions::SendCommand(const std::string& command, std::string& result) {
    ExchangeResult r;
    {
        WaitEnd end(frontEnd_);
        r = link_.SendCommand(command);
    }
    carryOut(frontEnd_, exchangeEffects(r));
    if (r.code) {
        result = *r.code;
    }
    r.rethrowFailure();
}

ReplyRead FormActions::ReadReply() {
    WaitEnd end(frontEnd_);
    return link_.ReadReply();
}

Effects FormActions::poll() {
    Effects later;
    guarded([&] {
        // A tick that finds nothing must not read: the read would freeze the
        // window for the whole gap bound waiting for a first byte.
        if (!choice_.isOpen() || port_.ReceivedCount() <= 0) {
            return;
        }
        PollEffects effects = pollEffects(ReadReply());
        carryOut(frontEnd_, effects.now);
        later = std::move(effects.afterTick);
    });
    return later;
}

void FormActions::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        carryOut(frontEnd_, {portError(e.what())});
    }
}

}  // namespace comdireta::form
