// The real comdireta.exe under Wine, on an X server of its own, against the
// Linux virtual printer: driven as an operator drives it (clicks where the
// layout puts the controls, the keyboard for the boxes) and read as an
// operator reads it (the memos' lines and the boxes' texts, through a small
// Windows program run in the same Wine, win_window_probe.exe). What crossed
// the line is read from the printer's frame log.
//
// One Wine prefix for the whole run: COM2 is the printer, through a link
// that each test's printer takes over (HKLM\Software\Wine\Ports), COM3 has
// no device.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "display_text.h"
#include "escape.h"
#include "form_layout.h"
#include "form_texts.h"
#include "frame.h"
#include "support/child_process.h"
#include "support/hex.h"
#include "support/logged_frame.h"
#include "support/poll_until.h"
#include "support/printer_frame.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"
#include "support/wine_session.h"
#include "support/x_display.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::pollUntil;
using test::pressReturnOn;
using test::printerFrame;
using test::runToEnd;
using test::WineSession;
using test::xdotool;

// The controls' centres in the window's client area, which is the X window
// itself: with no window manager, Wine draws no frame.
const form::Point kLeituraX = form::centre(form::Control::LeituraX);
const form::Point kCupomFiscal = form::centre(form::Control::CupomFiscal);
const form::Point kStatus = form::centre(form::Control::Status);
const form::Point kCom2 = form::centre(form::Control::Port2);
const form::Point kCom3 = form::centre(form::Control::Port3);

// The Win32 window numbers its controls in the layout's order from 101.
constexpr int kFirstId = 101;

// A frame as the printer's log writes it.
std::string logged(const std::string& bytes) {
    return "frame \"" + escapeBytes(bytes) + "\"";
}

// A reply as the printer sends it: the text, ETX and the checksum.
class WineWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* windows = std::getenv("COMDIRETA_WINDOWS_BUILD");
        windows_ = windows == nullptr ? "" : windows;
        if (windows_.empty()) {
            return;  // every test skips
        }
        // COM3 is left to Wine, which gives it to nothing on a machine with
        // one serial device of its own (that takes COM1).
        session_ = new WineSession({{2, "printer"}});
    }

    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }

    void SetUp() override {
        if (windows_.empty()) {
            GTEST_SKIP() << "COMDIRETA_WINDOWS_BUILD names no Windows build";
        }
    }

    void TearDown() override { stop(); }

    void stop() {
        tool.reset();
        printer.reset();
    }

    static std::string printerLink() { return (session_->folder() / "printer").string(); }

    void startPrinter(const std::vector<std::string>& options = {}) {
        // A working time of 5 ms unless the test gives its own: the sim
        // refuses an option given twice.
        std::vector<std::string> args = {COMDIRETA_SIM_PATH, "--link", printerLink(), "--no-pace"};
        if (std::find(options.begin(), options.end(), "--work-ms") == options.end()) {
            args.insert(args.end(), {"--work-ms", "5"});
        }
        args.insert(args.end(), options.begin(), options.end());
        printer = std::make_unique<ChildProcess>(args);
        ASSERT_TRUE(printer->waitForLine("printer on ", 10s)) << "the printer did not start";
    }

    // `traces`: Wine's debug channels to turn on for the tool (WINEDEBUG),
    // whose lines then come with its output.
    void launch(const std::string& traces = {}) {
        std::vector<std::string> argv = session_->command(windows_ + "/win32_window/comdireta.exe");
        if (!traces.empty()) {
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c", "exec env WINEDEBUG=\"$0\" \"$@\" 2>&1", traces});
        }
        tool = std::make_unique<ChildProcess>(argv);
    }

    // Once the boxes before it are closed: the tool's window.
    void findWindow() {
        window = test::findWindow("Direta - STX");
        ASSERT_FALSE(window.empty()) << "the window did not appear";
    }

    // Starts the printer (with `simOptions`) and the tool, and closes the
    // start-up notice as the operator would; `window` is then the tool's.
    void start(const std::vector<std::string>& simOptions = {}, const std::string& traces = {}) {
        startPrinter(simOptions);
        launch(traces);
        ASSERT_TRUE(pressReturnOn("^comdireta$")) << "no start-up notice";
        findWindow();
    }

    // The user's ports file in the prefix: %APPDATA%\comdireta\ports.conf.
    static std::filesystem::path portsFile() {
        for (const auto& user :
             std::filesystem::directory_iterator(session_->prefix() / "drive_c" / "users")) {
            const auto roaming = user.path() / "AppData" / "Roaming";
            if (user.path().filename() != "Public" && std::filesystem::is_directory(roaming)) {
                return roaming / "comdireta" / "ports.conf";
            }
        }
        return {};
    }

    // The window's size on the screen: its client area (see kLeituraX).
    std::pair<int, int> windowSize() {
        int width = 0;
        int height = 0;
        std::vector<std::string> lines;
        xdotool({"getwindowgeometry", "--shell", window}, 20s, &lines);
        for (const std::string& line : lines) {
            if (line.rfind("WIDTH=", 0) == 0) {
                width = std::stoi(line.substr(6));
            } else if (line.rfind("HEIGHT=", 0) == 0) {
                height = std::stoi(line.substr(7));
            }
        }
        return {width, height};
    }

    bool click(form::Point p, int times = 1) { return test::click(p, window, times); }

    // Tab until the control numbered `id` has the focus.
    bool tabTo(const std::string& id) {
        if (!xdotool({"windowfocus", "--sync", window})) {
            return false;
        }
        for (std::size_t i = 0; i <= form::kControls.size(); ++i) {
            const std::vector<std::string> before = probe({"focus"});
            if (!before.empty() && before.front() == id) {
                return true;
            }
            if (!xdotool({"key", "Tab"})) {
                return false;
            }
            // The focus moves when the window has taken the key.
            pollUntil([&] { return probe({"focus"}) != before; });
        }
        return false;
    }

    // What win_window_probe.exe reads (see there).
    std::vector<std::string> probe(std::vector<std::string> args) {
        return runToEnd(session_->command(windows_ + "/tests/windows/win_window_probe.exe", args))
            .lines;
    }

    // Memo n's lines, once it has `count`.
    std::vector<std::string> memo(int n, int count = 0) {
        return probe({"memo", std::to_string(n), std::to_string(count)});
    }

    // The open boxes, once there are `count`: "CAPTION|ICON|TEXT" each.
    std::vector<std::string> boxes(int count = 0) {
        return probe({"boxes", std::to_string(count)});
    }

    static std::string box(const std::string& text, bool stop = false) {
        return "comdireta|" + std::string(stop ? "stop" : "none") + "|" + text;
    }

    // The command text of the next frame that the tool sends.
    std::string nextCommand() { return test::loggedCommand(expectLine("tool>sim frame \"\\x02")); }

    // The next log line that holds `text`.
    std::string expectLine(const std::string& text) {
        const auto line = printer->waitForLine(text, 20s);
        EXPECT_TRUE(line) << "never logged: " << text;
        return line.value_or("");
    }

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
                return line->substr(line->find("\\x02") + 4, 3);
            }
        }
        ADD_FAILURE() << "the click sent nothing";
        return "";
    }

    static std::string windows_;
    static WineSession* session_;
    std::unique_ptr<ChildProcess> printer;
    std::unique_ptr<ChildProcess> tool;
    std::string window;
};

std::string WineWindow::windows_;
WineSession* WineWindow::session_ = nullptr;

TEST_F(WineWindow, TheStartUpNoticeComesBeforeTheWindow) {
    startPrinter();
    launch();
    ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", "^comdireta$"}, 30s));
    EXPECT_FALSE(xdotool({"search", "--onlyvisible", "--name", "Direta - STX"}))
        << "the window is shown before the notice is closed";
    std::string notice = form::texts::kStartupNotice;
    notice.replace(notice.find('\n'), 1, "\\n");
    EXPECT_EQ(boxes(1), std::vector<std::string>{box(notice)});
    ASSERT_TRUE(pressReturnOn("^comdireta$"));
    EXPECT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", "Direta - STX"}, 30s));
}

// At 144 dots per inch (150 %) every place and size is half as large again.
TEST_F(WineWindow, TheLayoutScalesWithTheDisplaysDotsPerInch) {
    start();
    const auto [width, height] = windowSize();
    stop();
    auto setDpi = [&](int dpi) {
        return session_->setRegistry("HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD",
                                     std::to_string(dpi));
    };
    ASSERT_TRUE(setDpi(144));
    struct Back {
        std::function<bool(int)> set;
        ~Back() { set(96); }
    } back{setDpi};
    start();
    const auto [scaledWidth, scaledHeight] = windowSize();
    EXPECT_NEAR(scaledWidth, width * 3 / 2, 6);
    EXPECT_NEAR(scaledHeight, height * 3 / 2, 6);
    EXPECT_EQ(clickWhenIdle({kLeituraX.x * 3 / 2, kLeituraX.y * 3 / 2}), "*15");
    EXPECT_EQ(clickWhenIdle({kStatus.x * 3 / 2, kStatus.y * 3 / 2}), "*34");
}

// Tab goes round the controls in the layout's order; in a memo it moves on
// too, and the port buttons are one stop.
TEST_F(WineWindow, TabGoesRoundTheControlsInTheLayoutsOrder) {
    start();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
    // The port buttons are one stop, at the first of them (none is selected).
    std::vector<std::string> order;
    for (form::Control c : form::tabRound()) {
        const int port = form::portOf(c);
        if (port <= 1) {
            order.push_back(std::to_string(kFirstId + static_cast<int>(c)));
        }
    }
    order.push_back(order.front());
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(xdotool({"key", "Tab"}));
        // The focus moves when the window has taken the key: look until it has.
        std::vector<std::string> focus;
        pollUntil([&] {
            focus = probe({"focus"});
            return focus.empty() || focus.front() != (seen.empty() ? "0" : seen.back());
        });
        seen.push_back(focus.empty() ? "" : focus.front());
    }
    EXPECT_EQ(seen, order);
}

TEST_F(WineWindow, LeituraXShowsTheFrameAndTheReplyItAcknowledged) {
    start();
    ASSERT_TRUE(click(kLeituraX));
    expectLine("tool>sim " + logged(buildFrame("*15")) + " checksum ok");
    expectLine("sim>tool ack");
    expectLine("sim>tool " + logged(printerFrame("*15+0000")));
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1), std::vector<std::string>{form::displayText(printerFrame("*15+0000"))});
    EXPECT_EQ(memo(2, 1), std::vector<std::string>{form::displayText(buildFrame("*15"))});
    EXPECT_TRUE(boxes().empty());
}

// What each way a "Leitura X" can end shows, box after box.
TEST_F(WineWindow, ErrorCodesNaksAndDamagedRepliesShowTheirBoxes) {
    struct Case {
        const char* fault;
        std::vector<std::string> boxes;  // in order, each closed before the next
    };
    const Case cases[] = {
        {"*15=error:0042", {"Erro: 0042"}},
        {"*15=nak", {form::texts::kNakAnswer, "Erro: #21"}},
        // The damaged reply's box, then the command's: it wrote no result.
        {"*15=corrupt", {form::texts::kBadChecksum, "Erro: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        start({"--fault-for", c.fault});
        ASSERT_TRUE(click(kLeituraX));
        for (const std::string& text : c.boxes) {
            EXPECT_EQ(boxes(1), std::vector<std::string>{box(text)});
            ASSERT_TRUE(pressReturnOn("^comdireta$"));
        }
        stop();
    }
}

TEST_F(WineWindow, ADamagedReplyIsAnsweredWithNakAndItsResendReadInsideTheBox) {
    start({"--fault-for", "*15=corrupt"});
    ASSERT_TRUE(click(kLeituraX));
    expectLine("checksum bad (fault corrupt)");
    expectLine("tool>sim nak");
    // The checksum box is open now; the printer's second try is taken by the
    // poll meanwhile, and shown at once.
    expectLine("(resend 1)");
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1), std::vector<std::string>{form::displayText(printerFrame("*15+0000"))});
    EXPECT_EQ(boxes(), std::vector<std::string>{box(form::texts::kBadChecksum)});
    EXPECT_TRUE(pressReturnOn("^comdireta$"));
}

TEST_F(WineWindow, CupomFiscalSendsItsFourFramesInOrder) {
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
        expectLine("tool>sim " + logged(STX + text + ETX + static_cast<char>(sum)) +
                   " checksum ok");
        expectLine("sim>tool ack");
        expectLine("sim>tool frame \"\\x02" + text.substr(0, 3) + "+0000");
        expectLine("tool>sim ack");
    }
    EXPECT_EQ(memo(1, 4).size(), 4u);
    EXPECT_EQ(memo(2, 4).size(), 4u);
}

// While a command waits the window is frozen; what the operator does to it
// meanwhile is dropped, not replayed when the wait ends.
TEST_F(WineWindow, ADoubleClickOnCupomFiscalPrintsOneReceipt) {
    start({"--work-ms", "1500"});
    ASSERT_TRUE(click(kCupomFiscal, 2));
    EXPECT_EQ(nextCommand(), "*01");
    EXPECT_EQ(nextCommand(), "*02|1|00000000000001|1,00|Un|T12,00%|teste");
    EXPECT_EQ(nextCommand(), "*06|1|11,00");
    EXPECT_EQ(nextCommand(), "*07|volte sempre!!!");
    expectLine("sim>tool frame \"\\x02*07+0000");
    expectLine("tool>sim ack");
    // A replayed second click would send "*01" before this one is taken.
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
}

// Keys given while the window is frozen are dropped as clicks are: Space
// pressed twice on "Cupom Fiscal" while its first command waits.
TEST_F(WineWindow, SpaceTwiceOnCupomFiscalPrintsOneReceipt) {
    start({"--work-ms", "1500"});
    ASSERT_TRUE(tabTo(std::to_string(kFirstId + static_cast<int>(form::Control::CupomFiscal))));
    ASSERT_TRUE(xdotool({"key", "--delay", "150", "space", "space"}));
    EXPECT_EQ(nextCommand(), "*01");
    EXPECT_EQ(nextCommand(), "*02|1|00000000000001|1,00|Un|T12,00%|teste");
    EXPECT_EQ(nextCommand(), "*06|1|11,00");
    EXPECT_EQ(nextCommand(), "*07|volte sempre!!!");
    expectLine("sim>tool frame \"\\x02*07+0000");
    expectLine("tool>sim ack");
    // A replayed second Space would send "*01" before this click is taken.
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
}

// The poll's slow tick (a timer, for a port whose driver has no wait that
// sleeps) never runs while no port is open: it would wake the window for
// nothing. Wine's message channel tells each timer the window sets.
TEST_F(WineWindow, NoPollTimerRunsWhileNoPortIsOpen) {
    std::error_code error;
    if (std::filesystem::is_symlink(session_->prefix() / "dosdevices" / "com3", error)) {
        GTEST_SKIP() << "Wine gave COM3 to one of this machine's serial devices";
    }
    start({}, "+msg");
    // A box shown while the port is closed, after one that failed to open.
    ASSERT_TRUE(click(kCom3));
    EXPECT_EQ(boxes(1), std::vector<std::string>{box("Invalid port number (COM3)", true)});
    ASSERT_TRUE(pressReturnOn("^comdireta$"));
    // A memo's own timer, once it has the focus: everything the tool traced
    // before it has been read by then.
    ASSERT_TRUE(click(form::centre(form::Control::ReplyMemo)));
    if (!tool->waitForLine("timeout 500", 20s)) {
        std::string traced;
        for (const std::string& line : tool->lines()) {
            traced += line + "\n";
        }
        FAIL() << "no timer of the memo traced:\n" << traced;
    }
    // The slow tick is the window's timer 1, every 50 ms: "NtUserSetTimer
    // Added HWND 1 (nil) timeout 50".
    for (const std::string& line : tool->lines()) {
        EXPECT_FALSE(line.find("NtUserSetTimer Added") != std::string::npos &&
                     line.ends_with(" 1 (nil) timeout 50"))
            << line;
    }
}

TEST_F(WineWindow, StatusNeverShowsErro) {
    start({"--fault-for", "*34=error:0042"});
    ASSERT_TRUE(click(kStatus));
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1), std::vector<std::string>{form::displayText(printerFrame("*34-0042"))});
    EXPECT_TRUE(boxes().empty());
}

TEST_F(WineWindow, RepliesThePrinterSendsOnItsOwnAreAcknowledgedIdleOrInABox) {
    start({"--fault-for", "*15=error:0042"});
    ASSERT_TRUE(click(kCom2));  // opens the port: nothing is sent
    // Idle: a success goes straight to the memo, an error code to a box first.
    printer->writeLine("send *34+0000");
    expectLine("sim>tool " + logged(printerFrame("*34+0000")));
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1), std::vector<std::string>{form::displayText(printerFrame("*34+0000"))});
    printer->writeLine("send *34-0013");
    expectLine("tool>sim ack");
    EXPECT_EQ(boxes(1), std::vector<std::string>{box("Erro: 0013")});
    EXPECT_EQ(memo(1).size(), 1u) << "the line comes once its box is closed";
    ASSERT_TRUE(pressReturnOn("^comdireta$"));
    EXPECT_EQ(memo(1, 2).back(), form::displayText(printerFrame("*34-0013")));

    // While the command's own box is open, the poll reads the next one.
    ASSERT_TRUE(click(kLeituraX));
    EXPECT_EQ(boxes(1), std::vector<std::string>{box("Erro: 0042")});
    printer->writeLine("send *34+0000");
    expectLine("sim>tool " + logged(printerFrame("*34+0000")));
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 4).back(), form::displayText(printerFrame("*34+0000")));
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(pressReturnOn("^comdireta$"));
}

TEST_F(WineWindow, APortWithNoDeviceShowsTheErrorBoxAndTheWindowGoesOn) {
    // Wine gives the serial devices it finds the lowest numbers no mapping
    // takes: on a machine with one (ttyS0, as here), COM1.
    std::error_code error;
    if (std::filesystem::is_symlink(session_->prefix() / "dosdevices" / "com3", error)) {
        GTEST_SKIP() << "Wine gave COM3 to one of this machine's serial devices";
    }
    start();
    ASSERT_TRUE(click(kCom3));
    EXPECT_EQ(boxes(1), std::vector<std::string>{box("Invalid port number (COM3)", true)});
    ASSERT_TRUE(pressReturnOn("^comdireta$"));
    ASSERT_TRUE(click(kCom2));
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1).size(), 1u);
}

// The ports file in the user's APPDATA: its bad lines in a box after the
// notice, before the window; its good ones move the ports.
TEST_F(WineWindow, ThePortsFileMovesAPortAndItsBadLinesAreShownAfterTheNotice) {
    const auto file = portsFile();
    ASSERT_FALSE(file.empty()) << "no APPDATA folder in the prefix";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "COM3=COM2\r\nCOM4 COM2\r\n";
    struct Remove {
        std::filesystem::path file;
        ~Remove() { std::filesystem::remove(file); }
    } remove{file};
    startPrinter();
    launch();
    ASSERT_TRUE(pressReturnOn("^comdireta$")) << "no start-up notice";
    EXPECT_EQ(boxes(1), std::vector<std::string>{
                            box("Linhas ignoradas no arquivo de portas:\\n"
                                "%APPDATA%\\comdireta\\ports.conf:2: n\u00e3o \u00e9 uma "
                                "defini\u00e7\u00e3o (COM<n>=DISPOSITIVO): \"COM4 COM2\"")});
    ASSERT_TRUE(pressReturnOn("^comdireta$"));
    findWindow();
    ASSERT_TRUE(click(kCom3));
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1).size(), 1u);
}

TEST_F(WineWindow, ThePrinterGoneShowsOneBoxAndTheNextCommandOpensThePortAgain) {
    start();
    ASSERT_TRUE(click(kLeituraX));
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 1).size(), 1u);
    printer.reset();  // the printer's end of the line closes
    EXPECT_EQ(boxes(1), std::vector<std::string>{box("Device COM2 was disconnected.", true)});
    ASSERT_TRUE(pressReturnOn("^comdireta$"));
    startPrinter();
    EXPECT_EQ(clickWhenIdle(kLeituraX), "*15");
    expectLine("tool>sim ack");
    EXPECT_EQ(memo(1, 2).size(), 2u);
    // A second box for the same loss would be open by now.
    EXPECT_TRUE(boxes().empty());
}

// A port that the user's ports file maps to the network, in front of the
// printer behind ser2net: a whole session, a command and a frame the
// printer sends on its own, over raw TCP and over RFC 2217.
TEST_F(WineWindow, ASessionOnAPortMappedToTheNetwork) {
    const auto file = portsFile();
    ASSERT_FALSE(file.empty()) << "no APPDATA folder in the prefix";
    std::filesystem::create_directories(file.parent_path());
    struct Remove {
        std::filesystem::path file;
        ~Remove() { std::filesystem::remove(file); }
    } remove{file};
    for (const auto mode : {test::Ser2Net::Mode::Raw, test::Ser2Net::Mode::Rfc2217}) {
        SCOPED_TRACE(test::modeName(mode));
        startPrinter();
        test::Ser2Net server(std::filesystem::canonical(printerLink()).string(), "9600n82");
        std::ofstream(file) << "COM2=" << server.url(mode) << "\r\n";
        launch();
        ASSERT_TRUE(pressReturnOn("^comdireta$")) << "no start-up notice";
        findWindow();
        ASSERT_TRUE(click(kLeituraX));
        expectLine("tool>sim " + logged(buildFrame("*15")) + " checksum ok");
        expectLine("tool>sim ack");
        EXPECT_EQ(memo(1, 1),
                  std::vector<std::string>{form::displayText(printerFrame("*15+0000"))});
        printer->writeLine("send *34-0013");
        expectLine("tool>sim ack");
        EXPECT_EQ(boxes(1), std::vector<std::string>{box("Erro: 0013")});
        ASSERT_TRUE(pressReturnOn("^comdireta$"));
        EXPECT_EQ(memo(1, 2).back(), form::displayText(printerFrame("*34-0013")));
        EXPECT_EQ(clickWhenIdle(kStatus), "*34");
        expectLine("tool>sim ack");
        EXPECT_EQ(memo(1, 3).size(), 3u);
        stop();
    }
}

// The answer to the printer's last reply leaves before the port closes,
// however late the printer reads it: under Wine a pty's queue always reads
// empty, and a purge at the close threw away what it had not read yet, so
// the printer sent its reply again to a program that had gone.
TEST_F(WineWindow, TheAnswerToTheLastReplyOutlivesTheProgramThatSentIt) {
    test::PtyPeer printer;  // reads only when told to
    std::filesystem::remove(printerLink());
    std::filesystem::create_symlink(printer.path(), printerLink());
    ChildProcess send(
        session_->command(windows_ + "/send/comdireta-send.exe", {"--port", "2", "*15"}));
    ASSERT_EQ(test::hex(printer.read(6, 30s)), test::hex(buildFrame("*15")));
    printer.write("\x06" + printerFrame("*15+0000"));
    ASSERT_EQ(send.waitForExit(30s), 0);
    EXPECT_EQ(test::hex(printer.read(1, 2s)), "06");
}

}  // namespace
}  // namespace comdireta
