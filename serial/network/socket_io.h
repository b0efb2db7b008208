// Plain TCP sockets, the same on POSIX and on Windows (Winsock): what a
// network line needs and nothing more. Every call either returns at once or
// waits no longer than it is told; sockets are non-blocking throughout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace comdireta {
class StopRequest;
}

namespace comdireta::net {

#ifdef _WIN32
using Socket = std::uintptr_t;  // SOCKET
inline constexpr Socket kNoSocket = ~Socket(0);
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

struct Connected {
    enum class Failure {
        None,
        NoSuchHost,  // the name did not resolve (or not in time)
        NoAnswer,    // no address took the connection in time
        Refused,     // refused, unreachable, or any other error of connect()
    };
    Socket socket = kNoSocket;  // open, non-blocking, TCP_NODELAY, keep-alive on
    Failure failure = Failure::None;
    std::string reason;  // the system's word on the failure
};

// Resolves `host` (bounded by `resolveBound`: a resolver that hangs is left
// to finish on a thread of its own) and tries its addresses in turn, all of
// them within `connectBound`.
Connected connectTo(const std::string& host, const std::string& port,
                    std::chrono::milliseconds resolveBound, std::chrono::milliseconds connectBound);

// A listening socket, for a program that serves a line (the sim's device
// server).
struct Listening {
    enum class Failure {
        None,
        NoSuchHost,  // the name did not resolve
        InUse,       // the port is taken
        Refused,     // the address is not this machine's, or any other error
    };
    Socket socket = kNoSocket;  // non-blocking
    Failure failure = Failure::None;
    std::string reason;   // the system's word on the failure
    std::string address;  // where it listens, numeric: "127.0.0.1:2001", "[::1]:2001"
};

// Listens on the first address `host` resolves to; port "0" lets the system
// pick a free one, which `address` then names.
Listening listenOn(const std::string& host, const std::string& port);

struct Accepted {
    Socket socket = kNoSocket;  // open, non-blocking, TCP_NODELAY, keep-alive on; or none waits
    std::string peer;           // the client's address, numeric as above
};

// A connection waiting on `listener`, taken without waiting.
Accepted acceptOne(Socket listener);

struct Transfer {
    enum class Status {
        Moved,       // `count` bytes went (send) or came (receive); at least one
        WouldBlock,  // nothing now
        Ended,       // receive: the other side closed the connection
        Failed,      // the connection is broken; `error` says why
    };
    Status status = Status::WouldBlock;
    std::size_t count = 0;
    int error = 0;
};

// Never waits, never raises SIGPIPE.
Transfer sendSome(Socket socket, std::string_view bytes);
Transfer receiveSome(Socket socket, char* into, std::size_t size);

// Waits until the socket can be read (or has ended or failed, which a read
// then tells); TimedOut when the timeout ended first or the wait was
// interrupted; Stopped when `stop` (may be null) was made, whose wake-up the
// wait then takes (stop_request.h; Windows looks at it every 50 ms).
enum class Wait { Ready, TimedOut, Stopped };
Wait waitReadable(Socket socket, std::chrono::milliseconds timeout, StopRequest* stop = nullptr);
// Until the socket can be written; false when the timeout ended first or the
// wait was interrupted.
bool waitWritable(Socket socket, std::chrono::milliseconds timeout);

// Bytes handed to the socket and not yet sent (Linux: SIOCOUTQNSD); 0 where
// the system cannot say.
long unsentBytes(Socket socket);

void closeSocket(Socket socket);

// The system's text for an error of the calls above (errno; WSAGetLastError).
std::string errorText(int error);

}  // namespace comdireta::net
