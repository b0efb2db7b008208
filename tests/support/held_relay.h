// A TCP relay on 127.0.0.1 that holds its first client until told to let
// it through: the client's connection is taken at once, and nothing reaches
// the server behind it, or comes back, until release(). A program that opens
// a network port through it is frozen in that open for as long as the test
// needs, however slow the machine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace comdireta::test {

class HeldRelay {
public:
    // Relays to 127.0.0.1:`serverPort`. Throws std::runtime_error when it
    // cannot listen.
    explicit HeldRelay(int serverPort);
    ~HeldRelay();
    HeldRelay(const HeldRelay&) = delete;
    HeldRelay& operator=(const HeldRelay&) = delete;

    // The port it listens on.
    int port() const { return port_; }

    // True once a client has connected (within `timeout`).
    bool waitConnected(std::chrono::milliseconds timeout);

    // Connects to the server and relays both ways from now on.
    void release();

private:
    void run();

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's waits
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool released_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace comdireta::test
