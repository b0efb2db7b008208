// The window's modal boxes (MessageBoxW): one OK button, captioned with the
// application's title. Each runs a message loop of its own, in which the
// reply poll's posted messages go on.
#pragma once

#include <windows.h>

#include <string>

namespace comdireta::win32 {

enum class BoxIcon {
    None,  // a plain message
    Stop,  // an error that ended an operator's action
};

// `text` is UTF-8.
void showBox(HWND owner, const std::string& text, BoxIcon icon);

// The program file's name without folder and extension, every letter after
// the first in lower case (form::applicationTitle).
const std::wstring& applicationTitle();

}  // namespace comdireta::win32
