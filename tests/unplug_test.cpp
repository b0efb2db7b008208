// A printer that goes away (a cable pulled, a USB adapter unplugged) while
// the window runs: one box each time, the port closed afterwards, no core
// spinning, and the next command opens the port again or says it is gone.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <thread>

#include "form1.h"
#include "support/box_watcher.h"
#include "support/child_process.h"
#include "support/cpu_time.h"
#include "support/resource_ceilings.h"
#include "support/fake_printer.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::BoxWatcher;
using test::ChildProcess;
using test::cpuSeconds;
using test::waitUntil;

const QString kGone = "Device COM2 was disconnected.";

class UnplugTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/comdireta-unplug-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        link_ = dir_ + "/printer";
    }
    void TearDown() override {
        form.reset();
        printer.reset();
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
    }

    // A request the printer has taken, before the tool goes on.
    void request(const std::string& line) {
        printer->writeLine(line);
        ASSERT_TRUE(printer->waitForLine("request \"" + line + "\""));
    }

    // The printer behind a link, as /dev/serial/by-id names an adapter;
    // with `reopen` it comes back on a new device after a hang-up.
    void start(bool reopen) {
        std::vector<std::string> args = {COMDIRETA_SIM_PATH, "--no-pace", "--work-ms", "5",
                                         "--link",           link_};
        if (reopen) {
            args.push_back("--reopen");
        }
        printer = std::make_unique<ChildProcess>(args);
        ASSERT_TRUE(printer->waitForLine("printer on "));
        form = std::make_unique<TForm1>();
        form->port().setResolver(fixedPorts({{2, link_}}));
        boxes.seen.clear();
        form->show();
    }

    // After the box that reported the loss: no other box comes, the port is
    // closed, and the window does not spin on the dead device.
    void expectOneQuietBox() {
        ASSERT_TRUE(waitUntil([&] { return !boxes.seen.empty() && boxes.openCount() == 0; }));
        const double cpu = cpuSeconds();
        EXPECT_FALSE(waitUntil([&] { return boxes.seen.size() > 1; }, 400ms));
        if (test::kResourceCeilings) {
            EXPECT_LT(cpuSeconds() - cpu, 0.2) << "the window spins on the dead device";
        }
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, kGone);
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(form->port().isOpen());
        EXPECT_EQ(form->port().ReceivedCount(), 0);
    }

    // The next command finds the printer again.
    void expectNextCommandWorks() {
        ASSERT_TRUE(printer->waitForLine("printer on "));  // the new device
        boxes.seen.clear();
        const auto replies = form->Memo1->toPlainText().size();
        form->Button1->click();
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_TRUE(form->port().isOpen());
        EXPECT_GT(form->Memo1->toPlainText().size(), replies);
    }

    std::string dir_;
    std::string link_;
    std::unique_ptr<ChildProcess> printer;
    BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

TEST_F(UnplugTest, WhileIdle) {
    start(true);
    form->RadioButton2->click();
    ASSERT_TRUE(form->port().isOpen());
    printer->writeLine("hangup");
    expectOneQuietBox();
    expectNextCommandWorks();
}

TEST_F(UnplugTest, MidReply) {
    start(true);
    request("fault hangup");
    form->Button1->click();
    expectOneQuietBox();
    expectNextCommandWorks();
}

TEST_F(UnplugTest, MidCommandWhileWaitingForTheAnswer) {
    start(true);
    request("fault silent");
    // The window's thread is inside the command when the cable goes.
    std::thread puller([&] {
        if (printer->waitForLine("tool>sim frame", 10s)) {
            printer->writeLine("hangup");
        }
    });
    form->Button1->click();
    puller.join();
    expectOneQuietBox();
    expectNextCommandWorks();
}

TEST_F(UnplugTest, ADeviceThatStaysGoneIsNamedOnTheNextCommand) {
    start(false);
    form->RadioButton2->click();
    printer->writeLine("hangup");
    expectOneQuietBox();
    ASSERT_TRUE(printer->waitForExit());
    boxes.seen.clear();
    form->Button1->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Invalid port number (COM2)");
}

TEST_F(UnplugTest, ADeviceHeldByAnotherProgramIsRefusedEvenToRoot) {
    start(false);
    ChildProcess holder(
        {"/usr/bin/flock", "--exclusive", "--no-fork", link_, "-c", "echo held; exec sleep 60"});
    ASSERT_TRUE(holder.waitForLine("held"));
    form->Button1->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Can't open device COM2.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(form->port().isOpen());
}

// A printer behind ser2net: the server stopped while the window sits idle
// with the port open is the same single box, and the next command after it
// has come back connects again.
TEST_F(UnplugTest, TheNetworkServerGoneWhileIdle) {
    test::FakePrinter printer;
    test::Ser2Net server(printer.path());
    form = std::make_unique<TForm1>();
    form->port().setResolver(fixedPorts({{2, server.url(test::Ser2Net::Mode::Rfc2217)}}));
    boxes.seen.clear();
    form->show();
    form->RadioButton2->click();
    ASSERT_TRUE(form->port().isOpen());
    server.stop();
    expectOneQuietBox();

    server.start();
    boxes.seen.clear();
    form->Button1->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(form->port().isOpen());
    EXPECT_EQ(printer.framesHeard(), std::vector<std::string>{"*15"});
}

}  // namespace
}  // namespace comdireta
