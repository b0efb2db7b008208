// The line the virtual printer answers on, whichever kind it is: a
// pseudo-terminal the sim makes (pty_line.h), a device it is given and opens
// as the tool opens a port (device_line.h), or the connection of a client of
// its device server (listen_line.h). The session reads and writes it, waits
// on what it hands out and is told by it when a client comes or goes.
//
// Every call returns at once: the session's own wait is the only one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com_port_option.h"
#include "line_timing.h"

namespace comdireta::sim {

// What happened on the line besides its bytes, for the log.
struct LineEvent {
    enum class Kind {
        ClientCame,     // a client connected; the printer starts afresh
        ClientLeft,     // the client closed or broke its connection, or was hung up on
        ClientRefused,  // another client came while one is served: closed at once
        Setting,        // a client asked for a line setting (RFC 2217)
        Purge,          // a client asked for `buffers` to be purged (RFC 2217)
    };
    // The server's buffers, as RFC 2217 names them: receive holds what the
    // printer sent and the client has not had yet, transmit what the client
    // sent and the printer has not taken yet.
    enum class Buffers { Receive, Transmit, Both };

    Kind kind;
    std::string peer;      // the client's address
    std::string reason{};  // ClientLeft: the system's word on a broken connection, else empty
    std::string served{};  // ClientRefused: the client being served
    // Setting: its command, the value asked for (0 asks what is set) and the
    // value taken.
    rfc2217::Command command = rfc2217::Command::Signature;
    unsigned long asked = 0;
    unsigned long taken = 0;
    Buffers buffers = Buffers::Both;  // Purge
};

class PrinterLine {
public:
    // What the session's one wait (session_wait.h) watches for the line.
    //   POSIX    a descriptor: readable when input waits (or the line ended
    //            or failed), writable when a full line has room again.
    //   Windows  an event that input (or the line's end) sets: the port's
    //            input signal, a socket's WSAEventSelect event.
#ifdef _WIN32
    using Handle = void*;
    static constexpr Handle kNone = nullptr;
#else
    using Handle = int;
    static constexpr Handle kNone = -1;
#endif

    virtual ~PrinterLine() = default;

    // Where the printer answers: the device's path or name, or the address
    // listened on, as the tool is to be pointed at it.
    virtual std::string where() const = 0;

    // A tool is on the line: always for a device, while a client is
    // connected for a server.
    virtual bool connected() const = 0;

    // What to wait on for input (and, POSIX, for room when write() found the
    // line full), made ready for a wait: called before each wait in which
    // the session would read the line, and on Windows only then (arming an
    // event for input that is not to be read would wake the wait at once).
    struct Watch {
        Handle handle = kNone;  // kNone: nothing to wait on (no client is connected)
        bool waiting = false;   // input (or the line's end) waits already: read it now
        // Windows: the line's driver has nothing to sleep on now (Wine on a
        // serial node with no UART): look again after a short while.
        bool lookAgain = false;
    };
    virtual Watch watch() = 0;

    // Another handle whose readiness calls for attend() (a listener); kNone
    // for none. Windows: an auto-reset event.
    virtual Handle sideHandle() const {
        return kNone;
    }
    virtual void attend() {}

    struct Read {
        enum class Status {
            Bytes,    // `bytes` came (possibly none, when only line commands came)
            Nothing,  // nothing now
            Lost,     // the device went away; `reason` says how
            Failed,   // the line failed otherwise; `reason` says how
        };
        Status status = Status::Nothing;
        std::string bytes;
        std::string reason;
    };
    virtual Read read() = 0;

    struct Written {
        enum class Status {
            Moved,    // `count` bytes were taken (possibly fewer than given: the rest waits)
            Dropped,  // nobody is on the line (the client just left): the bytes are gone
            Lost,     // the device went away; `reason` says how
            Failed,   // `reason` says why
        };
        Status status = Status::Moved;
        std::size_t count = 0;
        std::string reason;
    };
    virtual Written write(std::string_view bytes) = 0;

    // The handle becomes writable when a full line has room again; a line
    // that says false is tried again every so often instead (every line on
    // Windows, where a socket's sign of room cannot be waited for safely).
    virtual bool signalsRoom() const {
        return true;
    }

    // The line holds bytes of its own (line commands) that wait for room.
    virtual bool wantsRoom() const {
        return false;
    }
    // Room came: sends what it holds.
    virtual void flush() {}

    // Bytes written and not yet taken by the tool's side (its queue, or the
    // network's); nullopt where the line cannot tell.
    virtual std::optional<std::size_t> untaken() = 0;

    // Hangs up: to the tool the device goes away (the pty closed, the
    // client's connection closed, the port closed).
    virtual void hangUp() = 0;

    // What one byte costs on the line now: 9600 8N2 unless an RFC 2217
    // client set other settings.
    virtual std::chrono::microseconds byteTime() const {
        return kByteTime;
    }

    // Events since the last call, in order.
    virtual std::vector<LineEvent> takeEvents() {
        return {};
    }
};

}  // namespace comdireta::sim
