// The port's contract on Windows, one table of promises on every back end:
// the Win32 device on COM1 and a network line over Winsock, raw TCP and RFC
// 2217, to ser2net; behind each, a virtual printer that run_under_wine.sh
// starts (it answers "*15" with ACK and "*15+0000"). The Linux rows, where
// the test holds the printer's end itself, are tests/port_contract_test.cpp;
// the input signal's, input_signal_test.cpp.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "af_com_port.h"
#include "frame.h"
#include "support/hex.h"
#include "support/port_calls.h"
#include "support/wine_lines.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::errorOf;
using test::hex;

// "COM1", or the variable that names the printer's network address.
class Win32Contract : public ::testing::TestWithParam<const char*> {
protected:
    bool network() const { return std::string(GetParam()) != "COM1"; }

    // The device as a program names it, and how the port's texts name it.
    std::string device() const {
        if (!network()) {
            return "COM1";
        }
        const char* address = std::getenv(GetParam());
        return address != nullptr ? address : "";
    }

    // Points `port` at the printer and opens it; a server lets its device
    // go a moment after its last client, so a network line tries again.
    void openOn(TAfComPort& port) {
        ASSERT_FALSE(device().empty()) << GetParam() << " is set by run_under_wine.sh";
        port.useDevice(device());
        const std::string error = test::openWithin(port);
        ASSERT_TRUE(port.isOpen()) << error;
    }

    TAfComPort port;
};

// Until `n` bytes wait, sleeping on the port.
bool awaitReceived(TAfComPort& port, int n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (port.ReceivedCount() < n) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        port.waitForInput(100ms);
    }
    return true;
}

TEST_P(Win32Contract, OpeningAMissingDeviceIsAnInvalidPortNumber) {
    const std::string missing = !network() ? "COM9"
                                : std::string(GetParam()) == "COMDIRETA_TEST_SOCKET"
                                    ? "socket://127.0.0.1:1"
                                    : "rfc2217://127.0.0.1:1";
    TAfComPort nowhere;
    nowhere.useDevice(missing);
    EXPECT_EQ(errorOf([&] { nowhere.OpenPort(); }), "Invalid port number (" + missing + ")");
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_EQ(nowhere.ReceivedCount(), 0);
}

TEST_P(Win32Contract, ADeviceInUseIsRefusedAndFreeOnceClosed) {
    if (!network()) {
        // Wine lets a second CreateFile of a COM port through, share mode 0
        // or not; Windows refuses it (Win32OpenErrors has its text).
        GTEST_SKIP() << "Wine does not refuse a second open of a COM port";
    }
    ASSERT_NO_FATAL_FAILURE(openOn(port));
    TAfComPort second;
    second.useDevice(device());
    EXPECT_EQ(errorOf([&] { second.OpenPort(); }), "Can't open device " + device());
    EXPECT_FALSE(second.isOpen());
    port.ClosePort();
    ASSERT_NO_FATAL_FAILURE(openOn(second));
}

// A command out, its answer back, and drain waits for what was queued.
TEST_P(Win32Contract, BytesCrossBothWaysAndDrainWaitsForThem) {
    ASSERT_NO_FATAL_FAILURE(openOn(port));
    port.DiscardInput();
    port.WriteText(buildFrame("*15"));
    EXPECT_TRUE(port.drain(2s));
    EXPECT_EQ(port.transmitFree(), TAfComPort::kTransmitBufferSize);
    ASSERT_TRUE(awaitReceived(port, 12));
    const std::string got = port.ReadAvailable();
    EXPECT_EQ(hex(got), hex("\x06" + buildFrame("*15+0000")));
    port.WriteByte('\x06');
    EXPECT_TRUE(port.drain(2s));
}

TEST_P(Win32Contract, DiscardInputDropsWhatWaits) {
    ASSERT_NO_FATAL_FAILURE(openOn(port));
    port.DiscardInput();
    port.WriteText(buildFrame("*15"));
    ASSERT_TRUE(awaitReceived(port, 12));
    port.DiscardInput();
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(port.ReadAvailable(), "");
    port.WriteByte('\x06');  // the printer's reply, taken
    EXPECT_TRUE(port.drain(2s));
}

INSTANTIATE_TEST_SUITE_P(Lines, Win32Contract, test::wineLines(), test::wineLineName);

}  // namespace
}  // namespace comdireta
