// Drops the mouse and key input that was given to the window while it was
// frozen in a wait for the printer.
//
// While a command (or the poll's read, or an open) waits, the window's
// thread is blocked and the system queues whatever the operator does;
// without the gate all of it would run when the wait ends: a double-click
// on "Cupom Fiscal" would print two receipts. When a wait ends, every mouse
// and key message then in the thread's queue was given before its end, and
// is removed; input given afterwards, and every box with its keys, work as
// before.
#pragma once

namespace comdireta::win32 {

class InputGate {
public:
    // A blocking wait has just ended.
    void waitEnded();
};

}  // namespace comdireta::win32
