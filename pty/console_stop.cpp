/*
 * Catches the Windows console's control events and turns them into event objects and a remembered
 * first cause. The system runs the handler on a thread of its own, so the cause and the count are
 * touched through interlocked operations. On a close, logoff or shutdown the handler holds its
 * return until finished() is called or kLastWordsBound has passed.
 */
#include "console_stop.h"

namespace comdireta::pty {

namespace {

// The system passes the handler nothing but the event code, so the handler finds its object here.
ConsoleStopEvents* installed = nullptr;

std::optional<ConsoleStop> stopOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return ConsoleStop::CtrlC;
        case CTRL_BREAK_EVENT:
            return ConsoleStop::CtrlBreak;
        case CTRL_CLOSE_EVENT:
            return ConsoleStop::Close;
        case CTRL_LOGOFF_EVENT:
            return ConsoleStop::Logoff;
        case CTRL_SHUTDOWN_EVENT:
            return ConsoleStop::Shutdown;
        default:
            return std::nullopt;
    }
}

}  // namespace

ConsoleStopEvents* ConsoleStopEvents::install() {
    if (installed != nullptr) {
        return installed;
    }
    auto* events = new ConsoleStopEvents;
    // All three are manual-reset and start unset: once set, they stay set for later waits as well.
    events->stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    events->again_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    events->finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Published before the handler is registered, because an event may arrive as soon as
    // registration succeeds; a failure takes it back.
    installed = events;
    if (events->stop_ == nullptr || events->again_ == nullptr || events->finished_ == nullptr ||
        !SetConsoleCtrlHandler(&ConsoleStopEvents::handle, TRUE)) {
        installed = nullptr;
        for (HANDLE h : {events->stop_, events->again_, events->finished_}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
        delete events;
        return nullptr;
    }
    // A program started in a process group of its own inherits Ctrl-C
    // ignored; it is one of the ways to stop it, so it is taken again.
    SetConsoleCtrlHandler(nullptr, FALSE);
    return events;
}

BOOL WINAPI ConsoleStopEvents::handle(DWORD event) {
    ConsoleStopEvents* self = installed;
    const auto stop = stopOf(event);
    if (self == nullptr || !stop) {
        // FALSE passes the event on to the next handler in the process's list.
        return FALSE;
    }
    // Only -1 is replaced, so the first cause stays: Ctrl-C followed by a closing console is still
    // reported as Ctrl-C.
    InterlockedCompareExchange(&self->first_, static_cast<LONG>(*stop), -1);
    // The second event and those after it also set again_, which lets a repeated request be told
    // from the first.
    if (InterlockedIncrement(&self->count_) > 1) {
        SetEvent(self->again_);
    }
    SetEvent(self->stop_);
    if (*stop == ConsoleStop::CtrlC || *stop == ConsoleStop::CtrlBreak) {
        return TRUE;
    }
    // Returning lets the system end the process: not before the last words.
    WaitForSingleObject(self->finished_, static_cast<DWORD>(kLastWordsBound.count()));
    return TRUE;
}

std::optional<ConsoleStop> ConsoleStopEvents::stop() const {
    // Swapping -1 for -1 changes nothing; it serves as an atomic read. The call wants a non-const
    // pointer, hence the cast in a const method.
    const LONG first = InterlockedCompareExchange(const_cast<volatile LONG*>(&first_), -1, -1);
    if (first < 0) {
        return std::nullopt;
    }
    return static_cast<ConsoleStop>(first);
}

// Releases a handler waiting on a close, logoff or shutdown. The system may end the process right
// after, so final output has to be done before this call.
void ConsoleStopEvents::finished() {
    SetEvent(finished_);
}

const char* consoleStopName(ConsoleStop stop) {
    switch (stop) {
        case ConsoleStop::CtrlC:
            return "Ctrl-C";
        case ConsoleStop::CtrlBreak:
            return "Ctrl-Break";
        case ConsoleStop::Close:
            return "the console closed";
        case ConsoleStop::Logoff:
            return "the user logging off";
        case ConsoleStop::Shutdown:
            return "the system shutting down";
    }
    return "a console event";
}

}  // namespace comdireta::pty
