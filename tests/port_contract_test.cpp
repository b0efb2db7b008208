// The port's contract (af_com_port.h), one table of its promises, kept by
// every back end this platform has: a local device (a pty), and a network
// line through a real ser2net in front of a pty, over raw TCP and over RFC
// 2217. In every row the test holds the printer's end of the line: the pty's
// master. The Win32 device's rows run under Wine (tests/windows/).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "af_com_port.h"
#include "support/cpu_time.h"
#include "support/resource_ceilings.h"
#include "support/hex.h"
#include "support/poll_until.h"
#include "support/port_calls.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::errorOf;
using test::hex;
using test::pollUntil;
using test::PtyPeer;
using test::readFromPort;
using test::Ser2Net;

enum class BackEnd { Pty, Socket, Rfc2217 };

// One back end and the printer's end of it.
class Line {
public:
    explicit Line(BackEnd kind) : kind_(kind) {
        if (kind_ != BackEnd::Pty) {
            server_.emplace(printer_->path(), "9600n82");
        }
    }

    bool network() const { return kind_ != BackEnd::Pty; }
    PtyPeer& printer() { return *printer_; }

    std::string device() const {
        switch (kind_) {
            case BackEnd::Pty:
                return printer_->path();
            case BackEnd::Socket:
                return server_->url(Ser2Net::Mode::Raw);
            case BackEnd::Rfc2217:
                break;
        }
        return server_->url(Ser2Net::Mode::Rfc2217);
    }

    // A device of this kind that is not there.
    std::string missing() const {
        if (!network()) {
            return "/dev/comdireta-no-such-device";
        }
        return (kind_ == BackEnd::Socket ? "socket://127.0.0.1:" : "rfc2217://127.0.0.1:") +
               std::to_string(test::freeLocalPort());
    }

    // The device goes away: the pty's other end closes; the server ends.
    void lose() {
        if (network()) {
            server_->stop();
        } else {
            printer_->hangUp();
        }
    }

    // It comes back; false where it comes back under another name (a new
    // pty), which a port's next open cannot find.
    bool restore() {
        if (!network()) {
            return false;
        }
        server_->start();
        return true;
    }

private:
    BackEnd kind_;
    std::unique_ptr<PtyPeer> printer_ = std::make_unique<PtyPeer>();
    std::optional<Ser2Net> server_;
};

class PortContract : public ::testing::TestWithParam<BackEnd> {
protected:
    Line line{GetParam()};
    TAfComPort port{fixedPorts({{2, line.device()}, {3, line.device()}})};
};

TEST_P(PortContract, OpeningAMissingDeviceIsAnInvalidPortNumber) {
    TAfComPort missing{fixedPorts({{2, line.missing()}})};
    EXPECT_EQ(errorOf([&] { missing.OpenPort(); }), "Invalid port number (COM2)");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.ReceivedCount(), 0);
}

TEST_P(PortContract, ADeviceInUseIsRefusedAndFreeOnceClosed) {
    port.OpenPort();
    TAfComPort second{fixedPorts({{3, line.device()}})};
    second.SelectPort(3);
    EXPECT_EQ(errorOf([&] { second.OpenPort(); }), "Can't open device COM3");
    EXPECT_FALSE(second.isOpen());
    // The holder keeps its line.
    port.WriteText("\x05");
    EXPECT_EQ(line.printer().read(1), "\x05");
    port.ClosePort();
    // A server lets go of its device a moment after its client has gone.
    std::string error;
    EXPECT_TRUE(pollUntil([&] {
        error = errorOf([&] { second.OpenPort(); });
        return error == "(no error)";
    })) << error;
}

TEST_P(PortContract, EveryByteValueCrossesBothWays) {
    port.OpenPort();
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    all += std::string("\x03\x00\x03\xff\xff", 5);

    port.WriteText(all);
    EXPECT_EQ(hex(line.printer().read(all.size())), hex(all));

    line.printer().write(all);
    EXPECT_EQ(hex(readFromPort(port, all.size(), 10s)), hex(all));
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(port.ReadAvailable(), "");
}

TEST_P(PortContract, DiscardInputDropsWhatWaits) {
    port.OpenPort();
    line.printer().write("stale bytes");
    ASSERT_TRUE(pollUntil([&] {
        port.waitForInput(10ms);
        return port.ReceivedCount() >= 11;
    }));
    port.DiscardInput();
    EXPECT_EQ(port.ReceivedCount(), 0);
    // What comes in answer to what is sent next is kept: over RFC 2217 the
    // server's purge goes ahead of it.
    port.WriteText("\x05");
    EXPECT_EQ(line.printer().read(1), "\x05");
    line.printer().write("fresh");
    EXPECT_EQ(readFromPort(port, 5, 10s), "fresh");
}

TEST_P(PortContract, DiscardOutputDropsWhatIsQueuedAndWhatFollowsGoesOut) {
    port.OpenPort();
    if (line.network()) {
        // A send buffer of a fixed size, so that the queue fills soon.
        const int size = 16384;
        ASSERT_EQ(::setsockopt(port.handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    }
    // The printer reads nothing: the device's queue fills, then the
    // transmit buffer. Through ser2net the line stalls only once ser2net has
    // filled the pty; on a loaded machine it may still be moving bytes when
    // the buffer is first full, and would empty it before the discard. So
    // the buffer is topped up until no room has appeared for 300 ms.
    std::size_t taken = 0;
    const auto filling = std::chrono::steady_clock::now() + 20s;
    auto lastRoom = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastRoom < 300ms &&
           std::chrono::steady_clock::now() < filling) {
        const int room = port.transmitFree();
        if (room > 0) {
            port.WriteText(std::string(static_cast<std::size_t>(room), 'q'));
            taken += static_cast<std::size_t>(room);
            lastRoom = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_LT(port.transmitFree(), TAfComPort::kTransmitBufferSize);
    port.DiscardOutput();
    // Over RFC 2217 the request to purge the server's buffer is queued.
    ASSERT_GE(port.transmitFree(), TAfComPort::kTransmitBufferSize - 7)
        << "the transmit buffer still holds bytes";
    port.WriteText("after");
    // What the device had already taken may still come, then "after".
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!got.ends_with("after") && got.size() <= taken + 5 &&
           std::chrono::steady_clock::now() < deadline) {
        got += line.printer().read(4096, 200ms);
    }
    ASSERT_TRUE(got.ends_with("after")) << got.size() << " bytes came";
    const std::string before = got.substr(0, got.size() - 5);
    EXPECT_EQ(before.find_first_not_of('q'), std::string::npos);
    EXPECT_LT(before.size(), taken) << "nothing queued was dropped";
}

TEST_P(PortContract, DrainWaitsUntilTheQueuedBytesHaveLeft) {
    port.OpenPort();
    EXPECT_TRUE(port.drain(0ms));  // nothing queued
    const std::string bytes(1500, '\x02');
    port.WriteText(bytes);
    EXPECT_TRUE(port.drain(10s));
    EXPECT_EQ(port.transmitFree(), TAfComPort::kTransmitBufferSize);
    EXPECT_EQ(line.printer().read(bytes.size()).size(), bytes.size());
}

// What an event loop watches: the handle is readable while input waits,
// and waitForInput sleeps until it does.
TEST_P(PortContract, TheInputSignalIsSetByInput) {
    port.OpenPort();
    EXPECT_FALSE(port.waitForInput(100ms));
    line.printer().write("\x06");
    pollfd p{port.handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_TRUE(port.waitForInput(5s));
    EXPECT_EQ(readFromPort(port, 1, 10s), "\x06");
}

// Every way of meeting a device gone says so once, then reads as closed and
// quiet; the next open tries the device again.
TEST_P(PortContract, ADeviceGoneIsSeenOnceWhateverCallMeetsIt) {
    struct Case {
        const char* name;
        std::function<void(TAfComPort&)> call;
        bool rawTcpToo;  // a raw line refuses a speed before it looks
    };
    const Case cases[] = {
        {"ReceivedCount", [](TAfComPort& p) { p.ReceivedCount(); }, true},
        {"ReadAvailable", [](TAfComPort& p) { p.ReadAvailable(); }, true},
        {"waitForInput", [](TAfComPort& p) { p.waitForInput(5s); }, true},
        {"DiscardInput", [](TAfComPort& p) { p.DiscardInput(); }, true},
        {"setBaudRate", [](TAfComPort& p) { p.setBaudRate(19200); }, false},
        {"WriteByte then drain",
         [](TAfComPort& p) {
             p.WriteByte('\x06');
             p.drain(5s);
             p.ReceivedCount();
         },
         true},
    };
    for (const Case& c : cases) {
        if (GetParam() == BackEnd::Socket && !c.rawTcpToo) {
            continue;
        }
        SCOPED_TRACE(c.name);
        Line each(GetParam());
        TAfComPort lost{fixedPorts({{2, each.device()}})};
        lost.OpenPort();
        each.lose();
        std::string error;
        // A network line hears of its end when the connection's close comes.
        ASSERT_TRUE(pollUntil([&] {
            error = errorOf([&] { c.call(lost); });
            return error != "(no error)";
        }));
        EXPECT_EQ(error, "Device COM2 was disconnected");
        EXPECT_FALSE(lost.isOpen());
        const double cpuBefore = test::cpuSeconds();
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(lost.ReceivedCount(), 0);
        }
        EXPECT_EQ(lost.ReadAvailable(), "");
        EXPECT_FALSE(lost.waitForInput(200ms));
        if (test::kResourceCeilings) {
            EXPECT_LT(test::cpuSeconds() - cpuBefore, 0.15) << "spinning after the device went away";
        }
        if (each.restore()) {
            ASSERT_EQ(errorOf([&] { lost.OpenPort(); }), "(no error)");
            lost.WriteText("\x05");
            EXPECT_EQ(each.printer().read(1), "\x05");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, PortContract,
                         ::testing::Values(BackEnd::Pty, BackEnd::Socket, BackEnd::Rfc2217),
                         [](const auto& info) {
                             switch (info.param) {
                                 case BackEnd::Pty:
                                     return std::string("Pty");
                                 case BackEnd::Socket:
                                     return std::string("Socket");
                                 case BackEnd::Rfc2217:
                                     break;
                             }
                             return std::string("Rfc2217");
                         });

}  // namespace
}  // namespace comdireta
