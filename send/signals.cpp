#include "signals.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace comdireta::send {

namespace {

StopRequest* stopRequest = nullptr;
volatile std::sig_atomic_t signalsSeen = 0;
volatile std::sig_atomic_t replyUnderWay = 0;

constexpr char kAbandonedReply[] =
    "comdireta-send: quit at once: the reply under way was left unanswered (the printer may "
    "send it again), and no summary was printed\n";
constexpr char kAbandonedSummary[] = "comdireta-send: quit at once: no summary was printed\n";

// write(2) is what a signal handler may call; stdio is not.
template <std::size_t N>
void writeError(const char (&line)[N]) {
#ifdef _WIN32
    (void)!_write(2, line, N - 1);
#else
    (void)!::write(STDERR_FILENO, line, N - 1);
#endif
}

extern "C" void onStopSignal(int number) {
    // Windows puts the default back before calling a handler: the second
    // Ctrl-C must still come here.
    std::signal(number, onStopSignal);
    if (signalsSeen != 0) {
        if (replyUnderWay != 0) {
            writeError(kAbandonedReply);
        } else {
            writeError(kAbandonedSummary);
        }
        std::_Exit(130);  // asked twice: the person wants out now
    }
    signalsSeen = 1;
    stopRequest->request();
}

}  // namespace

void installStopHandlers(StopRequest& stop) {
    stopRequest = &stop;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

void setReplyUnderWay(bool underWay) {
    replyUnderWay = underWay ? 1 : 0;
}

}  // namespace comdireta::send
