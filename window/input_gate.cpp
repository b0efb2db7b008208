#include "input_gate.h"

#include <QGuiApplication>
#include <QInputEvent>

#include "server_clock.h"

namespace comdireta {

InputGate::InputGate(QObject* parent) : QObject(parent) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        clock_ = std::make_unique<ServerClock>(qEnvironmentVariable("DISPLAY").toStdString());
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

InputGate::~InputGate() = default;

void InputGate::waitEnded() {
    if (clock_ == nullptr) {
        return;
    }
    if (const auto now = clock_->now()) {
        cutoff_ = now;
    }
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
    if (!cutoff_ || !event->isInputEvent()) {
        return QObject::eventFilter(watched, event);
    }
    // Server time is 32 bits of milliseconds and wraps: compare by the
    // signed distance.
    // Events that Qt makes up itself carry no stamp (0) and pass.
    const auto stamp = static_cast<std::uint32_t>(static_cast<QInputEvent*>(event)->timestamp());
    if (stamp != 0 && static_cast<std::int32_t>(stamp - *cutoff_) < 0) {
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace comdireta
