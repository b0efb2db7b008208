// The tool's real serial port, with a record of what the exchange wrote
// through it: every byte, and the answers (ACK, NAK) among them, so that the
// chaos run can hold each answer against the frame the sim saw it answer.
#pragma once

#include <chrono>
#include <string>

#include "af_com_port.h"
#include "exchange.h"

namespace comdireta::chaos {

class RecordingPort : public PortOperations {
public:
    explicit RecordingPort(TAfComPort& port) : port_(port) {}

    void OpenPort() override { port_.OpenPort(); }
    void DiscardInput() override { port_.DiscardInput(); }
    void DiscardOutput() override { port_.DiscardOutput(); }
    // A write of ACK or NAK alone is an answer.
    void WriteText(const std::string& bytes) override;
    void WriteByte(char byte) override { WriteText(std::string(1, byte)); }
    int ReceivedCount() override { return port_.ReceivedCount(); }
    std::string ReadAvailable() override { return port_.ReadAvailable(); }
    void unread(const std::string& bytes) override { port_.unread(bytes); }
    bool drain(std::chrono::milliseconds timeout) override { return port_.drain(timeout); }
    bool waitForInput(std::chrono::milliseconds timeout) override {
        return port_.waitForInput(timeout);
    }

    std::string answers;  // ACK and NAK bytes, in the order written
    std::string written;  // every byte the tool queued

private:
    TAfComPort& port_;
};

}  // namespace comdireta::chaos
