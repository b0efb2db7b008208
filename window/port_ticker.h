// Timer1: the tick that drives the reply poll.
//
// It ticks whenever received bytes are waiting on the open port, within about
// a millisecond of their arrival, and never otherwise: a timer that woke a
// thousand times a second to find nothing would cost a part of a core for
// as long as the tool sits open. Ticks are events of the window's thread, so
// they run between handlers and inside every modal box, and never while the
// thread is blocked in an exchange with the printer.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace comdireta {

class TAfComPort;

class PortTicker : public QObject {
    Q_OBJECT
public:
    PortTicker(TAfComPort& port, QObject* parent);
    ~PortTicker() override;

    // The port opened or closed: watch what is open now.
    void portChanged();

    // Bytes were put back into the port: they wait, yet its descriptor will
    // not say so. One tick comes for them, once the thread is free.
    void inputPutBack();

signals:
    void timeout();

private:
    TAfComPort& port_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace comdireta
