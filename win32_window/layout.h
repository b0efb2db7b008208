// The window's fixed layout: every control's place and size in pixels at
// 96 pixels per inch, in tab order, and how it is scaled to the monitor's.
#pragma once

#include <windows.h>

#include <vector>

namespace comdireta::win32 {

struct Place {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The window's outer place on the screen, frame and title bar included.
inline constexpr Place kFormPlace{233, 127, 405, 416};

struct ControlSpec {
    int id;
    const wchar_t* windowClass;
    const char* caption;  // UTF-8, from form_texts.h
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
