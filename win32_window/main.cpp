// comdireta.exe: talks directly to a fiscal printer on a serial port; the
// window on Windows.

#include <windows.h>
// after windows.h, which it builds on
#include <commctrl.h>

#include "command_line.h"
#include "form1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    if (const auto status = comdireta::win32::handleCommandLine()) {
        return *status;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    comdireta::win32::TForm1 Form1(instance);
    Form1.show(show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, the arrow keys among the port buttons, Space on a button.
        if (!IsDialogMessageW(Form1.handle(), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
