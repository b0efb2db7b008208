// Windows: what ends the monitor and the sim from their console, as a
// waitable event their loops wait on beside their devices: the Windows
// counterpart of stop_signals.h (which Windows does not have: no signalfd,
// and a console program gets no SIGTERM).
//
// The console's events come to a handler (SetConsoleCtrlHandler) that the
// system runs on a thread of its own. The handler sets a manual-reset event
// and takes the program's side:
//   Ctrl-C, Ctrl-Break   the handler returns at once; the program goes on
//                        and ends in its own time, with its last words.
//   Close, Logoff,       the system ends the process as soon as the handler
//   Shutdown             returns (and a closed console's process after 5 s
//                        whatever it does): the handler holds until the
//                        program says its last words are out (finished()),
//                        or kLastWordsBound passes.
// A second Ctrl-C or Ctrl-Break sets another event (again()): for a program
// that waits on its last words (a reader of its output that stalls) and is
// asked not to.
//
// One per process: the first install() puts the handler in place, later
// calls give the same object. Never freed: the system may call the handler
// until the process ends.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace comdireta::pty {

enum class ConsoleStop { CtrlC, CtrlBreak, Close, Logoff, Shutdown };

// How long a close, logoff or shutdown waits for finished(): under the 5 s
// after which Windows ends a closed console's process anyway.
inline constexpr std::chrono::milliseconds kLastWordsBound{4500};

class ConsoleStopEvents {
public:
    // The process's, its handler installed; nullptr when the system gave no
    // event or refused the handler (GetLastError says why).
    static ConsoleStopEvents* install();

    // Set, and left set, by the first stop of any kind.
    HANDLE stopEvent() const { return stop_; }
    // Set by a stop after the first one.
    HANDLE againEvent() const { return again_; }

    // The first stop, once it came; nullopt before.
    std::optional<ConsoleStop> stop() const;

    // The program's last words are written: a close, logoff or shutdown
    // that waits may let the process end now, and one that comes later does
    // not wait.
    void finished();

private:
    ConsoleStopEvents() = default;
    static BOOL WINAPI handle(DWORD event);

    HANDLE stop_ = nullptr;      // manual-reset
    HANDLE again_ = nullptr;     // manual-reset
    HANDLE finished_ = nullptr;  // manual-reset
    volatile LONG first_ = -1;   // the first stop's ConsoleStop; -1 before
    volatile LONG count_ = 0;
};

// Its name for a log line: "Ctrl-C", "Ctrl-Break", "the console closed",
// "the user logging off", "the system shutting down".
const char* consoleStopName(ConsoleStop stop);

}  // namespace comdireta::pty
