// A local device on the Win32 communications API. See af_com_port.h for
// what each call promises here.
//
// The device is opened overlapped, so that the sender thread's writes, the
// caller's reads and its wait for input never hold each other up, and each
// can be bounded or cut short. Reads never wait: the MAXDWORD read interval
// makes ReadFile return at once with whatever has arrived.
#pragma once

#include <memory>
#include <string>

#include "port_back_end.h"

namespace comdireta {

class Win32InputWait;

class Win32Device final : public PortBackEnd {
public:
    // Opens `path` ("COM10" is \\.\COM10) for exclusive use, 9600 8N2; throws
    // PortError naming the port `name`.
    Win32Device(const std::string& path, const std::string& name);
    ~Win32Device() override;
    Win32Device(const Win32Device&) = delete;
    Win32Device& operator=(const Win32Device&) = delete;

    PortHandle handle() const override { return device_; }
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
    Signal armInputSignal(PortHandle& event) override;

private:
    struct DirectWrite;

    bool readNow(char* into, unsigned long size, unsigned long& got);
    // Whether the caller's write has ended (within `waitMs`).
    bool directWriteEnded(unsigned long waitMs);

    void* device_ = nullptr;
    void* wakeEvent_ = nullptr;   // wakes the sender out of an overlapped write
    void* writeEvent_ = nullptr;  // the sender's overlapped writes
    void* readEvent_ = nullptr;   // the caller's overlapped reads
    std::unique_ptr<Win32InputWait> input_;
    // The caller's own write (writeNow), which may still be with the driver.
    std::unique_ptr<DirectWrite> direct_;
};

}  // namespace comdireta
