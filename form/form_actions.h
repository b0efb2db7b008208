// The window's handlers, for every front end: what each of the operator's
// actions and each tick of the reply poll does with the port and the
// printer, as the window's code has always done it. The front end (the Qt
// window, the Win32 window) draws, carries effects out and drops the input
// it is told is stale; it calls these and decides nothing.
#pragma once

#include <functional>
#include <string>

#include "exchange.h"
#include "form_logic.h"
#include "port_operations.h"

namespace comdireta::form {

// What a front end does for the handlers.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // A line (UTF-8) at the end of a memo, at once.
    virtual void appendLine(Memo memo, const std::string& text) = 0;
    // A modal box (Message or Error); returns once it is closed.
    virtual void showBox(const Effect& box) = 0;
    // The window was frozen (a wait for the printer, an open): the input
    // given to it meanwhile is stale and is to be dropped.
    virtual void waitEnded() = 0;
};

// Shows the effects in order: memo lines at once, each box modal. Input
// given before a box is dropped first: keys pressed while the window was
// frozen must not close the box.
void carryOut(FrontEnd& frontEnd, const Effects& effects);

// The port's choice, beside the exchange's operations: TAfComPort's.
class PortChoice {
public:
    virtual ~PortChoice() = default;
    // Port n from now on: an open port is closed and port n opened.
    virtual void SelectPort(int n) = 0;
    virtual bool isOpen() const = 0;
};

class FormActions {
public:
    FormActions(PortOperations& port, PortChoice& choice, PrinterLink& link, FrontEnd& frontEnd)
        : port_(port), choice_(choice), link_(link), frontEnd_(frontEnd) {}

    // Port n's radio button was clicked or became selected: port n chosen
    // and opened, unless it is the one already selected (its button stays
    // selected after a failed open too, and a click on it does nothing).
    // Input given while the open froze the window is dropped.
    void portClicked(int n);

    // Port n chosen and opened, whatever was selected before.
    void choosePort(int n);

    // The radio button that is selected, 0 for none.
    int selectedPort() const { return selected_; }

    // Button1Click to Button3Click: the button's commands, each judged on
    // its own result (runCommands).
    void runButton(Button button);

    // One command: what came of it shown, `result` written only with the
    // reply's code or "#21"; an error of the port is thrown once what came
    // before it is shown.
    void SendCommand(const std::string& command, std::string& result);

    // One reply read and answered.
    ReplyRead ReadReply();

    // Whether the poll has anything to look at: only an open port is read.
    // A front end whose tick is a timer keeps it stopped otherwise.
    bool pollWanted() const { return choice_.isOpen(); }

    // Timer1Timer: nothing while the port is closed or no byte waits; else
    // the reply is read and answered and what is to be shown at once is
    // shown. Returns what is to be shown once the tick has returned
    // (pollEffects' afterTick), for the front end to carry out from an event
    // of its own.
    Effects poll();

    // Runs an operator's action; an error of the port ends it with the
    // port's error box, and never reaches the event loop.
    void guarded(const std::function<void()>& action);

private:
    PortOperations& port_;
    PortChoice& choice_;
    PrinterLink& link_;
    FrontEnd& frontEnd_;
    int selected_ = 0;
};

}  // namespace comdireta::form
