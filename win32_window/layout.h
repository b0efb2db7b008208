// The window's fixed layout: every control's place and size in pixels at
// 96 pixels per inch, in tab order, and how it is scaled to the monitor's.
#pragma once

#include <windows.h>

#include <vector>

#include "form_layout.h"

namespace comdireta::win32 {

using form::Place;

// The window's outer place on the screen, frame and title bar included.
inline constexpr Place kFormPlace = form::kWindowPlace;

// A control of the layout (form_layout.h) as a Win32 window.
struct ControlSpec {
    int id;  // control_ids.h
    const form::ControlSpec* control;
    const wchar_t* windowClass;
    const char* caption;  // UTF-8
    Place place;          // in the window's client area
    DWORD style;
    DWORD exStyle;
};

// Every control, in tab order (the order they are created in).
const std::vector<ControlSpec>& controls();

// Pixels at 96 dpi on a monitor of `dpi`.
int scaled(int pixels, unsigned dpi);
Place scaled(const Place& place, unsigned dpi);

// The window's font, 8 points high at `dpi`.
HFONT createFormFont(unsigned dpi);

// The memos' font: the window's, when it draws the pictures that stand for
// control bytes (STX as "\u2402"); else the first of a few common fonts of
// the same size that does, so that no byte of a frame shows as a blank box.
HFONT createMemoFont(unsigned dpi);

// The window's current dots per inch: its monitor's where the system tells
// each window its own (Windows 10 and later), else the system's.
unsigned windowDpi(HWND window);

}  // namespace comdireta::win32
