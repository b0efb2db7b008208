// The port's input signal for a window on Windows (armInputSignal), against
// the Linux virtual printer that run_under_wine.sh puts on COM1: it sleeps
// while nothing comes, is set by the printer's answer, and the byte that
// Wine's pending one-byte read took stays first.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "af_com_port.h"
#include "frame.h"
#include "support/hex.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::hex;

constexpr int kPrinterPort = 1;  // answers "*15" with ACK and its reply

// Everything the printer sends for one command: ACK and the 11-byte reply.
std::string readAnswer(TAfComPort& port) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 1 + 11 && std::chrono::steady_clock::now() < deadline) {
        if (port.waitForInput(100ms)) {
            got += port.ReadAvailable();
        }
    }
    return got;
}

TEST(Win32InputSignal, SleepsUntilThePrinterAnswersAndKeepsTheBytesInOrder) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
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
    EXPECT_EQ(WaitForSingleObject(event, 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "set while nothing came";

    port.WriteText(buildFrame("*15"));
    ASSERT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_GT(port.ReceivedCount(), 0);
    const std::string got = readAnswer(port);
    ASSERT_EQ(got.size(), 1u + 11u) << hex(got);
    EXPECT_EQ(hex(got.substr(0, 11)), hex("\x06\x02*15+0000\x03"));
    EXPECT_TRUE(checksumMatches(got.substr(1))) << hex(got);
    port.WriteByte('\x06');
    EXPECT_TRUE(port.drain(2s));
}

TEST(Win32InputSignal, AnArmedSignalIsCalledOffByDiscardAndClose) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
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

}  // namespace
}  // namespace comdireta
