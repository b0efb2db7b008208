// The port buttons' tooltips: each names the device its port opens and
// where that came from (form::portTip). The port reads the map again at
// each open, so the tips do too, each time one is shown: a device named in
// the file since the start is the one a click opens.
#pragma once

#include <windows.h>

#include <string>

namespace comdireta::win32 {

class PortTips {
public:
    // A tooltip control for the four port buttons (port 1 first).
    void create(HWND owner, const HWND (&buttons)[4]);

    // WM_NOTIFY of the window: true when it was the tips' and is answered.
    bool notified(const NMHDR& header);

    // The monitor's dpi changed: tips as wide as before on it.
    void scale(unsigned dpi);

private:
    HWND tips_ = nullptr;
    HWND buttons_[4] = {};
    std::wstring text_;  // the tip shown last; the control reads it after the answer
};

}  // namespace comdireta::win32
