/*
 * A thread reads the pty's master side, builds frames byte by byte and answers each complete one
 * through the current rule. One mutex guards the rule, the record of what was heard and the writes
 * to the line, so a test may change the rule or send bytes while the thread runs. Every byte taken
 * wakes waitHeard(), which tests its condition again.
 */
#include "support/fake_printer.h"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>

#include "frame.h"

namespace comdireta::test {

std::string replyTo(const std::string& command, char sign, const std::string& code) {
    // Only the first three characters come back, so "*15ABC" is answered with the text "*15+0000".
    return printerFrame(command.substr(0, 3) + sign + code);
}

FakePrinter::FakePrinter()
    : rule_([](const std::string& command) {
          return std::vector<std::string>{std::string(1, ACK), replyTo(command)};
      }) {
    // Started in the body, after every member is built, because run() uses them at once.
    thread_ = std::thread(&FakePrinter::run, this);
}

FakePrinter::~FakePrinter() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FakePrinter::setRule(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
}

void FakePrinter::send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    peer_.write(bytes);
}

void FakePrinter::hangUp() {
    // The reader stops first: it polls the master outside the lock, and a
    // closed descriptor's number may be handed out again at once.
    stop_ = true;
    // Joined before the mutex is taken: the thread locks it too, and joining with it held could
    // wait for ever.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    peer_.hangUp();
}

std::vector<std::string> FakePrinter::heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

std::vector<std::string> FakePrinter::framesHeard() const {
    std::vector<std::string> texts;
    for (const auto& h : heard()) {
        // Matches only at the start, so "badframe:" entries are left out; 6 is the length of
        // "frame:".
        if (h.rfind("frame:", 0) == 0) {
            texts.push_back(h.substr(6));
        }
    }
    return texts;
}

int FakePrinter::count(const std::string& entry) const {
    int n = 0;
    for (const auto& h : heard()) {
        n += h == entry ? 1 : 0;
    }
    return n;
}

bool FakePrinter::waitHeard(const std::function<bool(const std::vector<std::string>&)>& condition,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it must use its argument; calling heard() from it
    // would lock the same mutex twice.
    return changed_.wait_for(lock, timeout, [&] { return condition(heard_); });
}

void FakePrinter::run() {
    while (!stop_) {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = peer_.masterFd();
        }
        if (fd < 0) {
            return;
        }
        pollfd p{fd, POLLIN, 0};
        // A bounded poll, so that the destructor's stop is seen.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            take(buf[i]);
        }
    }
}

void FakePrinter::take(char byte) {
    std::vector<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        // Tested first, so the byte after ETX is taken as the sum whatever its value, even that of
        // STX or ACK.
        if (sumNext_) {
            frame_ += byte;
            sumNext_ = inFrame_ = false;
            if (checksumMatches(frame_)) {
                const std::string text = frameText(frame_);
                heard_.push_back("frame:" + text);
                // The rule runs under the mutex, so it must not call setRule(), send() or heard().
                answer = rule_(text);
            } else {
                heard_.push_back("badframe:" + frame_);
                answer = {std::string(1, NAK)};
            }
        } else if (inFrame_) {
            frame_ += byte;
            // An STX, ACK or NAK inside a frame is kept as part of it; only ETX ends the text.
            sumNext_ = byte == ETX;
        } else if (byte == STX) {
            frame_ = std::string(1, STX);
            inFrame_ = true;
        } else if (byte == ACK) {
            heard_.push_back("ack");
        } else if (byte == NAK) {
            heard_.push_back("nak");
        } else {
            heard_.push_back("noise:" + std::string(1, byte));
        }
        // Written under the same lock, so bytes from send() can't fall between two chunks of an
        // answer.
        for (const auto& chunk : answer) {
            peer_.write(chunk);
        }
    }
    // Notified after the lock is released, so a woken waiter can take it straight away.
    changed_.notify_all();
}

}  // namespace comdireta::test
