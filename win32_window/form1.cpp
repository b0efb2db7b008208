/*
 * Builds the native window from the table controls() gives, turns its messages into handler calls
 * and shows what comes of them. Messages enter at windowProc, which finds the object behind the
 * window and passes them to handle; clicks go on through commanded to actions_, ticks to
 * Timer1Timer. Effects come back through carryOut, which reaches appendLine and showBox by way of
 * the FrontEnd interface. After a click, a tick or a delayed batch, handle calls watchPort before
 * the thread returns to its message loop. The port's hooks capture this object, so they are set
 * after the window exists and cleared before it is destroyed.
 */
#include "form1.h"

#include <commctrl.h>

#include "control_ids.h"
#include "form_texts.h"
#include "layout.h"
#include "message_boxes.h"
#include "win32_text.h"

namespace comdireta::win32 {

namespace {

// The memos let Tab move on, as the Qt window's do, and keep Return for a
// new line.
LRESULT CALLBACK memoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                          DWORD_PTR) {
    // Windows asks this way which keys a control wants. lParam is null when no particular key is
    // meant, and the edit control's own answer then stands. For Tab all three bits must go, since
    // any of them would keep the key in the memo.
    if (message == WM_GETDLGCODE) {
        LRESULT code = DefSubclassProc(memo, message, wParam, lParam);
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_TAB) {
            code &= ~(DLGC_WANTTAB | DLGC_WANTALLKEYS | DLGC_WANTMESSAGE);
        }
        return code;
    }
    return DefSubclassProc(memo, message, wParam, lParam);
}

}  // namespace

// Members are built in the order of their declaration: the port comes before the link, the choice
// and the actions that are given it. Keep that order in the class.
TForm1::TForm1(HINSTANCE instance)
    : instance_(instance),
      link_(AfComPort1),
      choice_(AfComPort1),
      actions_(AfComPort1, choice_, link_, *this),
      watch_(kPortInput) {
    buildLayout();
    // Opening a port blocks the thread too (up to seconds on a bad device).
    AfComPort1.setBusyHook([this](bool busy) {
        // The cursor is set directly because a blocked thread handles no messages that would
        // change it.
        if (busy) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        } else {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        }
    });
    AfComPort1.setOpenStateHook([this] {
        // Only closing is acted on here: both ways of being woken for input, the watch and the
        // slow timer, end with the port.
        if (!AfComPort1.isOpen()) {
            watch_.stop();
            KillTimer(hwnd_, kSlowTickTimer);
            slowTicks_ = false;
        }
    });
    // Bytes put back wait in the port, where no signal tells of them.
    AfComPort1.setPutBackHook([this] { postTick(); });
    // The notice comes first, then what the ports file gave rise to. Boxes run a message loop, so
    // controls and hooks have to be ready by now.
    FormCreate();
    carryOut(form::portMapEffects(loadPortMap()));
}

// The watch stops and the hooks are emptied before the port closes, so that closing it does not
// call back into a window being taken down.
TForm1::~TForm1() {
    watch_.stop();
    AfComPort1.setOpenStateHook({});
    AfComPort1.setBusyHook({});
    AfComPort1.setPutBackHook({});
    AfComPort1.ClosePort();
    // Null when the operator has already closed the window, since WM_DESTROY clears it.
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
    }
    // Controls only borrow their fonts, so these are deleted after the window and its children are
    // gone.
    for (HFONT font : {font_, memoFont_}) {
        if (font != nullptr) {
            DeleteObject(font);
        }
    }
}

void TForm1::buildLayout() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TForm1::windowProc;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kFormClass;
    RegisterClassExW(&windowClass);

    // The last argument travels to WM_NCCREATE, where windowProc ties the object to the window.
    hwnd_ =
        CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, wideText(form::texts::kCaption).c_str(),
                        WS_OVERLAPPEDWINDOW, kFormPlace.left, kFormPlace.top, kFormPlace.width,
                        kFormPlace.height, nullptr, nullptr, instance_, this);
    // The dpi is known only once the window exists, so it is created at the unscaled size and
    // resized below.
    dpi_ = windowDpi(hwnd_);
    for (const ControlSpec& c : controls()) {
        // Controls start with no size; placeControls gives them their place and font. For a child
        // window the menu argument carries its id.
        HWND control = CreateWindowExW(
            c.exStyle, c.windowClass, wideText(c.caption).c_str(), c.style, 0, 0, 0, 0, hwnd_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_, nullptr);
        if (c.control->kind == form::ControlKind::Memo) {
            SetWindowSubclass(control, memoProc, 0, 0);
            // The memos only grow: no limit of the control's own cuts them.
            SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
        }
    }
    Button1 = GetDlgItem(hwnd_, kButton1);
    Button2 = GetDlgItem(hwnd_, kButton2);
    Button3 = GetDlgItem(hwnd_, kButton3);
    Memo1 = GetDlgItem(hwnd_, kMemo1);
    Memo2 = GetDlgItem(hwnd_, kMemo2);
    // Relies on the four ids being consecutive: kRadioButton1 is 106, so i = 3 finds 109,
    // kRadioButton4.
    for (int i = 0; i < 4; ++i) {
        RadioButtons[i] = GetDlgItem(hwnd_, kRadioButton1 + i);
    }
    // The layout's size is the outer one, at 96 dpi.
    SetWindowPos(hwnd_, nullptr, scaled(kFormPlace.left, dpi_), scaled(kFormPlace.top, dpi_),
                 scaled(kFormPlace.width, dpi_), scaled(kFormPlace.height, dpi_),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    placeControls();
    tips_.create(hwnd_, RadioButtons);
}

// Runs at creation and again on each change of dpi. The new fonts are handed to the controls
// before the old ones are deleted, as a control must not be left with a deleted font.
void TForm1::placeControls() {
    HFONT font = createFormFont(dpi_);
    HFONT memoFont = createMemoFont(dpi_);
    for (const ControlSpec& c : controls()) {
        HWND control = GetDlgItem(hwnd_, c.id);
        const bool memo = c.control->kind == form::ControlKind::Memo;
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(memo ? memoFont : font), FALSE);
        Place place = scaled(c.place, dpi_);
        if (c.control->kind == form::ControlKind::Label) {
            // Labels fit their caption, whatever width this system's font
            // gives it.
            HDC dc = GetDC(control);
            // A fresh device context does not have the control's font selected, so it is selected
            // for measuring and the former one put back before release.
            HGDIOBJ old = SelectObject(dc, font);
            const std::wstring caption = wideText(c.caption);
            SIZE size{};
            GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(control, dc);
            // A label only grows: a place 60 wide with a caption of 72 becomes 72, while a caption
            // of 50 leaves it at 60.
            place.width = std::max<int>(place.width, size.cx);
            place.height = std::max<int>(place.height, size.cy);
        }
        SetWindowPos(control, nullptr, place.left, place.top, place.width, place.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (HFONT old : {font_, memoFont_}) {
        if (old != nullptr) {
            DeleteObject(old);
        }
    }
    font_ = font;
    memoFont_ = memoFont;
    tips_.scale(dpi_);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void TForm1::show(int how) {
    ShowWindow(hwnd_, how);
    UpdateWindow(hwnd_);
}

LRESULT CALLBACK TForm1::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Sets hwnd_ before CreateWindowExW has returned, so messages sent during creation already
    // find it. Those that come before this one have no object yet and get the default handling.
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->hwnd_ = hwnd;
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (form == nullptr) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return form->handle(message, wParam, lParam);
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // Memos send WM_COMMAND too, for changes of text or focus; only clicks count.
            if (HIWORD(wParam) == BN_CLICKED) {
                commanded(LOWORD(wParam));
                watchPort();
            }
            return 0;
        case kPortInput:
            // This tick has left the queue, so the flag goes down before the tick runs, not after.
            tickPosted_ = false;
            Timer1Timer();
            watchPort();
            return 0;
        case WM_TIMER:
            if (wParam == kSlowTickTimer) {
                Timer1Timer();
                watchPort();
            }
            return 0;
        case kAfterTick:
            // The batch is taken off the queue before it is shown. A box in it runs its own loop,
            // where another kAfterTick may arrive; that one must find the next batch, not this one
            // again.
            if (!afterTicks_.empty()) {
                const form::Effects effects = std::move(afterTicks_.front());
                afterTicks_.pop_front();
                carryOut(effects);
                watchPort();
            }
            return 0;
        case WM_NOTIFY:
            if (tips_.notified(*reinterpret_cast<NMHDR*>(lParam))) {
                return 0;
            }
            break;
        // The system suggests a rectangle for the new dpi, used as it is; dpi_ must be updated
        // before placeControls reads it.
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wParam);
            const RECT* suggested = reinterpret_cast<RECT*>(lParam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            placeControls();
            return 0;
        }
        // Clearing hwnd_ keeps the destructor from destroying the window a second time.
        case WM_DESTROY:
            hwnd_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TForm1::commanded(int id) {
    switch (id) {
        case kButton1:
            Button1Click();
            break;
        case kButton2:
            Button2Click();
            break;
        case kButton3:
            Button3Click();
            break;
        case kRadioButton1:
        case kRadioButton2:
        case kRadioButton3:
        case kRadioButton4: {
            // Indexed by distance from the first id: 108 - 106 = 2 gives RadioButton3Click. The
            // table's order must match the ids.
            void (TForm1::*const handlers[])() = {
                &TForm1::RadioButton1Click, &TForm1::RadioButton2Click, &TForm1::RadioButton3Click,
                &TForm1::RadioButton4Click};
            (this->*handlers[id - kRadioButton1])();
            break;
        }
        default:
            break;
    }
}

void TForm1::FormCreate() {
    carryOut({form::startupNotice()});
}

// Ports are counted from 1 here, unlike the array of radio buttons, which starts at 0.
void TForm1::RadioButton1Click() {
    actions_.portClicked(1);
}
void TForm1::RadioButton2Click() {
    actions_.portClicked(2);
}
void TForm1::RadioButton3Click() {
    actions_.portClicked(3);
}
void TForm1::RadioButton4Click() {
    actions_.portClicked(4);
}

void TForm1::Button1Click() {
    actions_.runButton(form::Button::LeituraX);
}

void TForm1::Button2Click() {
    actions_.runButton(form::Button::CupomFiscal);
}

void TForm1::Button3Click() {
    actions_.runButton(form::Button::Status);
}

void TForm1::SendCommand(const std::string& command, std::string& result) {
    actions_.SendCommand(command, result);
}

std::string TForm1::ReadReply() {
    return actions_.ReadReply().text();
}

// Input queued during the wait is removed here, before a message loop can turn it into further
// commands.
void TForm1::waitEnded() {
    gate_.waitEnded();
}

void TForm1::appendLine(form::Memo memo, const std::string& text) {
    // As a memo's lines are added: at the end, whatever the operator has
    // selected or typed meanwhile.
    HWND control = memo == form::Memo::Memo1 ? Memo1 : Memo2;
    const int length = GetWindowTextLengthW(control);
    // The break goes before a new line, not after it, so no blank line trails: "A" then "B" gives
    // "A\r\nB".
    const std::wstring line = (length > 0 ? L"\r\n" : L"") + wideText(text);
    // An empty selection at the end makes the replacement an insertion there; FALSE keeps it out
    // of the undo buffer.
    SendMessageW(control, EM_SETSEL, length, length);
    SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void TForm1::showBox(const form::Effect& box) {
    // A reply that comes while the box is open is read in its loop.
    watchPort();
    // The namespace is spelled out because the plain name would find this member function instead.
    win32::showBox(hwnd_, box.shown(),
                   box.kind == form::Effect::Kind::Error ? BoxIcon::Stop : BoxIcon::None);
}

void TForm1::carryOut(const form::Effects& effects) {
    form::carryOut(*this, effects);
}

}  // namespace comdireta::win32
