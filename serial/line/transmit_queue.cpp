/*
 * Moves bytes from the caller to the device, directly when nothing is queued and otherwise through
 * a buffer that a sender thread empties. Both threads share the buffer and the stop and pause
 * flags under one mutex; one condition variable wakes the sender, the other reports back to the
 * caller. The sender writes from a copy with the mutex released, then removes what went out. start
 * must come before put or discard, and stop joins the sender before letting go of the device.
 */
#include "transmit_queue.h"

#include <algorithm>

#include "port_operations.h"
#include "port_texts.h"

namespace comdireta {

namespace {

using namespace std::chrono_literals;

constexpr auto kPauseAnswerTimeout = 2s;

}  // namespace

void TransmitQueue::start(PortBackEnd& device) {
    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        stop_ = pauseAsked_ = paused_ = senderFailed_ = false;
        device_ = &device;
    }
    lost_ = false;
    try {
        sender_ = std::thread(&TransmitQueue::senderLoop, this);
    } catch (...) {
        // With no thread running, a null device_ makes a later stop() return at once.
        device_ = nullptr;
        throw;
    }
}

void TransmitQueue::stop() {
    if (device_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        buffer_.clear();
    }
    wake_.notify_all();
    // The sender may be asleep in either of two places: the notify ends its wait for bytes, this
    // call its wait inside the device.
    device_->wakeSender();
    if (sender_.joinable()) {
        sender_.join();
    }
    // Cleared only after the join, because the sender uses device_ until it ends.
    device_ = nullptr;
    lost_ = false;
}

int TransmitQueue::free() {
    std::lock_guard lock(mutex_);
    return device_ != nullptr ? std::max(kSize - static_cast<int>(buffer_.size()), 0) : 0;
}

void TransmitQueue::write(const std::string& bytes) {
    // Room is measured on the wire form: a 0xFF that Telnet doubles takes two bytes of it.
    const std::string wire = device_ != nullptr ? device_->wireFor(bytes) : bytes;
    {
        std::lock_guard lock(mutex_);
        const int room =
            device_ != nullptr ? std::max(kSize - static_cast<int>(buffer_.size()), 0) : 0;
        if (static_cast<int>(wire.size()) > room) {
            throw PortError(port_texts::writeDataError(static_cast<int>(wire.size()), room), {},
                            PortError::Kind::WriteFull);
        }
    }
    // put takes the mutex itself, so it is released first. The room cannot shrink in between,
    // since the sender only removes bytes.
    put(wire);
}

void TransmitQueue::put(const std::string& wire) {
    std::unique_lock lock(mutex_);
    // Writing directly past queued bytes would reorder them, and during a pause it would slip past
    // the discard.
    if (!buffer_.empty() || pauseAsked_) {
        buffer_ += wire;
    } else {
        // Nothing queued before them: straight to the device, which takes
        // whatever it can now; the sender is woken only for the rest.
        const std::size_t taken = device_->writeNow(wire);
        device_->wentOut(std::string_view(wire).substr(0, taken));
        if (taken == wire.size()) {
            return;
        }
        buffer_.append(wire, taken);
    }
    lock.unlock();
    wake_.notify_all();
}

void TransmitQueue::discard() {
    std::unique_lock lock(mutex_);
    if (buffer_.empty() && device_->queued() <= 0) {
        // Nothing of ours waits to leave. What the device has let go of is
        // no longer ours to drop: a pty's queue always reads empty, and
        // flushing it would throw away what the other end has not read yet
        // (the answer to its last reply, among others).
        return;
    }
    pauseAsked_ = true;
    lock.unlock();
    wake_.notify_all();
    device_->wakeSender();
    lock.lock();
    // A failed sender never reaches the pause, so its failure ends the wait too. On a timeout the
    // buffer stays as it is and sending resumes.
    if (stateSeen_.wait_for(lock, kPauseAnswerTimeout,
                            [this] { return paused_ || senderFailed_; })) {
        buffer_ = device_->discardOutput(buffer_);
    }
    pauseAsked_ = false;
    lock.unlock();
    wake_.notify_all();
}

bool TransmitQueue::awaitEmpty(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // A lost device also ends the wait with true, as senderLost clears the buffer.
    return stateSeen_.wait_until(lock, deadline,
                                 [this] { return buffer_.empty() || senderFailed_; });
}

bool TransmitQueue::awaitBytesToSend(std::unique_lock<std::mutex>& lock, std::string& pending) {
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pauseAsked_ || !buffer_.empty(); });
        if (stop_) {
            return false;
        }
        if (!pauseAsked_) {
            // A copy, so the bytes stay in buffer_ while they are being written; put then sees it
            // non-empty and queues behind them.
            pending = buffer_;
            return true;
        }
        paused_ = true;
        stateSeen_.notify_all();
        wake_.wait(lock, [this] { return stop_ || !pauseAsked_; });
        paused_ = false;
    }
}

// If 60 of 100 copied bytes went out while 20 more were queued, the first 60 of 120 go and 60
// remain.
void TransmitQueue::takenFromBuffer(std::size_t sent) {
    // Bytes queued meanwhile went to the end; stop may have emptied it
    // (erase clamps).
    buffer_.erase(0, sent);
    if (buffer_.empty()) {
        stateSeen_.notify_all();
    }
}

void TransmitQueue::senderLost(std::unique_lock<std::mutex>& lock) {
    senderFailed_ = true;
    lost_ = true;
    buffer_.clear();
    stateSeen_.notify_all();
    // The thread stays until stop() joins it; the flags set above let waiting callers go on
    // meanwhile.
    wake_.wait(lock, [this] { return stop_; });
}

void TransmitQueue::senderLoop() {
    // Locks the mutex itself, so the device may call it only while the sender does not hold the
    // lock.
    const auto wanted = [this] {
        std::lock_guard lock(mutex_);
        return stop_ || pauseAsked_;
    };
    std::unique_lock lock(mutex_);
    std::string pending;
    while (awaitBytesToSend(lock, pending)) {
        lock.unlock();
        std::size_t sent = 0;
        const bool ok = device_->writeFromSender(pending, wanted, sent);
        lock.lock();
        if (!ok) {
            senderLost(lock);
            return;
        }
        if (sent > 0) {
            // Sent bytes leave the buffer before the loop can acknowledge a pause, so a discard is
            // handed only unsent ones.
            device_->wentOut(std::string_view(pending).substr(0, sent));
            takenFromBuffer(sent);
        }
    }
}

}  // namespace comdireta
