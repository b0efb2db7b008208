// A test's calls on a port: what a call reports, reading an answer by a
// deadline, opening a line that may still be held. Header-only, so the
// Windows tests take the same ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "af_com_port.h"
#include "port_operations.h"
#include "support/poll_until.h"

namespace comdireta::test {

// A port call's outcome as the text the operator would read: the
// PortError's message, or "(no error)", so a table of cases can hold either.
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PortError& e) {
        return e.what();
    }
    return "(no error)";
}

// Reads until at least `n` bytes have come or `timeout` has passed, waiting
// on the port's input signal; gives what came, which may be more than `n`
// or fewer.
inline std::string readFromPort(TAfComPort& port, std::size_t n,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string got;
    pollUntil(
        [&] {
            if (got.size() < n && port.waitForInput(std::chrono::milliseconds(100))) {
                got += port.ReadAvailable();
            }
            return got.size() >= n;
        },
        timeout, std::chrono::milliseconds(0));
    return got;
}

// Opens the port, trying again for up to `timeout`: a server lets its
// device go a moment after its last client. Gives the last attempt's
// errorOf text ("(no error)" once open).
inline std::string openWithin(TAfComPort& port,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string error;
    pollUntil(
        [&] {
            error = errorOf([&] { port.OpenPort(); });
            return port.isOpen();
        },
        timeout, std::chrono::milliseconds(50));
    return error;
}

}  // namespace comdireta::test
