// comdireta-wine-floor.exe: a window of comdireta.exe's size with one button
// and a message loop, and nothing else: what an idle window costs under
// Wine itself, beside which comdireta-wine-bench shows comdireta.exe's cost.
#include <windows.h>

namespace {

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"Floor";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowW(L"Floor", L"comdireta floor", WS_OVERLAPPEDWINDOW, 233, 127, 405,
                                416, nullptr, nullptr, instance, nullptr);
    CreateWindowW(L"BUTTON", L"Leitura X", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 256, 8, 81, 33,
                  window, nullptr, instance, nullptr);
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
