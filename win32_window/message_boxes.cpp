/*
 * Shows a UTF-8 message in a system box captioned with a title worked out once, from the program
 * file's path.
 */
#include "message_boxes.h"

#include "display_text.h"
#include "win32_text.h"

namespace comdireta::win32 {

const std::wstring& applicationTitle() {
    static const std::wstring title = [] {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            // A path that does not fit comes back cut, with a length equal to the buffer's size:
            // 260 of 260 means another round with 520.
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        return wideText(form::applicationTitle(utf8Text(path)));
    }();
    return title;
}

void showBox(HWND owner, const std::string& text, BoxIcon icon) {
    const UINT type = MB_OK | (icon == BoxIcon::Stop ? MB_ICONSTOP : 0);
    MessageBoxW(owner, wideText(text).c_str(), applicationTitle().c_str(), type);
}

}  // namespace comdireta::win32
