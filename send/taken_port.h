// A port in front of another that remembers the bytes it handed out since
// the last mark(), less any put back: what one exchange took off the line,
// for reporting a reply that the exchange itself gives back only as "#21".
#pragma once

#include <string>

#include "port_operations.h"

namespace comdireta::send {

class TakenPort : public PortOperations {
public:
    explicit TakenPort(PortOperations& inner) : inner_(inner) {}

    void mark() { taken_.clear(); }
    const std::string& taken() const { return taken_; }

    void OpenPort() override { inner_.OpenPort(); }
    void DiscardInput() override { inner_.DiscardInput(); }
    void DiscardOutput() override { inner_.DiscardOutput(); }
    void WriteText(const std::string& bytes) override { inner_.WriteText(bytes); }
    void WriteByte(char byte) override { inner_.WriteByte(byte); }
    int ReceivedCount() override { return inner_.ReceivedCount(); }
    std::string ReadAvailable() override;
    void unread(const std::string& bytes) override;
    bool drain(std::chrono::milliseconds timeout) override { return inner_.drain(timeout); }
    bool waitForInput(std::chrono::milliseconds timeout) override {
        return inner_.waitForInput(timeout);
    }

private:
    PortOperations& inner_;
    std::string taken_;
};

}  // namespace comdireta::send
