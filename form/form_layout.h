// The window's fixed layout, toolkit-neutral: every control's kind, caption,
// place, size and tab order, as the window has always had them. Each front
// end builds its window from this, and the tests that drive a window find
// its controls here.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "form_texts.h"

namespace comdireta::form {

// Pixels at 96 pixels per inch.
struct Place {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Place&) const = default;
};

// The window's outer place on the screen, frame and title bar included.
inline constexpr Place kWindowPlace{233, 127, 405, 416};

// The controls, by what they are.
enum class Control {
    LeituraX,
    ReplyMemo,
    CupomFiscal,
    CommandMemo,
    PortGroup,
    Port1,
    Port2,
    Port3,
    Port4,
    Status,
    CommandLabel,
    ReplyLabel,
};

enum class ControlKind { PushButton, Memo, GroupBox, RadioButton, Label };

struct ControlSpec {
    Control control;
    // The layout's name for it, kind plus number: what the window's code and
    // a program that reads the window from outside call it.
    const char* name;
    ControlKind kind;
    const char* caption;  // UTF-8; empty for a memo, which starts empty
    // In the window's client area; a control inside a group box: in the box.
    Place place;
    // The group box it lies in; none for a child of the window itself.
    std::optional<Control> parent;
    // Its place in Tab's round among its siblings; none for a label, which
    // takes no focus.
    std::optional<int> tabOrder;
};

// Every control, in the order they are made: the window's tab order, each
// group box followed by what lies in it, the labels last.
// clang-format off
inline constexpr std::array<ControlSpec, 12> kControls = {{
    {Control::LeituraX,     "Button1",      ControlKind::PushButton,  texts::kLeituraX,     {256, 8, 81, 33},  {},                 0},
    {Control::ReplyMemo,    "Memo1",        ControlKind::Memo,        "",                   {8, 248, 369, 65}, {},                 1},
    {Control::CupomFiscal,  "Button2",      ControlKind::PushButton,  texts::kCupomFiscal,  {256, 48, 81, 33}, {},                 2},
    {Control::CommandMemo,  "Memo2",        ControlKind::Memo,        "",                   {8, 144, 369, 73}, {},                 3},
    {Control::PortGroup,    "GroupBox1",    ControlKind::GroupBox,    texts::kPortGroup,    {88, 8, 129, 113}, {},                 4},
    {Control::Port1,        "RadioButton1", ControlKind::RadioButton, texts::kPortNames[0], {16, 16, 105, 17}, Control::PortGroup, 0},
    {Control::Port2,        "RadioButton2", ControlKind::RadioButton, texts::kPortNames[1], {16, 40, 89, 17},  Control::PortGroup, 1},
    {Control::Port3,        "RadioButton3", ControlKind::RadioButton, texts::kPortNames[2], {16, 64, 89, 17},  Control::PortGroup, 2},
    {Control::Port4,        "RadioButton4", ControlKind::RadioButton, texts::kPortNames[3], {16, 88, 89, 17},  Control::PortGroup, 3},
    {Control::Status,       "Button3",      ControlKind::PushButton,  texts::kStatus,       {256, 88, 81, 33}, {},                 5},
    {Control::CommandLabel, "Label1",       ControlKind::Label,       texts::kCommandLabel, {8, 128, 82, 13},  {},                 {}},
    {Control::ReplyLabel,   "Label3",       ControlKind::Label,       texts::kReplyLabel,   {8, 232, 57, 13},  {},                 {}},
}};
// clang-format on

// One control's entry.
const ControlSpec& spec(Control control);

// Where a control lies in the window's client area, a group box's place
// added for what lies in it.
Place clientPlace(const ControlSpec& spec);

// The centre of a control in the client area: where a click on it lands.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
Point centre(Control control);

// The controls that Tab visits, in order: the window's children by their tab
// order, a group box's own children in its place.
std::vector<Control> tabRound();

// Port n's radio button (1 to 4), and the port of a radio button (0 for
// another control).
Control portButton(int n);
int portOf(Control control);

}  // namespace comdireta::form
