// The real program on a real (virtual) display, driven as an operator drives
// it: clicks where the layout puts the buttons, the keyboard for the boxes.
// What crossed the line is read from the virtual printer's frame log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "escape.h"
#include "form_layout.h"
#include "frame.h"
#include "support/child_process.h"
#include "support/held_relay.h"
#include "support/logged_frame.h"
#include "support/scratch_config.h"
#include "support/ser2net.h"
#include "support/x_display.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::click;
using test::pressReturnOn;
using test::xdotool;

// Where the window lies with no window manager: its client area at 233,127.
constexpr form::Point kWindow{form::kWindowPlace.left, form::kWindowPlace.top};
const form::Point kLeituraX = test::onScreen(form::Control::LeituraX, kWindow);
const form::Point kCupomFiscal = test::onScreen(form::Control::CupomFiscal, kWindow);
const form::Point kStatus = test::onScreen(form::Control::Status, kWindow);
const form::Point kCom2 = test::onScreen(form::Control::Port2, kWindow);
const form::Point kCom3 = test::onScreen(form::Control::Port3, kWindow);

// A frame as the printer's log writes it.
std::string logged(const std::string& bytes) {
    return "frame \"" + escapeBytes(bytes) + "\"";
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new test::XDisplay();
        unsetenv("QT_QPA_PLATFORM");
        // A desktop session gives every program a private runtime folder; Qt
        // complains without one.
        static char runtime[] = "/tmp/comdireta-e2e-XXXXXX";
        if (getenv("XDG_RUNTIME_DIR") == nullptr && mkdtemp(runtime) != nullptr) {
            setenv("XDG_RUNTIME_DIR", runtime, 1);
        }
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    // Starts the printer (with `simOptions`) and the tool on COM2, and closes
    // the start-up notice as the operator would.
    void start(std::vector<std::string> simOptions = {}) {
        startPrinter(std::move(simOptions));
        setenv("COMDIRETA_COM2", printerDevice.c_str(), 1);
        startTool();
    }

    void startPrinter(std::vector<std::string> simOptions = {}) {
        // A working time of 5 ms unless the test gives its own: the sim
        // refuses an option given twice.
        std::vector<std::string> simArgs = {COMDIRETA_SIM_PATH, "--no-pace"};
        if (std::find(simOptions.begin(), simOptions.end(), "--work-ms") == simOptions.end()) {
            simArgs.insert(simArgs.end(), {"--work-ms", "5"});
        }
        simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
        printer = std::make_unique<ChildProcess>(simArgs);
        const auto first = printer->waitForLine("printer on ");
        ASSERT_TRUE(first);
        printerDevice = first->substr(first->rfind(' ') + 1);
    }

    void startTool() {
        tool = std::make_unique<ChildProcess>(std::vector<std::string>{COMDIRETA_TOOL_PATH});
        ASSERT_TRUE(pressReturnOn("^comdireta$")) << "no start-up notice";
        ASSERT_FALSE(test::findWindow("Direta - STX").empty()) << "the window did not appear";
    }

    // The printer acknowledges the next command and keeps its reply until
    // sendReply(): the window waits for as long as the test needs to give it
    // input, however slow the machine.
    void holdNextReply() {
        printer->writeLine("fault ack-only");
        expectLine("request \"fault ack-only\"");
    }
    // The held reply, once the command has been acknowledged.
    void sendReply(const std::string& text) {
        expectLine("sim>tool ack");
        printer->writeLine("send " + text);
    }

    // The command text of the next frame that the tool sends.
    std::string nextCommand() { return test::loggedCommand(expectLine("tool>sim frame \"\\x02")); }

    // Clicks at p once the window is idle again, and gives back the command
    // that the click sent. The log's last line can come a moment before the
    // wait has ended in the window, and a click then is rightly dropped: such
    // a click is given again, a few times at most.
    std::string clickWhenIdle(form::Point p) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!click(p)) {
                break;
            }
            if (const auto line = printer->waitForLine("tool>sim frame \"\\x02", 3s)) {
                return test::loggedCommand(*line);
            }
        }
        ADD_FAILURE() << "the click sent nothing";
        return "";
    }

    // The next log line that holds `text`.
    std::string expectLine(const std::string& text) {
        const auto line = printer->waitForLine(text, 10s);
        EXPECT_TRUE(line) << "never logged: " << text;
        return line.value_or("");
    }

    static test::XDisplay* display_;
    std::unique_ptr<ChildProcess> printer;
    std::string printerDevice;
    std::unique_ptr<ChildProcess> tool;
};

test::XDisplay* EndToEnd::display_ = nullptr;

TEST_F(EndToEnd, LeituraXSendsItsFrameAndAcknowledgesTheReply) {
    start();
    ASSERT_TRUE(click(kLeituraX));
    EXPECT_EQ(logged(buildFrame("*15")), "frame \"\\x02*15\\x03\\x95\"");
    EXPECT_NE(expectLine("tool>sim " + logged(buildFrame("*15"))).find("checksum ok"),
              std::string::npos);
    expectLine("sim>tool ack");
    expectLine("sim>tool " + logged(buildFrame("*15+0000")));
    expectLine("tool>sim ack");
}

TEST_F(EndToEnd, CupomFiscalSendsItsFourFramesInOrder) {
    start();
    ASSERT_TRUE(click(kCupomFiscal));
    const std::pair<std::string, unsigned char> receipt[] = {
        {"*01", 0x90},
        {"*02|1|00000000000001|1,00|Un|T12,00%|teste", 0x58},
        {"*06|1|11,00", 0xAC},
        {"*07|volte sempre!!!", 0x4B},
    };
    for (const auto& [text, sum] : receipt) {
        SCOPED_TRACE(text);
        const std::string frame = STX + text + ETX + static_cast<char>(sum);
        expectLine("tool>sim " + logged(frame) + " checksum ok");
        expectLine("sim>tool ack");
        expectLine("sim>tool frame \"\\x02" + text.substr(0, 3) + "+0000");
        expectLine("tool>sim ack");
    }
}

TEST_F(EndToEnd, ACorruptedReplyIsAnsweredWithNak) {
    start({"--fault-for", "*15=corrupt"});
    ASSERT_TRUE(click(kLeituraX));
    expectLine("checksum bad (fault corrupt)");
    expectLine("tool>sim nak");
    // The checksum box is open now; the printer's second try is taken by the
    // poll meanwhile.
    expectLine("(resend 1)");
    expectLine("tool>sim ack");
    EXPECT_TRUE(pressReturnOn("^comdireta$"));
}

TEST_F(EndToEnd, AReplyRightBehindAStatusFrameIsAcknowledgedToo) {
    // No working time: the status frame and the reply leave together.
    start({"--fault-for", "*15=status-mid", "--work-ms", "0"});
    ASSERT_TRUE(click(kLeituraX));
    expectLine("(fault status-mid)");
    // One answer for each frame, however they fell into reads.
    expectLine("tool>sim ack");
    expectLine("tool>sim ack");
    EXPECT_TRUE(pressReturnOn("^comdireta$"));  // the status change
}

TEST_F(EndToEnd, AReplyWhileIdleIsAcknowledged) {
    start();
    ASSERT_TRUE(click(kLeituraX));  // opens the port
    expectLine("tool>sim ack");
    printer->writeLine("send *15+0000");
    expectLine("sim>tool " + logged(buildFrame("*15+0000")));
    expectLine("tool>sim ack");
}

// Without a display the program says so in one line and ends with status 1,
// instead of Qt's abort.
TEST(NoDisplay, SaysHowToStartOneAndEndsWithStatus1) {
    const char* const environments[] = {"", "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM="};
    for (const char* environment : environments) {
        SCOPED_TRACE(std::string("environment: ") + environment);
        ChildProcess tool({"/bin/sh", "-c",
                           std::string("exec env -i ") + environment + " \"$0\" 2>&1 </dev/null",
                           COMDIRETA_TOOL_PATH});
        const auto line = tool.waitForLine("", 10s);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line,
                  "comdireta: no display to show the window on (DISPLAY is not set); start "
                  "one, e.g. Xvfb :99 & DISPLAY=:99 comdireta");
        EXPECT_EQ(tool.waitForExit(10s), 1);
        EXPECT_EQ(tool.lines().size(), 1u);
    }
}

// While a command waits the window is frozen; what the operator does to it
// meanwhile is dropped, not replayed when the wait ends.
TEST_F(EndToEnd, ADoubleClickOnCupomFiscalPrintsOneReceipt) {
    start();
    holdNextReply();
    ASSERT_TRUE(click(kCupomFiscal, {}, 2));
    EXPECT_EQ(nextCommand(), "*01");
    sendReply("*01+0000");  // both clicks were given by now
    EXPECT_EQ(nextCommand(), "*02|1|00000000000001|1,00|Un|T12,00%|teste");
    EXPECT_EQ(nextCommand(), "*06|1|11,00");
    EXPECT_EQ(nextCommand(), "*07|volte sempre!!!");
    expectLine("sim>tool frame \"\\x02*07+0000");
    expectLine("tool>sim ack");
    // A replayed second click would send "*01" before this one is taken.
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
    expectLine("tool>sim ack");
    // Given after the wait, a click prints a second receipt.
    EXPECT_EQ(clickWhenIdle(kCupomFiscal), "*01");
}

TEST_F(EndToEnd, KeysAndClicksDuringAWaitAreDropped) {
    start();
    holdNextReply();
    ASSERT_TRUE(click(kLeituraX));  // "Leitura X" has the focus now
    EXPECT_EQ(nextCommand(), "*15");
    // Space would press "Leitura X" again; "Com3" would move the port away
    // from the printer.
    ASSERT_TRUE(xdotool({"key", "space"}));
    ASSERT_TRUE(click(kCom3));
    ASSERT_TRUE(click(kLeituraX));
    sendReply("*15+0000");
    expectLine("sim>tool frame \"\\x02*15+0000");
    expectLine("tool>sim ack");
    EXPECT_EQ(clickWhenIdle(kStatus), "*34");
}

// The printer behind ser2net, named in the ports file as an operator would:
// the window's own open, poll and exchange over RFC 2217.
TEST_F(EndToEnd, LeituraXThroughSer2NetNamedInThePortsFile) {
    startPrinter();
    test::Ser2Net server(printerDevice);
    test::ScratchConfig scratch;
    scratch.writePorts("COM2=" + server.url(test::Ser2Net::Mode::Rfc2217) + "\n");
    ASSERT_NO_FATAL_FAILURE(startTool());
    ASSERT_TRUE(click(kLeituraX));
    expectLine("tool>sim " + logged(buildFrame("*15")) + " checksum ok");
    expectLine("sim>tool ack");
    expectLine("sim>tool " + logged(buildFrame("*15+0000")));
    expectLine("tool>sim ack");
    // A frame the printer sends on its own reaches the window's poll too.
    printer->writeLine("send *15+0000");
    expectLine("sim>tool " + logged(buildFrame("*15+0000")));
    expectLine("tool>sim ack");
}

// Opening a network port freezes the window until the server has answered;
// what the operator did to it meanwhile is dropped when the open ends, as
// after a wait for the printer.
TEST_F(EndToEnd, AClickDuringASlowOpenIsDroppedWhenTheOpenEnds) {
    startPrinter();
    test::Ser2Net server(printerDevice);
    test::HeldRelay relay(server.port(test::Ser2Net::Mode::Rfc2217));
    test::ScratchConfig scratch;
    scratch.writePorts("COM2=rfc2217://127.0.0.1:" + std::to_string(relay.port()) + "\n");
    ASSERT_NO_FATAL_FAILURE(startTool());
    ASSERT_TRUE(click(kCom2));
    ASSERT_TRUE(relay.waitConnected(10s)) << "the port was not opened";
    // The window is in the open now, and stays there until the relay lets
    // the server's answers through.
    ASSERT_TRUE(click(kCupomFiscal));
    relay.release();
    // A replayed click would send "*01" before this one is taken.
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
    expectLine("tool>sim ack");
}

}  // namespace
}  // namespace comdireta
