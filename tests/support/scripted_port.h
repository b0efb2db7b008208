// A port whose printer is a script, on a clock the test owns: chunks arrive
// at set times, waits advance the clock instead of sleeping, so a time-out of
// a minute takes microseconds and every split of a reply is exact.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "exchange.h"

namespace comdireta::test {

class FakeClock : public Clock {
public:
    time_point now() const override { return now_; }
    void advance(std::chrono::nanoseconds d) { now_ += d; }
    void set(time_point t) { now_ = std::max(now_, t); }

private:
    time_point now_{};
};

class ScriptedPort : public PortOperations {
public:
    struct Chunk {
        std::chrono::milliseconds after;  // since the previous chunk (the first: since the trigger)
        std::string bytes;
    };

    explicit ScriptedPort(FakeClock& clock) : clock_(clock) {}

    // Chunks that start to arrive when the next command is written.
    void replyToNextWrite(std::vector<Chunk> chunks) {
        pending_.assign(chunks.begin(), chunks.end());
        started_ = false;
    }
    // Chunks that start to arrive now.
    void arrive(std::vector<Chunk> chunks) {
        pending_.assign(chunks.begin(), chunks.end());
        started_ = true;
        last_ = clock_.now();
    }
    // Bytes already waiting.
    void preload(const std::string& bytes) { available_ += bytes; }

    std::string written;             // everything queued for the printer
    std::vector<std::string> calls;  // the order of the operations that matter
    std::chrono::nanoseconds longestWait{0};
    bool open = false;

    void OpenPort() override {
        calls.push_back("open");
        open = true;
    }
    void DiscardInput() override {
        calls.push_back("discardInput");
        available_.clear();
    }
    void DiscardOutput() override { calls.push_back("discardOutput"); }
    void WriteText(const std::string& bytes) override {
        calls.push_back("write");
        written += bytes;
        if (!started_) {
            started_ = true;
            last_ = clock_.now();
        }
    }
    void WriteByte(char byte) override { written += byte; }
    int ReceivedCount() override { return static_cast<int>(available_.size()); }
    std::string ReadAvailable() override { return std::exchange(available_, {}); }
    void unread(const std::string& bytes) override {
        calls.push_back("unread");
        available_.insert(0, bytes);
    }
    bool drain(std::chrono::milliseconds) override {
        calls.push_back("drain");
        return true;
    }
    bool waitForInput(std::chrono::milliseconds timeout) override {
        if (!available_.empty()) {
            return true;
        }
        const auto start = clock_.now();
        if (started_ && !pending_.empty()) {
            const auto arrival = last_ + pending_.front().after;
            if (arrival <= start + timeout) {
                clock_.set(arrival);
                available_ += pending_.front().bytes;
                pending_.pop_front();
                last_ = arrival;
                longestWait = std::max(longestWait, clock_.now() - start);
                return true;
            }
        }
        clock_.advance(timeout);
        longestWait = std::max(longestWait, clock_.now() - start);
        return false;
    }

    bool scriptDone() const { return pending_.empty(); }
    // Bytes that arrived, or were put back, and were not read.
    const std::string& waiting() const { return available_; }

private:
    FakeClock& clock_;
    std::deque<Chunk> pending_;
    std::string available_;
    bool started_ = false;
    Clock::time_point last_{};
};

}  // namespace comdireta::test
