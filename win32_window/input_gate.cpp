#include "input_gate.h"

#include <windows.h>

namespace comdireta::win32 {

namespace {

struct Range {
    UINT first;
    UINT last;
};

// Clicks and keys, on the controls and on the window's frame.
constexpr Range kInput[] = {
    {WM_KEYFIRST, WM_KEYLAST},
    {WM_MOUSEFIRST, WM_MOUSELAST},
    {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
};

}  // namespace

void InputGate::waitEnded() {
    // Under Wine this is also where the display's queued events become
    // messages, so they are judged here too.
    for (const Range& range : kInput) {
        MSG message;
        while (PeekMessageW(&message, nullptr, range.first, range.last, PM_REMOVE)) {
        }
    }
}

}  // namespace comdireta::win32
