// ser2net (the Debian package's) as the tests' serial device server: started
// in the foreground with a configuration of its own, listening on 127.0.0.1
// only, on free ports, in front of one device, both ways at once: raw TCP on
// one port, Telnet with RFC 2217 on the other. The destructor stops it.
#pragma once

#include <optional>
#include <string>

#include "support/child_process.h"

namespace comdireta::test {

class Ser2Net {
public:
    enum class Mode { Raw, Rfc2217 };

    static constexpr const char* kProgram = "/usr/sbin/ser2net";

    // `settings` is ser2net's own line setting for the device (9600n82, ...),
    // which an RFC 2217 client changes and a raw one cannot. Throws
    // std::runtime_error when it does not come up listening.
    explicit Ser2Net(const std::string& device, const std::string& settings = "19200n81");
    ~Ser2Net();
    Ser2Net(const Ser2Net&) = delete;
    Ser2Net& operator=(const Ser2Net&) = delete;

    int port(Mode mode) const { return mode == Mode::Raw ? rawPort_ : rfcPort_; }
    // socket://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT.
    std::string url(Mode mode) const;

    // Ends it, as a server that goes away: its clients' connections close.
    void stop();
    // Starts it again, on the same ports.
    void start();

private:
    std::string dir_;
    std::string config_;
    int rawPort_ = 0;
    int rfcPort_ = 0;
    std::optional<ChildProcess> process_;
};

// A TCP port of 127.0.0.1 that nothing listens on now.
int freeLocalPort();

// Something listens on 127.0.0.1:port (as /proc/net/tcp says, without
// connecting: a connection would be a client to ser2net).
bool listeningOn(int port);

const char* modeName(Ser2Net::Mode mode);

}  // namespace comdireta::test
