// The reply poll: frames the printer sends while no command runs.

#include <QMetaObject>

#include "form1.h"
#include "frame.h"

namespace comdireta {

void TForm1::Timer1Timer() {
    guarded([&] {
        if (AfComPort1.ReceivedCount() <= 0) {
            return;
        }
        const std::string reply = ReadReply();
        if (reply.size() < 5) {
            return;  // a failed checksum was answered with NAK; nothing to show
        }
        switch (statusSign(reply)) {
            case '!':
                showPollReply(reply, true);
                return;
            case '+':
            case '-': {
                if (resultCode(reply) == kSuccess) {
                    appendReplyLine(reply);
                } else {
                    showPollReply(reply, false);
                }
                return;
            }
            default:
                return;
        }
    });
}

// The box is opened from an event of its own, after the tick has returned:
// Qt does not deliver a tick again while its previous one is still running,
// and the next reply must be read, and its box shown over this one, while
// this box is open.
void TForm1::showPollReply(const std::string& reply, bool statusChange) {
    QMetaObject::invokeMethod(
        this,
        [this, reply, statusChange] {
            if (statusChange) {
                showMessage(texts::kStatusChange, reply);
                return;
            }
            showMessage("Erro: ", resultCode(reply));
            appendReplyLine(reply);
        },
        Qt::QueuedConnection);
}

}  // namespace comdireta
