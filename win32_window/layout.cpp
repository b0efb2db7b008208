#include "layout.h"

#include "control_ids.h"

namespace comdireta::win32 {

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// A control's number is its place in the layout, from kButton1 on.
static_assert(kMemo2 == kButton1 + static_cast<int>(form::Control::CommandMemo));
static_assert(kRadioButton1 == kButton1 + static_cast<int>(form::Control::Port1));
static_assert(kButton3 == kButton1 + static_cast<int>(form::Control::Status));
static_assert(kLabel3 == kButton1 + static_cast<int>(form::Control::ReplyLabel));

HFONT createFont(unsigned dpi, const wchar_t* face) {
    return CreateFontW(-MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

// The pictures of STX and ETX, the bytes every frame has.
bool drawsControlPictures(HFONT font) {
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    WORD glyphs[2] = {};
    const bool drawn =
        GetGlyphIndicesW(screen, L"\u2402\u2403", 2, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 2 &&
        glyphs[0] != 0xFFFF && glyphs[1] != 0xFFFF;
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return drawn;
}

}  // namespace

namespace {

// Each control starts a group of its own (WS_GROUP) where the arrow keys'
// round changes: the port buttons are one group, the labels another.
bool startsGroup(const form::ControlSpec* before, const form::ControlSpec& c) {
    using form::ControlKind;
    if (before == nullptr) {
        return true;
    }
    const auto radio = [](const form::ControlSpec& s) {
        return s.kind == ControlKind::RadioButton;
    };
    const auto label = [](const form::ControlSpec& s) { return s.kind == ControlKind::Label; };
    return radio(*before) != radio(c) || label(*before) != label(c);
}

ControlSpec win32Control(const form::ControlSpec& c, bool group) {
    using form::ControlKind;
    const DWORD groupStyle = group ? WS_GROUP : 0;
    // The radio buttons are children of the window itself, at their place in
    // the group box, so that their clicks reach it.
    ControlSpec w{kButton1 + static_cast<int>(c.control),
                  &c,
                  L"BUTTON",
                  c.caption,
                  form::clientPlace(c),
                  kChild | groupStyle,
                  0};
    switch (c.kind) {
        case ControlKind::PushButton:
            w.style |= WS_TABSTOP | BS_PUSHBUTTON;
            break;
        case ControlKind::Memo:
            // Memos wrap their lines and have no scroll bars.
            w.windowClass = L"EDIT";
            w.style |= WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
            w.exStyle = WS_EX_CLIENTEDGE;
            break;
        case ControlKind::GroupBox:
            w.style |= BS_GROUPBOX;
            break;
        case ControlKind::RadioButton:
            // One group: the arrow keys move between them, Tab enters at the
            // selected one.
            w.style |= BS_AUTORADIOBUTTON | (group ? WS_TABSTOP : 0);
            break;
        case ControlKind::Label:
            w.windowClass = L"STATIC";
            w.style |= SS_LEFT;
            break;
    }
    return w;
}

std::vector<ControlSpec> makeControls() {
    std::vector<ControlSpec> made;
    const form::ControlSpec* before = nullptr;
    for (const form::ControlSpec& c : form::kControls) {
        made.push_back(win32Control(c, startsGroup(before, c)));
        before = &c;
    }
    return made;
}

}  // namespace

const std::vector<ControlSpec>& controls() {
    static const std::vector<ControlSpec> kControls = makeControls();
    return kControls;
}

int scaled(int pixels, unsigned dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

Place scaled(const Place& place, unsigned dpi) {
    return {scaled(place.left, dpi), scaled(place.top, dpi), scaled(place.width, dpi),
            scaled(place.height, dpi)};
}

HFONT createFormFont(unsigned dpi) {
    // "MS Shell Dlg" is the system's own name for its dialog font: MS Sans
    // Serif's TrueType successor, which still reads at any scale (the
    // bitmap original does not).
    return createFont(dpi, L"MS Shell Dlg");
}

HFONT createMemoFont(unsigned dpi) {
    // Segoe UI Symbol on Windows, GNU FreeSans under Wine on Linux.
    const wchar_t* const faces[] = {L"MS Shell Dlg", L"Segoe UI Symbol", L"FreeSans"};
    for (const wchar_t* face : faces) {
        HFONT font = createFont(dpi, face);
        if (drawsControlPictures(font)) {
            return font;
        }
        DeleteObject(font);
    }
    return createFormFont(dpi);
}

unsigned windowDpi(HWND window) {
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow =
        reinterpret_cast<GetDpiForWindowCall>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace comdireta::win32
