// Reading a port's answer in a test: as much as has come by the deadline,
// waiting on the port's input signal, not the clock. Header-only, so the
// Windows tests take the same one.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "af_com_port.h"
#include "support/poll_until.h"

namespace comdireta::test {

// Reads until at least `n` bytes have come or `timeout` has passed; gives
// what came, which may be more than `n` or fewer.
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

}  // namespace comdireta::test
