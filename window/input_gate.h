// Drops the mouse and key input that was given to the window while it was
// frozen in a wait for the printer.
//
// While a command (or the poll's read) waits, the event thread is blocked and
// the window system queues whatever the operator does; without the gate all
// of it would run when the wait ends: a double-click on "Cupom Fiscal" would
// print two receipts. Input given after the wait, and every box with its
// keys, work as before.
//
// How: the display server stamps each input event with its own clock. When a
// wait ends the gate reads that clock (ServerClock, one round trip) and
// from then on drops every input event stamped earlier. The events are
// judged when Qt delivers them, so nothing else is processed or reordered.
// Without an X server (offscreen, other platforms) there is no clock to ask
// and the gate lets everything through.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>

namespace comdireta {

class ServerClock;

class InputGate : public QObject {
    Q_OBJECT
public:
    // Watches every event of the application from now on.
    explicit InputGate(QObject* parent = nullptr);
    ~InputGate() override;

    // A blocking wait has just ended: input stamped before now is stale.
    void waitEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<ServerClock> clock_;
    std::optional<std::uint32_t> cutoff_;
};

}  // namespace comdireta
