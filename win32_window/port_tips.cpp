/*
 * Gives the four port buttons tooltips whose text is made only when a tip is about to show. The
 * buttons are registered with one tooltip control, which then asks its owner for the text by a
 * notification; the answer comes from a fresh reading of the port map.
 */
#include "port_tips.h"

#include <commctrl.h>

#include "form_logic.h"
#include "layout.h"
#include "port_map.h"
#include "win32_text.h"

namespace comdireta::win32 {

namespace {

// A long device path breaks into lines this wide (pixels at 96 dpi).
constexpr int kTipWidth = 480;

}  // namespace

void PortTips::create(HWND owner, const HWND (&buttons)[4]) {
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner,
                            nullptr, nullptr, nullptr);
    if (tips_ == nullptr) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = buttons[i];
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_SUBCLASS lets the control follow the mouse over the buttons itself; TTF_IDISHWND
        // makes uId a window handle, which is what notified compares.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = owner;
        tool.uId = reinterpret_cast<UINT_PTR>(buttons[i]);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    scale(windowDpi(owner));
}

void PortTips::scale(unsigned dpi) {
    if (tips_ != nullptr) {
        SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, scaled(kTipWidth, dpi));
    }
}

bool PortTips::notified(const NMHDR& header) {
    if (tips_ == nullptr || header.hwndFrom != tips_ || header.code != TTN_GETDISPINFOW) {
        return false;
    }
    auto& info = reinterpret_cast<NMTTDISPINFOW&>(const_cast<NMHDR&>(header));
    for (int i = 0; i < 4; ++i) {
        // Entry 0 is port 1, hence i + 1 below.
        if (reinterpret_cast<HWND>(info.hdr.idFrom) == buttons_[i]) {
            text_ = wideText(form::portTip(loadPortMap(), i + 1));
            info.lpszText = text_.data();
        }
    }
    return true;
}

}  // namespace comdireta::win32
