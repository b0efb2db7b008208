// Waiting on a condition with a deadline where no event loop needs running:
// threads, ptys, child processes, and the Windows tests as well (header-only,
// standard library only). The Qt tests use waitUntil (box_watcher.h), which
// runs the loop between looks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace comdireta::test {

// Looks at `condition` every `every` until it holds (true) or `timeout` has
// passed (false).
inline bool pollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace comdireta::test
