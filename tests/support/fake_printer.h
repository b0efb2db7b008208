// A printer played by a thread of the test on the far end of a pty: it
// answers each command frame as the test's rule says and records everything
// the tool sends, so tests can check what crossed the line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/printer_frame.h"
#include "support/pty_peer.h"

namespace comdireta::test {

// The printer's usual answer to a command: "*15" → STX "*15+0000" ETX sum.
std::string replyTo(const std::string& command, char sign = '+', const std::string& code = "0000");

class FakePrinter {
public:
    // Chunks to write back for a command text; the default ACKs and replies
    // "+0000".
    using Rule = std::function<std::vector<std::string>(const std::string& command)>;

    FakePrinter();
    ~FakePrinter();

    const std::string& path() const { return peer_.path(); }
    void setRule(Rule rule);
    // Unsolicited bytes, written now.
    void send(const std::string& bytes);
    // Ends the line as a pulled cable would; nothing is heard after it.
    void hangUp();

    // What the tool sent, one entry each: "frame:<text>" (checksum good),
    // "badframe:<bytes>", "ack", "nak", "noise:<bytes>".
    std::vector<std::string> heard() const;
    std::vector<std::string> framesHeard() const;  // the texts of good frames
    int count(const std::string& entry) const;
    // Waits (on the pty, not the clock) until `condition` holds for heard().
    bool waitHeard(const std::function<bool(const std::vector<std::string>&)>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void run();
    void take(char byte);

    PtyPeer peer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Rule rule_;
    std::vector<std::string> heard_;
    std::string frame_;
    bool inFrame_ = false;
    bool sumNext_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace comdireta::test
