// The display server's own clock, which stamps every mouse and key event it
// sends.
//
// Only an X server has one that a program can ask for: the clock is read by
// a round trip on a connection of our own (a zero-length property change on
// a small unmapped window, whose PropertyNotify carries the server's time).
// Our own connection keeps the round trip away from Qt's event reader, which
// would otherwise take the notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace comdireta {

class ServerClock {
public:
    // Connects to the X display `display` (as in DISPLAY). When that fails
    // the clock is unavailable and now() always gives nullopt.
    explicit ServerClock(const std::string& display);
    ~ServerClock();
    ServerClock(const ServerClock&) = delete;
    ServerClock& operator=(const ServerClock&) = delete;

    bool available() const;

    // The server's time in milliseconds (it wraps after 49.7 days), read at
    // this moment: any event the server stamped earlier carries a smaller
    // time. nullopt when the server does not answer within `bound` or the
    // connection has broken; the answer that comes after such a time-out is
    // thrown away, never taken for a later reading.
    std::optional<std::uint32_t> now(
        std::chrono::milliseconds bound = std::chrono::milliseconds(500));

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};

}  // namespace comdireta
