#include "port_ticker.h"

#include <QSocketNotifier>

#include "af_com_port.h"

namespace comdireta {

PortTicker::PortTicker(TAfComPort& port, QObject* parent) : QObject(parent), port_(port) {
    portChanged();
}

PortTicker::~PortTicker() = default;

void PortTicker::portChanged() {
    const int fd = port_.handle();
    if (notifier_ != nullptr && notifier_->socket() == fd) {
        return;
    }
    if (notifier_ != nullptr) {
        // This may run inside the notifier's own tick (the device went away
        // while it was read): let it finish before it goes.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &PortTicker::timeout);
    }
}

void PortTicker::inputPutBack() {
    QMetaObject::invokeMethod(this, &PortTicker::timeout, Qt::QueuedConnection);
}

}  // namespace comdireta
