// A local device on POSIX (termios): a serial port, a USB adapter, a
// pseudo-terminal. See af_com_port.h for what each call promises here.
#pragma once

#include <string>

#include "port_back_end.h"

namespace comdireta {

class PosixDevice final : public PortBackEnd {
public:
    // Opens `path` for exclusive use, 9600 8N2 raw; throws PortError naming
    // the port `name`.
    PosixDevice(const std::string& path, const std::string& name);
    ~PosixDevice() override;
    PosixDevice(const PosixDevice&) = delete;
    PosixDevice& operator=(const PosixDevice&) = delete;

    PortHandle handle() const override { return fd_; }
    std::size_t received() override;
    std::string read() override;
    bool waitForInput(std::chrono::steady_clock::time_point deadline, StopRequest* stop) override;
    void discardInput() override;
    long queued() override;
    std::size_t writeNow(std::string_view bytes) override;
    bool writeFromSender(std::string_view bytes, const std::function<bool()>& cutShort,
                         std::size_t& sent) override;
    void wakeSender() override;
    std::string discardOutput(const std::string& unsent) override;
    void setBaudRate(int baud) override;

private:
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd: wakes the sender out of poll()
};

}  // namespace comdireta
