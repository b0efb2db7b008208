// The port and the exchange on Windows, through the Win32 comm API, against
// the Linux virtual printer on the COM ports that run_under_wine.sh maps.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "af_com_port.h"
#include "exchange.h"
#include "frame.h"
#include "open_failure_text.h"
#include "support/hex.h"
#include "support/port_calls.h"
#include "form_texts.h"
#include "support/recording_view.h"
#include "support/scripted_port.h"
#include "win32_open_error.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::errorOf;
using test::hex;
using test::RecordingView;

// The ports as run_under_wine.sh maps them.
constexpr int kPrinterPort = 1;  // answers by command: see kRows
constexpr int kUnplugPort = 2;   // hangs up half way through the reply to *15, then comes back
constexpr int kNotSerial = 5;    // /dev/null
constexpr int kNoSuchPort = 9;   // not mapped

// CPU this process has used, every thread, in seconds.
double cpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

TEST(Win32OpenErrors, EachWin32ErrorOfCreateFileHasItsText) {
    // Wine answers only ERROR_FILE_NOT_FOUND of these (an unmapped COM
    // port): a second opener is not refused there, so the others are known
    // by the table alone.
    struct Case {
        DWORD error;
        const char* text;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, "Invalid port number (COM3)"},
        {ERROR_PATH_NOT_FOUND, "Invalid port number (COM3)"},
        {ERROR_INVALID_NAME, "Invalid port number (COM3)"},
        {ERROR_BAD_UNIT, "Invalid port number (COM3)"},
        {ERROR_DEV_NOT_EXIST, "Invalid port number (COM3)"},
        {ERROR_DEVICE_NOT_CONNECTED, "Invalid port number (COM3)"},
        {ERROR_NOT_READY, "Invalid port number (COM3)"},
        {ERROR_ACCESS_DENIED, "Can't open device COM3"},  // another program holds it
        {ERROR_SHARING_VIOLATION, "Can't open device COM3"},
        {ERROR_GEN_FAILURE, "Can't open device COM3"},
        {ERROR_BUSY, "Can't open device COM3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(win32OpenErrorText(c.error, "COM3"), c.text);
    }
    EXPECT_EQ(win32OpenErrorText(ERROR_FILE_NOT_FOUND, "COM4"), "Invalid port number (COM4)");
    // The system says why, for programs that can show more than the operator's text.
    EXPECT_EQ(win32OpenError(ERROR_ACCESS_DENIED, "COM3").what(),
              std::string("Can't open device COM3"));
    EXPECT_FALSE(win32OpenError(ERROR_ACCESS_DENIED, "COM3").reason().empty());
}

// What a program given a COM port by name (comdireta-send --device,
// comdireta-sim --device) says when another program holds it: Wine lets a
// second program open a port, so the refusal itself is not seen here.
TEST(Win32Port, APortHeldByAnotherProgramIsSaidToBeInUse) {
    const std::string said =
        openFailureText(win32OpenError(ERROR_ACCESS_DENIED, "COM11"), "COM11");
    EXPECT_EQ(said.rfind("cannot open COM11: in use (", 0), 0u) << said;
}

TEST(Win32Port, PortNIsComNItself) {
    EXPECT_EQ(TAfComPort::devicePath(1), "\\\\.\\COM1");
    EXPECT_EQ(TAfComPort::devicePath(4), "\\\\.\\COM4");
}

TEST(Win32Port, APortThatDoesNotExistIsAnInvalidPortNumber) {
    TAfComPort port;
    port.SelectPort(kNoSuchPort);
    EXPECT_EQ(errorOf([&] { port.OpenPort(); }), "Invalid port number (COM9)");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_EQ(port.ReadAvailable(), "");
    EXPECT_FALSE(port.waitForInput(0ms));
    EXPECT_EQ(errorOf([&] { port.WriteByte('\x06'); }),
              "Write data error [requested: 1, free: 0] - AfComPort1 ");
}

// Wine opens any file as a COM port and refuses the first comm call on one
// that is not a terminal: the later steps of an open fail there, and the
// device must be closed again.
TEST(Win32Port, ADeviceThatIsNoSerialPortFailsTheSettingsAndIsClosedAgain) {
    TAfComPort port;
    port.SelectPort(kNotSerial);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            port.OpenPort();
            ADD_FAILURE() << "opened";
        } catch (const PortError& e) {
            EXPECT_STREQ(e.what(), "Error setting timeouts");
            EXPECT_FALSE(e.reason().empty());
        }
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.ReceivedCount(), 0);
    }
}

TEST(Win32Port, OpensExclusivelyWith9600EightNoneTwoAndReadsThatNeverWait) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
    port.OpenPort();
    ASSERT_TRUE(port.isOpen());
    const auto handle = port.handle();
    port.OpenPort();  // already open: nothing
    EXPECT_EQ(port.handle(), handle);

    HANDLE device = static_cast<HANDLE>(port.handle());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(device, &dcb));
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(CBR_9600));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    // DTR and RTS raised for as long as the port is open, as the printer
    // expects; never left to flow control. Wine on a pty cannot read the
    // modem lines and reports both raised whatever the DCB said (checked:
    // DTR_CONTROL_DISABLE passes there); a Windows port shows what was set.
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(device, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);

    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(device, &mask));
    EXPECT_EQ(mask & EV_RXCHAR, static_cast<DWORD>(EV_RXCHAR));

    // Nothing has come: a read returns at once, empty.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadAvailable(), "");
    EXPECT_EQ(port.ReceivedCount(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    port.ClosePort();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.ReceivedCount(), 0);
    port.OpenPort();  // and again
    EXPECT_TRUE(port.isOpen());
}

// Only the speed changes, and only until the port is opened again; a rate
// of none is refused with the line as it was.
TEST(Win32Port, SetBaudRateChangesTheSpeedAloneUntilTheNextOpen) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
    port.OpenPort();
    auto line = [&] {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(static_cast<HANDLE>(port.handle()), &dcb));
        return dcb;
    };
    for (const DWORD baud : {19200ul, 4800ul}) {
        SCOPED_TRACE(baud);
        port.setBaudRate(static_cast<int>(baud));
        const DCB dcb = line();
        EXPECT_EQ(dcb.BaudRate, baud);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
        EXPECT_FALSE(dcb.fOutxCtsFlow);
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
    }
    EXPECT_EQ(errorOf([&] { port.setBaudRate(0); }), "Error setting parameters from DCB");
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(line().BaudRate, 4800ul);
    port.ClosePort();
    port.OpenPort();
    EXPECT_EQ(line().BaudRate, static_cast<DWORD>(CBR_9600));
}

TEST(Win32Port, WaitForInputSleepsOnThePortAndWakesForTheAnswer) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
    port.OpenPort();
    port.DiscardInput();

    const double cpuBefore = cpuSeconds();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.waitForInput(400ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.15) << "spinning while nothing comes";

    port.WriteText(buildFrame("*15"));
    ASSERT_TRUE(port.waitForInput(5s));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 1 + 11 && std::chrono::steady_clock::now() < deadline) {
        if (port.waitForInput(100ms)) {
            EXPECT_GT(port.ReceivedCount(), 0);
            got += port.ReadAvailable();
        }
    }
    ASSERT_EQ(got.size(), 1u + 11u) << hex(got);
    EXPECT_EQ(hex(got.substr(0, 11)), hex("\x06\x02*15+0000\x03"));
    EXPECT_TRUE(checksumMatches(got.substr(1))) << hex(got);
    port.WriteByte('\x06');
    EXPECT_TRUE(port.drain(2s));
}

TEST(Win32Port, WritesAreAllOrNothingAgainstTheTransmitBuffer) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
    port.OpenPort();
    EXPECT_EQ(errorOf([&] { port.WriteText(std::string(2049, 'x')); }),
              "Write data error [requested: 2049, free: 2048] - AfComPort1 ");
    port.WriteText("");  // nothing
    EXPECT_TRUE(port.drain(1s));
    // Nothing waits to leave, so nothing is thrown away, and nothing fails.
    port.DiscardOutput();
    port.DiscardInput();
    EXPECT_EQ(port.ReceivedCount(), 0);
}

// The exchange's main rows, each against the printer's own answer.
struct Row {
    const char* name;
    const char* command;
    const char* printerDoes;
    const char* result;  // what SendCommand leaves in a result that held "?"
    const char* message;
    bool commandShown;
    bool replyShown;
    // The printer answers our NAK with the reply once more, after the
    // exchange has ended: taken here, or it would pass for the next row's
    // answer (the rows share one printer).
    bool resendsAfterOurNak = false;
};
const Row kRows[] = {
    {"AckAndReply", "*15", "ACK and its reply", "0000", "", true, true},
    {"Nak", "*01", "NAK", "#21", form::texts::kNakAnswer, false, false},
    {"BadChecksum", "*34", "a reply with a bad checksum, every time", "?", form::texts::kBadChecksum,
     true, false, true},
    {"NoAnswer", "*06|1|11,00", "nothing", "?", form::texts::kNoAnswer, false, false},
    {"ErrorCode", "*07|volte sempre!!!", "ACK and error 0010", "0010", "", true, true},
    {"ReplyInPieces", "*02|1|00000000000001|1,00|Un|T12,00%|teste", "its reply a byte at a time",
     "0000", "", true, true},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.command;
}

class Win32Exchange : public ::testing::TestWithParam<Row> {};

TEST_P(Win32Exchange, OneCommandThroughComOne) {
    const Row& row = GetParam();
    SCOPED_TRACE(row.printerDoes);
    TAfComPort port;
    port.SelectPort(kPrinterPort);
    RecordingView view;
    PrinterLink link(port);
    link.bounds().firstAnswer = 1500ms;
    link.bounds().firstReplyByte = 5s;
    std::string result = "?";
    test::sendCommand(link, view, row.command, result);
    EXPECT_EQ(result, row.result);
    if (*row.message == '\0') {
        EXPECT_TRUE(view.messages.empty()) << view.messages.front();
    } else {
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages.front().substr(0, std::string(row.message).size()), row.message);
    }
    EXPECT_EQ(view.commandLines.size(), row.commandShown ? 1u : 0u);
    if (row.commandShown) {
        EXPECT_EQ(hex(view.commandLines.front()), hex(buildFrame(row.command)));
    }
    ASSERT_EQ(view.replyLines.size(), row.replyShown ? 1u : 0u);
    if (row.replyShown) {
        EXPECT_TRUE(checksumMatches(view.replyLines.front())) << hex(view.replyLines.front());
        EXPECT_EQ(resultCode(view.replyLines.front()), row.result);
    }
    // The answer to the reply leaves before the port closes.
    EXPECT_TRUE(port.drain(2s));
    if (row.resendsAfterOurNak) {
        std::string late;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        auto whole = [&] {
            const std::size_t etx = late.find('\x03');
            return etx != std::string::npos && late.size() > etx + 1;
        };
        while (!whole() && std::chrono::steady_clock::now() < deadline) {
            if (port.waitForInput(100ms)) {
                late += port.ReadAvailable();
            }
        }
        EXPECT_TRUE(whole()) << hex(late);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Win32Exchange, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Win32Exchange, CommandsFollowEachOtherOnOneOpenPort) {
    TAfComPort port;
    port.SelectPort(kPrinterPort);
    RecordingView view;
    PrinterLink link(port);
    for (int i = 0; i < 5; ++i) {
        std::string result;
        test::sendCommand(link, view, "*15", result);
        EXPECT_EQ(result, "0000") << "command " << i;
    }
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.replyLines.size(), 5u);
}

TEST(Win32DeviceLoss, ThePulledPortIsReportedOnceThenClosedAndOpensAgain) {
    TAfComPort port;
    port.SelectPort(kUnplugPort);
    RecordingView view;
    PrinterLink link(port);
    std::string result = "?";
    // ACK, half the reply, then the line goes.
    EXPECT_EQ(errorOf([&] { test::sendCommand(link, view, "*15", result); }), "Device COM2 was disconnected");
    EXPECT_EQ(result, "?");
    EXPECT_FALSE(port.isOpen());
    const double cpuBefore = cpuSeconds();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(port.ReceivedCount(), 0);
    }
    EXPECT_EQ(port.ReadAvailable(), "");
    EXPECT_FALSE(port.waitForInput(200ms));
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.15) << "spinning after the device went away";

    // The printer comes back on a new device behind the same name. Until it
    // has, the name leads nowhere (Wine may even open it): each try is a
    // whole command, bounded by its wait for the answer.
    link.bounds().firstAnswer = 300ms;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (result != "0000" && std::chrono::steady_clock::now() < deadline) {
        (void)errorOf([&] { test::sendCommand(link, view, "*01", result); });
        if (result != "0000") {
            port.ClosePort();
        }
    }
    EXPECT_EQ(result, "0000");
    EXPECT_TRUE(port.isOpen());
}

// Winsock to ser2net in front of a third printer (run_under_wine.sh), both
// ways: an exchange, a second client refused with the server's words, and
// nothing listening.
TEST(NetworkLine, Ser2NetIsReachedOverWinsockBothWays) {
    for (const char* variable : {"COMDIRETA_TEST_SOCKET", "COMDIRETA_TEST_RFC2217"}) {
        const char* address = std::getenv(variable);
        ASSERT_NE(address, nullptr) << variable << " is set by run_under_wine.sh";
        SCOPED_TRACE(address);
        TAfComPort port;
        port.useDevice(address);
        // ser2net lets the device go a moment after its last client: the
        // other way in may find it held still.
        const std::string error = test::openWithin(port);
        ASSERT_TRUE(port.isOpen()) << error;
        PrinterLink link(port);
        EXPECT_EQ(link.SendCommand("*15").code, "0000");
        TAfComPort second;
        second.useDevice(address);
        try {
            second.OpenPort();
            ADD_FAILURE() << "a second client was let in";
        } catch (const PortError& e) {
            EXPECT_EQ(e.what(), "Can't open device " + std::string(address));
            EXPECT_EQ(e.reason(), "Port already in use");
        }
        port.ClosePort();
    }
    TAfComPort nobody;
    nobody.useDevice("rfc2217://127.0.0.1:1");
    EXPECT_EQ(errorOf([&] { nobody.OpenPort(); }), "Invalid port number (rfc2217://127.0.0.1:1)");
}

}  // namespace
}  // namespace comdireta
