// The window's handlers, for every front end: what each of the operator's
// actions and each tick of the reply poll does with the port and the
// printer, as the window's code has always done it. The front end (the Qt
// window, the Win32 window) draws, carries effects out and drops the input
// given during a wait; it calls these and decides nothing.
#pragma once

#include <functional>
#include <string>

#include "af_com_port.h"
#include "exchange.h"
#include "form_logic.h"

namespace comdireta::form {

// What a front end does for the handlers.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Shows the effects in order: memo lines at once, each box modal.
    virtual void carryOut(const Effects& effects) = 0;
    // A blocking wait (for the printer, or an open) has just ended: the
    // input given to the window meanwhile is stale.
    virtual void waitEnded() = 0;
};

class FormActions {
public:
    FormActions(TAfComPort& port, PrinterLink& link, FrontEnd& frontEnd)
        : port_(port), link_(link), frontEnd_(frontEnd) {}

    // RadioButton<n>Click: port n chosen (and opened).
    void choosePort(int n);

    // Button1Click to Button3Click: the button's commands, each judged on
    // its own result (runCommands).
    void runButton(Button button);

    // One command: what came of it shown, `result` written only with the
    // reply's code or "#21"; an error of the port is thrown once what came
    // before it is shown.
    void SendCommand(const std::string& command, std::string& result);

    // One reply read and answered: the frame, "#21" for a damaged one,
    // empty for nothing.
    std::string ReadReply();

    // Timer1Timer: nothing while no byte waits; else the reply is read and
    // answered and what is to be shown at once is shown. Returns what is to
    // be shown once the tick has returned (pollEffects' afterTick), for the
    // front end to carry out from an event of its own.
    Effects poll();

    // Runs an operator's action; an error of the port ends it with the
    // port's error box, and never reaches the event loop.
    void guarded(const std::function<void()>& action);

private:
    TAfComPort& port_;
    PrinterLink& link_;
    FrontEnd& frontEnd_;
};

}  // namespace comdireta::form
