// The main window on Windows: the port choice, the three command buttons,
// the two memos and the reply poll, drawn with the Win32 API from the same
// layout and over the same decisions as the Qt window (form_layout.h,
// form_actions.h): this code only draws and carries effects out.
//
// Everything runs on the window's thread. Handlers never run in parallel but
// they nest: every box runs a message loop of its own, in which the poll's
// posted messages go on. While a command waits for the printer the thread is
// blocked (with a bound) and the window takes no input; what was given
// meanwhile is dropped when the wait ends (InputGate).
//
// The poll has no timer: the port's input signal wakes the window with a
// posted message (PortWatch), so an idle window costs nothing.
#pragma once

#include <windows.h>

#include <deque>
#include <string>

#include "af_com_port.h"
#include "com_port_choice.h"
#include "exchange.h"
#include "form_actions.h"
#include "form_logic.h"
#include "input_gate.h"
#include "port_map.h"
#include "port_tips.h"
#include "port_watch.h"

namespace comdireta::win32 {

class TForm1 : private form::FrontEnd {
public:
    // Creates the window from its layout, hidden, and shows the start-up
    // notice (FormCreate) before returning; show() shows the window.
    explicit TForm1(HINSTANCE instance);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void show(int how);
    HWND handle() const { return hwnd_; }

    // The exchange, under the names the window's code has always used.
    // SendCommand shows what came of the command and writes `result` only
    // with the reply's code or "#21"; an error of the port is thrown once
    // what came before it is shown.
    void SendCommand(const std::string& command, std::string& result);
    std::string ReadReply();

    // The handlers, by the layout's names.
    void FormCreate();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Timer1Timer();

private:
    // Posted by the port's watch (or by the window itself, for bytes already
    // waiting): the poll's tick.
    static constexpr UINT kPortInput = WM_APP + 1;
    // A tick's effects that wait until it has returned.
    static constexpr UINT kAfterTick = WM_APP + 2;
    // Only for a driver with no wait that sleeps (armInputSignal's None).
    static constexpr UINT_PTR kSlowTickTimer = 1;
    static constexpr UINT kSlowTickMs = 50;

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void commanded(int id);

    void buildLayout();
    // Places every control for the window's dpi, with a font of that size.
    void placeControls();
    // Shows what the window's logic decided, in order.
    void carryOut(const form::Effects& effects);
    void appendLine(form::Memo memo, const std::string& text) override;
    void showBox(const form::Effect& box) override;
    void waitEnded() override;
    // Arms the port's input signal and watches it, before the thread goes
    // back to a message loop.
    void watchPort();
    void postTick();

    HINSTANCE instance_;
    HWND hwnd_ = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND Button3 = nullptr;
    HWND Memo1 = nullptr;
    HWND Memo2 = nullptr;
    HWND RadioButtons[4] = {};
    HFONT font_ = nullptr;
    HFONT memoFont_ = nullptr;
    unsigned dpi_ = USER_DEFAULT_SCREEN_DPI;

    TAfComPort AfComPort1;
    PrinterLink link_;
    form::ComPortChoice choice_;
    form::FormActions actions_;
    InputGate gate_;
    PortWatch watch_;
    PortTips tips_;
    bool tickPosted_ = false;
    bool slowTicks_ = false;
    // What each tick shows once it has returned, oldest first.
    std::deque<form::Effects> afterTicks_;
};

}  // namespace comdireta::win32
