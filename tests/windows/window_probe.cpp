// Reads comdireta.exe's window from inside Wine, for the tests that drive it
// from Linux (tests/wine_window_test.cpp): what a person would read off the
// screen, as text on standard output (UTF-8).
//
//   win_window_probe memo N [COUNT]  Memo N's lines, one a line; with COUNT,
//                                    once it has that many (status 1 if it
//                                    had not within 20 s)
//   win_window_probe focus           the number of the control that has the
//                                    keyboard focus (control_ids.h), 0 for none
//   win_window_probe boxes [COUNT]   the open message boxes, one a line:
//                                    CAPTION|stop or none|TEXT (its line
//                                    breaks as \n); with COUNT, once that
//                                    many are open
//
// Waiting is done here, on the window's own state, so that each look costs
// one start of a Wine program.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control_ids.h"
#include "support/poll_until.h"
#include "win32_text.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;
constexpr auto kLookAgain = 20ms;

// Asked of the window itself: GetWindowText gives only the caption of
// another program's window, and an edit control has none.
std::wstring textOf(HWND window) {
    const auto size = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(size) + 1, L'\0');
    const auto length = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::wstring classOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::vector<std::string> memoLines(int n) {
    HWND form = FindWindowW(win32::kFormClass, nullptr);
    HWND memo =
        form == nullptr ? nullptr : GetDlgItem(form, n == 1 ? win32::kMemo1 : win32::kMemo2);
    std::vector<std::string> lines;
    if (memo == nullptr) {
        return lines;
    }
    const std::string text = utf8Text(textOf(memo));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

struct Box {
    std::string caption;
    bool stopIcon = false;
    std::string text;
};

BOOL CALLBACK boxPart(HWND child, LPARAM into) {
    auto& box = *reinterpret_cast<Box*>(into);
    if (classOf(child) != L"Static" || !IsWindowVisible(child)) {
        return TRUE;
    }
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
        // The window's boxes have no other icon; a box without one keeps
        // the control, empty.
        box.stopIcon = box.stopIcon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
    } else {
        box.text += utf8Text(textOf(child));
    }
    return TRUE;
}

BOOL CALLBACK collectBox(HWND window, LPARAM into) {
    if (classOf(window) == L"#32770" && IsWindowVisible(window)) {
        Box box;
        box.caption = utf8Text(textOf(window));
        EnumChildWindows(window, boxPart, reinterpret_cast<LPARAM>(&box));
        reinterpret_cast<std::vector<Box>*>(into)->push_back(box);
    }
    return TRUE;
}

std::vector<Box> openBoxes() {
    std::vector<Box> boxes;
    EnumWindows(collectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

std::string oneLine(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
        text.replace(at, 1, "\\n");
    }
    return text;
}

int run(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "memo" && argc >= 3) {
        const int n = std::atoi(argv[2]);
        const std::size_t wanted = argc >= 4 ? static_cast<std::size_t>(std::atoi(argv[3])) : 0;
        std::vector<std::string> lines;
        const bool found = test::pollUntil(
            [&] {
                lines = memoLines(n);
                return lines.size() >= wanted;
            },
            kDeadline, kLookAgain);
        for (const std::string& line : lines) {
            std::printf("%s\n", line.c_str());
        }
        return found ? 0 : 1;
    }
    if (what == "focus") {
        HWND form = FindWindowW(win32::kFormClass, nullptr);
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        const DWORD id = form == nullptr ? 0 : GetWindowThreadProcessId(form, nullptr);
        const bool known = id != 0 && GetGUIThreadInfo(id, &thread) && thread.hwndFocus != nullptr;
        std::printf("%d\n", known ? GetDlgCtrlID(thread.hwndFocus) : 0);
        return 0;
    }
    if (what == "boxes") {
        const std::size_t wanted = argc >= 3 ? static_cast<std::size_t>(std::atoi(argv[2])) : 0;
        std::vector<Box> boxes;
        const bool found = test::pollUntil(
            [&] {
                boxes = openBoxes();
                return boxes.size() >= wanted;
            },
            kDeadline, kLookAgain);
        for (const Box& box : boxes) {
            std::printf("%s|%s|%s\n", box.caption.c_str(), box.stopIcon ? "stop" : "none",
                        oneLine(box.text).c_str());
        }
        return found ? 0 : 1;
    }
    std::fprintf(stderr, "usage: win_window_probe memo N [COUNT] | focus | boxes [COUNT]\n");
    return 64;
}

}  // namespace
}  // namespace comdireta

int main(int argc, char** argv) {
    // Lines end as on Linux, which reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    const int status = comdireta::run(argc, argv);
    std::fflush(stdout);
    return status;
}
