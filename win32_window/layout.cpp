#include "layout.h"

#include "control_ids.h"
#include "form_texts.h"

namespace comdireta::win32 {

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// The radio buttons' places are given inside the group box, at 88,8; they
// are children of the window itself, so that their clicks reach it.
constexpr Place inGroupBox(int left, int top, int width, int height) {
    return {88 + left, 8 + top, width, height};
}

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

const std::vector<ControlSpec>& controls() {
    using namespace form::texts;
    constexpr DWORD button = kChild | WS_TABSTOP | BS_PUSHBUTTON;
    // Memos wrap their lines and have no scroll bars.
    constexpr DWORD memo = kChild | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
    constexpr DWORD radio = kChild | BS_AUTORADIOBUTTON;
    static const std::vector<ControlSpec> kControls = {
        {kButton1, L"BUTTON", kLeituraX, {256, 8, 81, 33}, button | WS_GROUP, 0},
        {kMemo1, L"EDIT", "", {8, 248, 369, 65}, memo, WS_EX_CLIENTEDGE},
        {kButton2, L"BUTTON", kCupomFiscal, {256, 48, 81, 33}, button, 0},
        {kMemo2, L"EDIT", "", {8, 144, 369, 73}, memo, WS_EX_CLIENTEDGE},
        {kGroupBox1, L"BUTTON", kPortGroup, {88, 8, 129, 113}, kChild | BS_GROUPBOX, 0},
        // One group: the arrow keys move between them, Tab enters at the
        // selected one.
        {kRadioButton1, L"BUTTON", kPortNames[0], inGroupBox(16, 16, 105, 17),
         radio | WS_GROUP | WS_TABSTOP, 0},
        {kRadioButton2, L"BUTTON", kPortNames[1], inGroupBox(16, 40, 89, 17), radio, 0},
        {kRadioButton3, L"BUTTON", kPortNames[2], inGroupBox(16, 64, 89, 17), radio, 0},
        {kRadioButton4, L"BUTTON", kPortNames[3], inGroupBox(16, 88, 89, 17), radio, 0},
        {kButton3, L"BUTTON", kStatus, {256, 88, 81, 33}, button | WS_GROUP, 0},
        {kLabel1, L"STATIC", kCommandLabel, {8, 128, 82, 13}, kChild | SS_LEFT | WS_GROUP, 0},
        {kLabel3, L"STATIC", kReplyLabel, {8, 232, 57, 13}, kChild | SS_LEFT, 0},
    };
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
