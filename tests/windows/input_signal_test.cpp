// The port's input signal for a window on Windows (armInputSignal), on every
// back end: the Linux virtual printer that run_under_wine.sh puts on COM1,
// and the one it puts behind ser2net, over raw TCP and RFC 2217. It sleeps
// while nothing comes, is set by the printer's answer, and the byte that
// Wine's pending one-byte read took stays first.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "af_com_port.h"
#include "frame.h"
#include "support/hex.h"
#include "support/port_calls.h"
#include "support/wine_lines.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::hex;

constexpr int kAnsweringPort = 1;  // answers "*15" with ACK and its reply

// "COM1", or the variable that names a network address of a printer that
// answers the same.
class Win32InputSignal : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string line = GetParam();
        if (line == "COM1") {
            port.SelectPort(kAnsweringPort);
            return;
        }
        const char* device = std::getenv(line.c_str());
        ASSERT_NE(device, nullptr) << line << " is not set (run_under_wine.sh sets it)";
        port.useDevice(device);
    }

    TAfComPort port;
};

// Everything the printer sends for one command: ACK and the 11-byte reply.
std::string readAnswer(TAfComPort& port) {
    return test::readFromPort(port, 1 + 11);
}

// Until bytes are counted, sleeping on the signal each time it is armed:
// over Telnet it may be set by commands that carry no data. A signal armed
// and never set fails.
bool inputSignalled(TAfComPort& port) {
    for (int i = 0; i < 10; ++i) {
        void* event = nullptr;
        switch (port.armInputSignal(event)) {
            case TAfComPort::InputSignal::Waiting:
                return true;
            case TAfComPort::InputSignal::None:
                return false;
            case TAfComPort::InputSignal::Armed:
                if (WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) {
                    return false;
                }
                break;
        }
        if (port.ReceivedCount() > 0) {
            return true;
        }
    }
    return false;
}

TEST_P(Win32InputSignal, SleepsUntilThePrinterAnswersAndKeepsTheBytesInOrder) {
    port.OpenPort();
    port.DiscardInput();

    void* event = nullptr;
    // Under Wine the comm event ends at once without an event the first
    // time; the port then arms its read, on which it sleeps.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(port.armInputSignal(event), TAfComPort::InputSignal::Armed);
        if (WaitForSingleObject(event, 300) == WAIT_TIMEOUT) {
            break;
        }
    }
    ASSERT_EQ(port.armInputSignal(event), TAfComPort::InputSignal::Armed);
    // A network line's may be set by a command of its server's; never by
    // data that is not there.
    if (WaitForSingleObject(event, 300) == WAIT_OBJECT_0) {
        EXPECT_EQ(port.ReceivedCount(), 0) << "input where none was sent";
    }

    port.WriteText(buildFrame("*15"));
    ASSERT_TRUE(inputSignalled(port));
    const std::string got = readAnswer(port);
    ASSERT_EQ(got.size(), 1u + 11u) << hex(got);
    EXPECT_EQ(hex(got.substr(0, 11)), hex("\x06\x02*15+0000\x03"));
    EXPECT_TRUE(checksumMatches(got.substr(1))) << hex(got);
    port.WriteByte('\x06');
    EXPECT_TRUE(port.drain(2s));
}

TEST_P(Win32InputSignal, AnArmedSignalIsCalledOffByDiscardAndClose) {
    port.OpenPort();
    void* event = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(port.armInputSignal(event), TAfComPort::InputSignal::Armed);
    }
    // Whatever is armed, a command still goes through whole.
    port.DiscardInput();
    EXPECT_EQ(port.ReceivedCount(), 0);
    port.WriteText(buildFrame("*15"));
    EXPECT_EQ(readAnswer(port).size(), 1u + 11u);
    port.WriteByte('\x06');
    EXPECT_TRUE(port.drain(2s));

    ASSERT_EQ(port.armInputSignal(event), TAfComPort::InputSignal::Armed);
    port.ClosePort();
    EXPECT_EQ(port.armInputSignal(event), TAfComPort::InputSignal::None);
    EXPECT_EQ(event, nullptr);
    port.OpenPort();  // and again, armed afresh
    EXPECT_EQ(port.armInputSignal(event), TAfComPort::InputSignal::Armed);
}

INSTANTIATE_TEST_SUITE_P(Lines, Win32InputSignal, test::wineLines(), test::wineLineName);

}  // namespace
}  // namespace comdireta
