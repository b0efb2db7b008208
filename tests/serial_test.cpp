// The port layer against a real pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "af_com_port.h"
#include "open_failure_text.h"
#include "support/poll_until.h"
#include "support/port_calls.h"
#include "support/pty_peer.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::errorOf;
using test::pollUntil;
using test::PtyPeer;
using test::readFromPort;

class SerialPortTest : public ::testing::Test {
protected:
    PtyPeer peer;
    std::shared_ptr<FixedPorts> ports = fixedPorts({{2, peer.path()}});
    TAfComPort port{ports};
};

TEST_F(SerialPortTest, StartsClosedOnComTwoAndOpensTheMappedDevice) {
    EXPECT_EQ(port.ComNumber(), 2);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.device(), peer.path());
    port.SelectPort(3);
    EXPECT_EQ(port.device(), "");  // a port the resolver does not name has no device
    port.SelectPort(2);
    port.OpenPort();
    EXPECT_TRUE(port.isOpen());
    const int fd = port.handle();
    port.OpenPort();  // already open: nothing
    EXPECT_EQ(port.handle(), fd);
}

TEST_F(SerialPortTest, LineIsRaw9600EightDataTwoStopNoFlowControl) {
    port.OpenPort();
    termios t{};
    ASSERT_EQ(tcgetattr(port.handle(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
}

// The settings of the pty's slave, the port's device, as the other end sees
// them through its master.
termios lineOf(const PtyPeer& peer) {
    termios t{};
    EXPECT_EQ(tcgetattr(peer.masterFd(), &t), 0);
    return t;
}

void expectEightNoneTwo(const termios& t) {
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & (PARENB | CRTSCTS));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
}

// Only the speed changes, and only until the port is opened again.
TEST_F(SerialPortTest, SetBaudRateChangesTheSpeedAloneUntilTheNextOpen) {
    struct Case {
        int baud;
        speed_t code;
    };
    const Case cases[] = {{19200, B19200}, {1200, B1200}, {115200, B115200}, {9600, B9600}};
    port.OpenPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        port.setBaudRate(c.baud);
        const termios t = lineOf(peer);
        EXPECT_EQ(cfgetospeed(&t), c.code);
        EXPECT_EQ(cfgetispeed(&t), c.code);
        expectEightNoneTwo(t);
        // The bytes still cross unchanged, 0x03 too.
        port.WriteText("\x02*15\x03");
        EXPECT_EQ(peer.read(5), "\x02*15\x03");
        peer.write("\x06");
        EXPECT_EQ(readFromPort(port, 1), "\x06");
    }
    port.setBaudRate(19200);
    port.ClosePort();
    port.setBaudRate(4800);  // closed: nothing
    EXPECT_FALSE(port.isOpen());
    port.OpenPort();
    const termios reopened = lineOf(peer);
    EXPECT_EQ(cfgetospeed(&reopened), static_cast<speed_t>(B9600));
}

// A rate the line cannot have: an error, the line as it was, the port open.
TEST_F(SerialPortTest, SetBaudRateRefusesARateTermiosHasNoNameFor) {
    port.OpenPort();
    port.setBaudRate(38400);
    for (const int baud : {0, -9600, 12345, 9601}) {
        SCOPED_TRACE(baud);
        try {
            port.setBaudRate(baud);
            ADD_FAILURE() << "no error";
        } catch (const PortError& e) {
            EXPECT_STREQ(e.what(), "Error setting parameters from DCB");
            EXPECT_EQ(e.kind(), PortError::Kind::Other);
            EXPECT_EQ(e.reason(), std::strerror(EINVAL));
        }
        EXPECT_TRUE(port.isOpen());
        const termios t = lineOf(peer);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
        expectEightNoneTwo(t);
    }
}

TEST_F(SerialPortTest, EveryByteValueCrossesBothWays) {
    port.OpenPort();
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    all += std::string("\x03\x00\x03", 3);

    port.WriteText(all);
    EXPECT_EQ(peer.read(all.size()), all);

    peer.write(all);
    EXPECT_EQ(readFromPort(port, all.size()), all);
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(port.ReadAvailable(), "");
}

TEST_F(SerialPortTest, ReceivedCountCountsWhatWaitsAndReadTakesItAll) {
    port.OpenPort();
    peer.write("\x06\x02*15+0000");
    ASSERT_TRUE(port.waitForInput(5s));
    // FIONREAD on a pty lags the writer: wait on the count itself.
    pollUntil([&] { return port.ReceivedCount() >= 10; }, 5s);
    EXPECT_EQ(port.ReceivedCount(), 10);
    EXPECT_EQ(port.ReadAvailable(), "\x06\x02*15+0000");
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_FALSE(port.waitForInput(0ms));
}

TEST_F(SerialPortTest, DiscardInputDropsWhatWaits) {
    port.OpenPort();
    peer.write("stale bytes");
    ASSERT_TRUE(port.waitForInput(5s));
    port.DiscardInput();
    EXPECT_EQ(port.ReceivedCount(), 0);
    peer.write("fresh");
    EXPECT_EQ(readFromPort(port, 5), "fresh");
}

TEST_F(SerialPortTest, BytesPutBackComeFirstUntilDiscardedOrClosed) {
    int hooks = 0;
    port.setPutBackHook([&] { ++hooks; });
    port.unread("closed");
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(hooks, 0);

    port.OpenPort();
    port.unread("\x02*15");
    EXPECT_EQ(hooks, 1) << "the descriptor will not tell of them";
    EXPECT_EQ(port.ReceivedCount(), 4);
    EXPECT_TRUE(port.waitForInput(0ms));
    peer.write("+0000");
    EXPECT_EQ(readFromPort(port, 9), "\x02*15+0000");
    EXPECT_FALSE(port.waitForInput(0ms));

    port.unread("ab");
    port.DiscardInput();
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_FALSE(port.waitForInput(0ms));

    port.unread("ab");
    port.ClosePort();
    port.OpenPort();
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(port.ReadAvailable(), "");
}

// A stop request made on another thread, as a signal handler on any thread
// makes it: the wait under way ends, however long its bound, and only that
// one; bytes that wait still come first.
TEST_F(SerialPortTest, AStopRequestEndsTheWaitUnderWayOnceAndInputStillComesFirst) {
    StopRequest stop;
    port.watchStop(&stop);
    port.OpenPort();
    const auto start = std::chrono::steady_clock::now();
    std::thread signal([&stop] { stop.request(); });
    EXPECT_FALSE(port.waitForInput(600s));
    signal.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "it waited for its bound";

    // Taken: the next wait runs its bound, and sees what comes meanwhile.
    const auto next = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.waitForInput(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - next, 200ms);
    peer.write("x");
    EXPECT_TRUE(port.waitForInput(5s));

    StopRequest second;
    port.watchStop(&second);
    second.request();
    EXPECT_TRUE(port.waitForInput(5s)) << "the byte that waits comes before the stop";
    EXPECT_EQ(port.ReadAvailable(), "x");
}

TEST_F(SerialPortTest, WriteByteQueuesOneByteAndDrainWaitsForIt) {
    port.OpenPort();
    port.WriteByte('\x06');
    EXPECT_TRUE(port.drain(2s));
    EXPECT_EQ(peer.read(1), "\x06");
}

TEST_F(SerialPortTest, WriteIsAllOrNothingAgainstTheTransmitBuffer) {
    struct Case {
        bool open;
        std::size_t first;
        std::size_t second;
        std::string error;
    };
    // The peer does not read, so what the driver cannot take stays queued;
    // a pty takes a few KiB first, so fill it before measuring.
    const Case cases[] = {
        {false, 0, 1, "Write data error [requested: 1, free: 0] - AfComPort1 "},
        {false, 0, 6, "Write data error [requested: 6, free: 0] - AfComPort1 "},
        {true, 0, 2049, "Write data error [requested: 2049, free: 2048] - AfComPort1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TAfComPort p{ports};
        if (c.open) {
            p.OpenPort();
        }
        EXPECT_EQ(errorOf([&] { p.WriteText(std::string(c.second, 'x')); }), c.error);
    }
}

TEST_F(SerialPortTest, AFullBufferRefusesTheWholeWriteAndKeepsWhatItHad) {
    port.OpenPort();
    // Fill the driver's queue (the peer reads nothing), then the 2048 bytes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string error;
    std::size_t taken = 0;
    while (error.empty() && std::chrono::steady_clock::now() < deadline) {
        error = errorOf([&] { port.WriteText(std::string(512, 'a')); });
        if (error == "(no error)") {
            error.clear();
            taken += 512;
        }
    }
    ASSERT_NE(error.find("Write data error [requested: 512, free: "), std::string::npos) << error;
    EXPECT_EQ(error.substr(error.size() - 14), " - AfComPort1 ");
    // Everything taken leaves, and nothing of the refused write: the byte
    // that follows what was taken is the next write's.
    EXPECT_EQ(peer.read(taken, 20s), std::string(taken, 'a'));
    ASSERT_TRUE(port.drain(20s));
    port.WriteText("z");
    EXPECT_EQ(peer.read(1, 20s), "z");
}

// A command right after a reply discards what is still queued; the answer
// to that reply has left by then and must reach the printer, also on a pty,
// where the driver's queue always reads empty.
TEST_F(SerialPortTest, TheAnswerToALastReplySurvivesTheNextCommandsDiscard) {
    port.OpenPort();
    const std::string frame = "\x02*15\x03\x95";
    std::string expected;
    // The printer reads while the tool writes, as a real one would.
    std::string got;
    std::thread reader([&] { got = peer.read(500 * (1 + frame.size()), 20s); });
    for (int i = 0; i < 500; ++i) {
        port.WriteByte('\x06');
        EXPECT_TRUE(port.drain(2s));
        port.DiscardInput();
        port.DiscardOutput();
        port.WriteText(frame);
        expected += "\x06" + frame;
    }
    reader.join();
    EXPECT_EQ(std::count(got.begin(), got.end(), '\x06'), 500) << "answers lost";
    EXPECT_TRUE(got == expected) << "the bytes differ from what was sent";
}

TEST_F(SerialPortTest, TheAnswerToALastReplySurvivesClosingThePort) {
    // A program that answers the printer's last reply (or sends a last
    // frame) and ends at once.
    for (int i = 0; i < 200; ++i) {
        port.OpenPort();
        port.WriteText(std::string(64, '\x06'));
        port.ClosePort();
        ASSERT_EQ(peer.read(64, 2s), std::string(64, '\x06')) << "round " << i;
    }
}

TEST_F(SerialPortTest, DiscardOutputDropsQueuedBytes) {
    port.OpenPort();
    // Fill the driver's queue, so that the rest stays in the transmit buffer.
    std::size_t taken = 0;
    for (int i = 0; i < 64; ++i) {
        if (errorOf([&] { port.WriteText(std::string(512, 'q')); }) != "(no error)") {
            break;
        }
        taken += 512;
    }
    port.DiscardOutput();
    ASSERT_EQ(port.transmitFree(), TAfComPort::kTransmitBufferSize)
        << "the transmit buffer still holds bytes";
    port.WriteText("after");
    EXPECT_TRUE(port.drain(20s));
    // What the driver had already taken may still come, then "after" at once.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!got.ends_with("after") && got.size() <= taken + 5 &&
           std::chrono::steady_clock::now() < deadline) {
        got += peer.read(1, 1s);
    }
    ASSERT_TRUE(got.ends_with("after")) << got.size() << " bytes came";
    const std::string before = got.substr(0, got.size() - 5);
    EXPECT_EQ(before.find_first_not_of('q'), std::string::npos);
    EXPECT_LT(before.size(), taken) << "nothing in the transmit buffer was dropped";
}

TEST_F(SerialPortTest, SelectPortRenumbersAndReopensOnlyAnOpenPort) {
    PtyPeer other;
    ports->set(3, other.path());
    port.SelectPort(3);  // closed: only renumbered
    EXPECT_EQ(port.ComNumber(), 3);
    EXPECT_FALSE(port.isOpen());
    port.OpenPort();
    port.WriteText("three");
    EXPECT_EQ(other.read(5), "three");

    port.SelectPort(2);  // open: closed, renumbered, opened again
    EXPECT_TRUE(port.isOpen());
    port.WriteText("two");
    EXPECT_EQ(peer.read(3), "two");

    const int fd = port.handle();
    port.SelectPort(2);  // same number: nothing
    EXPECT_EQ(port.handle(), fd);
}

TEST_F(SerialPortTest, ClosePortEndsEverythingAndAllowsReopening) {
    port.OpenPort();
    port.WriteText("x");
    port.ClosePort();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(port.ReadAvailable(), "");
    EXPECT_FALSE(port.waitForInput(1s));
    port.DiscardInput();
    port.DiscardOutput();
    port.OpenPort();
    EXPECT_TRUE(port.isOpen());
}

TEST(SerialOpenErrors, EachFailureHasItsText) {
    PtyPeer held;
    const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    char dir[] = "/tmp/comdireta-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string notATerminal = std::string(dir) + "/plain";
    ::close(::open(notATerminal.c_str(), O_CREAT | O_WRONLY, 0600));

    // error names the port by its number; with the device given by path
    // instead, "COM<n>" reads as the path. reason: the system's word. plain:
    // what a program given the path says (openFailureText), reason omitted.
    using Kind = PortError::Kind;
    struct Case {
        int port;
        std::string path;
        std::string error;
        std::string reason;
        Kind kind;
        std::string plain;
    };
    const Case cases[] = {
        {1, "/dev/comdireta-no-such-device", "Invalid port number (COM1)",
         "No such file or directory", Kind::NoDevice, "no such device"},
        {4, std::string(dir) + "/missing/ttyX", "Invalid port number (COM4)",
         "No such file or directory", Kind::NoDevice, "no such device"},
        {3, held.path(), "Can't open device COM3", "locked by another program", Kind::Busy,
         "in use"},
        {2, notATerminal, "Error setting parameters from DCB", "Inappropriate ioctl for device",
         Kind::NotSerial, "not a serial port"},
        {1, dir, "Can't open device COM1", "Is a directory", Kind::CannotOpen,
         "it cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const bool byPath : {false, true}) {
            TAfComPort port{fixedPorts({{c.port, byPath ? "/dev/null" : c.path}})};
            port.SelectPort(c.port);
            if (byPath) {
                port.useDevice(c.path);
            }
            std::string error;
            std::string reason;
            try {
                port.OpenPort();
            } catch (const PortError& e) {
                error = e.what();
                reason = e.reason();
                EXPECT_EQ(e.kind(), c.kind);
                EXPECT_EQ(openFailureText(e, c.path),
                          "cannot open " + c.path + ": " + c.plain + " (" + c.reason + ")");
            }
            std::string expected = c.error;
            if (const auto com = expected.find("COM"); byPath && com != std::string::npos) {
                expected.replace(com, 4, c.path);
            }
            EXPECT_EQ(error, expected);
            EXPECT_EQ(reason, c.reason);
            EXPECT_FALSE(port.isOpen());
            EXPECT_EQ(port.ReceivedCount(), 0);
        }
    }
    ::close(holder);
    ::unlink(notATerminal.c_str());
    ::rmdir(dir);
}

TEST(SerialOpenErrors, ASecondPortOnTheSameDeviceIsRefusedEvenForRoot) {
    PtyPeer peer;
    const auto ports = fixedPorts({{2, peer.path()}});
    TAfComPort first{ports};
    first.OpenPort();
    TAfComPort second{ports};
    EXPECT_EQ(errorOf([&] { second.OpenPort(); }), "Can't open device COM2");
    // The refused open left the holder's exclusive mode as it was.
    int exclusive = 0;
    ASSERT_EQ(ioctl(first.handle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    first.ClosePort();
    second.OpenPort();  // free again
    EXPECT_TRUE(second.isOpen());
}

// A device gone met by each call in turn: tests/port_contract_test.cpp, on
// every back end.

TEST(SerialDeviceLoss, TheSenderThreadFindingItIsReportedOnTheNextCall) {
    PtyPeer peer;
    TAfComPort port{fixedPorts({{2, peer.path()}})};
    port.OpenPort();
    // Fill the driver's queue (the peer reads nothing), so that the rest
    // waits in the transmit buffer with the sender blocked on the device.
    while (errorOf([&] { port.WriteText(std::string(512, 'x')); }) == "(no error)") {
    }
    peer.hangUp();
    // The sender meets the hang-up on its own; the next call reports it once.
    std::string error;
    pollUntil(
        [&] {
            try {
                port.drain(100ms);
                port.waitForInput(100ms);
            } catch (const PortError& e) {
                error = e.what();
            }
            return !error.empty();
        },
        5s);
    EXPECT_EQ(error, "Device COM2 was disconnected");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(errorOf([&] { port.WriteByte('x'); }),
              "Write data error [requested: 1, free: 0] - AfComPort1 ");
}

}  // namespace
}  // namespace comdireta
