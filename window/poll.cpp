// The reply poll: frames the printer sends while no command runs.

#include <QMetaObject>

#include "form1.h"

namespace comdireta {

void TForm1::Timer1Timer() {
    form::Effects later = actions_.poll();
    if (later.empty()) {
        return;
    }
    // The box is opened from an event of its own, after the tick has
    // returned: Qt does not deliver a tick again while its previous one is
    // still running, and the next reply must be read, and its box shown over
    // this one, while this box is open.
    QMetaObject::invokeMethod(
        this, [this, later = std::move(later)] { carryOut(later); }, Qt::QueuedConnection);
}

}  // namespace comdireta
