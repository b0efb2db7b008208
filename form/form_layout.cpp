/*
 * Answers questions about the fixed layout from the kControls table: a control's entry, its place
 * in the client area, the order Tab visits, and the radio button of a port. The functions keep no
 * state and rely on the table following the order of Control, which is checked at compile time.
 */
#include "form_layout.h"

#include <algorithm>

namespace comdireta::form {

namespace {

// spec() finds a control at its own number.
constexpr bool inControlOrder() {
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        if (static_cast<std::size_t>(kControls[i].control) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inControlOrder(), "kControls lists the controls in the order of Control");

// The children of `parent` (none: the window's) that take focus, by their
// tab order.
std::vector<const ControlSpec*> tabStops(std::optional<Control> parent) {
    // The pointers lead into the constant table, so they outlast this call.
    std::vector<const ControlSpec*> stops;
    for (const ControlSpec& c : kControls) {
        if (c.parent == parent && c.tabOrder) {
            stops.push_back(&c);
        }
    }
    std::stable_sort(stops.begin(), stops.end(), [](const ControlSpec* a, const ControlSpec* b) {
        return *a->tabOrder < *b->tabOrder;
    });
    return stops;
}

}  // namespace

const ControlSpec& spec(Control control) {
    return kControls.at(static_cast<std::size_t>(control));
}

// Adds up the offsets of the enclosing boxes: Port2 at 16, 40 in the group at 88, 8 lies at 104,
// 48, its size unchanged.
Place clientPlace(const ControlSpec& c) {
    if (!c.parent) {
        return c.place;
    }
    const Place outer = clientPlace(spec(*c.parent));
    return {outer.left + c.place.left, outer.top + c.place.top, c.place.width, c.place.height};
}

Point centre(Control control) {
    const Place p = clientPlace(spec(control));
    return {p.left + p.width / 2, p.top + p.height / 2};
}

std::vector<Control> tabRound() {
    std::vector<Control> round;
    for (const ControlSpec* c : tabStops(std::nullopt)) {
        // The box itself is no stop: Port1 to Port4 stand in its place, between CommandMemo and
        // Status.
        if (c->kind == ControlKind::GroupBox) {
            for (const ControlSpec* inside : tabStops(c->control)) {
                round.push_back(inside->control);
            }
        } else {
            round.push_back(c->control);
        }
    }
    return round;
}

// Counts on Port1 to Port4 being neighbours in Control. n is not checked, so it must be 1 to 4.
Control portButton(int n) {
    return static_cast<Control>(static_cast<int>(Control::Port1) + n - 1);
}

// The controls around the buttons fall just outside the range: PortGroup gives 0, Status gives 5,
// and both return 0.
int portOf(Control control) {
    const int n = static_cast<int>(control) - static_cast<int>(Control::Port1) + 1;
    return n >= 1 && n <= 4 ? n : 0;
}

}  // namespace comdireta::form
