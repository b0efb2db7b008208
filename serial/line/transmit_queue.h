// The transmit path every kind of port shares: the 2048-byte buffer of bytes
// queued and not yet handed to the device, and the sender thread that moves
// them out behind the caller's back, paused around a discard.
//
// Threads: start, stop, put, write and discard belong to the port's caller;
// the sender thread is this class's own. The lock is never held across a
// system call that waits, so the caller can always queue, pause or stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "port_back_end.h"

namespace comdireta {

class TransmitQueue {
public:
    static constexpr int kSize = 2048;

    TransmitQueue() = default;
    ~TransmitQueue() { stop(); }
    TransmitQueue(const TransmitQueue&) = delete;
    TransmitQueue& operator=(const TransmitQueue&) = delete;

    // Empties the buffer and starts the sender on `device`. Throws
    // std::system_error when the thread cannot be had.
    void start(PortBackEnd& device);
    // Drops what is queued, stops and joins the sender. Nothing when stopped.
    void stop();

    // The room left; 0 when stopped. A network line's commands may overfill
    // the buffer a little: never below 0.
    int free();

    // Data: all of it queued, or PortError WriteFull with nothing queued.
    void write(const std::string& bytes);
    // Bytes as they go to the device, behind whatever is queued, whatever
    // the room; throws DeviceGone when the device refuses them.
    void put(const std::string& wire);

    // Pauses the sender (up to 2 s for it to answer; without an answer
    // nothing is dropped), then drops what is queued and what the device
    // holds. Nothing when nothing waits to leave.
    void discard();

    // Until the buffer is empty (true) or `deadline` (false).
    bool awaitEmpty(std::chrono::steady_clock::time_point deadline);

    // The sender saw the device go away; the caller hears of it at its next
    // call.
    bool lost() const { return lost_; }

private:
    void senderLoop();
    // With mutex_ held through `lock`: false when the sender is to stop;
    // otherwise true, with a copy of the bytes to write next. A pause asked
    // meanwhile is held in here until it is lifted.
    bool awaitBytesToSend(std::unique_lock<std::mutex>& lock, std::string& pending);
    void takenFromBuffer(std::size_t sent);
    void senderLost(std::unique_lock<std::mutex>& lock);

    PortBackEnd* device_ = nullptr;
    std::thread sender_;
    std::mutex mutex_;
    std::condition_variable wake_;       // the sender: bytes queued, pause or stop asked
    std::condition_variable stateSeen_;  // the caller: buffer emptied, pause reached
    std::string buffer_;
    bool stop_ = false;
    bool pauseAsked_ = false;
    bool paused_ = false;
    bool senderFailed_ = false;
    std::atomic<bool> lost_ = false;
};

}  // namespace comdireta
