// The reply poll: frames the printer sends while no command runs, with real
// boxes closed by the test and the printer on a pseudo-terminal.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "display.h"
#include "form1.h"
#include "form_texts.h"
#include "frame.h"
#include "support/box_watcher.h"
#include "support/cpu_time.h"
#include "support/resource_ceilings.h"
#include "support/fake_printer.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::BoxWatcher;
using test::cpuSeconds;
using test::FakePrinter;
using test::memoLines;
using test::printerFrame;
using test::SeenBox;
using test::waitUntil;
using test::withBadChecksum;

// Ties a form to a printer on a pseudo-terminal and records each box the form opens. A test sends
// frames from the printer's side, then checks three places: what the printer heard back, which
// boxes were seen, and what the memo holds.
class PollTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        // COM2 is the one port mapped, to the pseudo-terminal, and nothing opens it here: a test
        // does so through openPort() or a command's button. The boxes seen so far are dropped
        // afterwards, so each test counts from zero.
        form->port().setResolver(fixedPorts({{2, printer.path()}}));
        boxes.seen.clear();
        form->show();
    }
    void openPort() {
        form->RadioButton2->click();
        ASSERT_TRUE(form->port().isOpen());
    }
    // Waits until the printer has had `n` answers (ACK or NAK) from the tool.
    bool answered(int n) {
        // The count runs from the printer's start and is never reset, so a test that sends several
        // frames must ask for the running total, not for one more.
        return waitUntil([&] { return printer.count("ack") + printer.count("nak") >= n; });
    }

    // Members are destroyed in reverse order: the form goes first, while the box watcher and the
    // printer's end of the line still exist.
    FakePrinter printer;
    BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

TEST_F(PollTest, AClosedPortIsNeverRead) {
    printer.send(printerFrame("*15-0001"));
    // This wait has to run out, so a passing test takes the full 300 ms. On an open port the same
    // frame would bring an ACK and the box "Erro: 0001", so silence here means that it was not
    // read.
    EXPECT_FALSE(waitUntil([&] { return !printer.heard().empty() || !boxes.seen.empty(); }, 300ms));
    EXPECT_TRUE(memoLines(form->Memo1).isEmpty());
}

// One unsolicited frame each: what the tool answers, shows and appends.
TEST_F(PollTest, EachKindOfUnsolicitedFrame) {
    // `boxes` holds the expected texts in the order they open, empty for none; `appended` says
    // whether the whole frame ends up as a line of the memo.
    struct Case {
        const char* what;
        std::string frame;
        std::string answer;
        std::vector<QString> boxes;
        bool appended;
    };
    const std::string ok = printerFrame("*15+0000");
    const std::string failed = printerFrame("*15-0042");
    const std::string status = printerFrame("*15!0040");
    const std::string other = printerFrame("*15?0040");
    // A well-formed frame that is too short to carry a result: it still earns its ACK, but there
    // is nothing in it to show or append.
    const std::string four = printerFrame("ab");
    const Case cases[] = {
        {"+0000: appended, no box", ok, "ack", {}, true},
        {"- with a code: box, then appended", failed, "ack", {"Erro: 0042"}, true},
        {"status change: box, nothing appended",
         status,
         "ack",
         {QString::fromUtf8(form::texts::kStatusChange) + displayBytes(status)},
         false},
        {"other sign: nothing", other, "ack", {}, false},
        {"bad checksum: NAK, nothing", withBadChecksum(failed), "nak", {}, false},
        {"four bytes: nothing", four, "ack", {}, false},
    };
    openPort();
    // The port stays open from case to case and answered() counts from the start, so the expected
    // total grows by one per frame.
    int answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.seen.clear();
        form->Memo1->clear();
        bool appendedBeforeClose = false;
        // The policy runs while the box is open, which is the moment to look at the memo. The
        // empty function it returns sets no condition for closing the box.
        boxes.setPolicy([&](int, const SeenBox&) {
            appendedBeforeClose = !memoLines(form->Memo1).isEmpty();
            return std::function<bool()>();
        });
        printer.send(c.frame);
        ASSERT_TRUE(answered(++answers));
        EXPECT_EQ(printer.heard().back(), c.answer);
        // Whatever shows, shows within the wait; then nothing more comes.
        waitUntil([&] { return boxes.seen.size() >= c.boxes.size() && boxes.openCount() == 0; });
        // The results of both waits are dropped on purpose: if one runs out, the comparisons below
        // show what differs.
        waitUntil([&] { return memoLines(form->Memo1).size() == (c.appended ? 1 : 0); }, 200ms);
        EXPECT_EQ(boxes.texts(), c.boxes);
        EXPECT_FALSE(appendedBeforeClose);
        EXPECT_EQ(memoLines(form->Memo1),
                  c.appended ? QStringList{displayBytes(c.frame)} : QStringList{});
        // Boxes raised by a frame are plain, unlike the Critical one for a lost device.
        for (const auto& b : boxes.seen) {
            EXPECT_EQ(b.icon, QMessageBox::NoIcon);
            EXPECT_EQ(b.title, applicationTitle());
        }
    }
}

TEST_F(PollTest, AReplyDuringACommandsBoxIsTakenByThePoll) {
    // Two separate sends, the ACK and then the refusal. There is no openPort() here: the command
    // opens the port itself.
    printer.setRule([](const std::string& c) {
        return std::vector<std::string>{std::string(1, ACK), test::replyTo(c, '-', "0001")};
    });
    const std::string late = printerFrame("*15+0000");
    boxes.setPolicy([&](int index, const SeenBox&) -> std::function<bool()> {
        if (index != 0) {
            return {};
        }
        printer.send(late);  // while "Erro: 0001" is open
        // The box stays open until the memo has two lines. That can only come true if the command
        // appended its reply before showing the box, and the poll keeps running beneath it.
        return [&] { return memoLines(form->Memo1).size() == 2; };
    });
    form->Button1->click();
    EXPECT_EQ(boxes.texts(), std::vector<QString>{"Erro: 0001"});
    EXPECT_EQ(memoLines(form->Memo1),
              (QStringList{displayBytes(test::replyTo("*15", '-', "0001")), displayBytes(late)}));
    // One ACK is for the command's reply and one for the late frame.
    EXPECT_TRUE(
        printer.waitHeard([](auto& h) { return std::count(h.begin(), h.end(), "ack") == 2; }));
}

TEST_F(PollTest, TwoRepliesStackTheirBoxesAndAppendAsTheyClose) {
    openPort();
    const std::string first = printerFrame("*15-0001");
    const std::string second = printerFrame("*15-0002");
    std::vector<QStringList> memoWhenClosing;
    boxes.setPolicy([&](int index, const SeenBox&) -> std::function<bool()> {
        if (index == 0) {
            printer.send(second);  // read while the first box is open
            // With only the first box open, openCount() is already 1, so the count of boxes seen
            // is needed too: the first box closes only after the second has come and gone.
            return [&] { return boxes.seen.size() == 2 && boxes.openCount() == 1; };
        }
        // Returning true at the first call lets the second box close at once, and leaves exactly
        // one snapshot of the memo.
        return [&] {
            memoWhenClosing.push_back(memoLines(form->Memo1));
            return true;
        };
    });
    printer.send(first);
    ASSERT_TRUE(waitUntil([&] { return memoLines(form->Memo1).size() == 2; }));
    EXPECT_EQ(boxes.texts(), (std::vector<QString>{"Erro: 0001", "Erro: 0002"}));
    // The snapshot is empty: with both boxes open, neither frame has been appended.
    EXPECT_EQ(memoWhenClosing, std::vector<QStringList>{QStringList{}});
    // The second frame comes first, because its box closed first.
    EXPECT_EQ(memoLines(form->Memo1), (QStringList{displayBytes(second), displayBytes(first)}));
}

// A printer that sends its next frame before our answer to the one before:
// the frames are read in one go, yet each is answered and reported as if
// they had come one by one.
TEST_F(PollTest, FramesThatArriveTogetherAreEachTaken) {
    openPort();
    const std::string status = printerFrame("*15!0040");
    const std::string ok = printerFrame("*15+0000");
    const std::string failed = printerFrame("*15-0042");
    printer.send(status + ok + failed);
    ASSERT_TRUE(answered(3));
    // Two lines from three frames, as the status frame is shown but not appended.
    ASSERT_TRUE(waitUntil([&] { return memoLines(form->Memo1).size() == 2; }));
    EXPECT_EQ(printer.heard(), (std::vector<std::string>{"ack", "ack", "ack"}));
    EXPECT_EQ(boxes.texts(),
              (std::vector<QString>{QString::fromUtf8(form::texts::kStatusChange) + displayBytes(status),
                                    "Erro: 0042"}));
    EXPECT_EQ(memoLines(form->Memo1), (QStringList{displayBytes(ok), displayBytes(failed)}));
}

TEST_F(PollTest, AFrameBehindACommandsReplyIsTakenByThePoll) {
    const std::string status = printerFrame("*15!0040");
    const std::string reply = test::replyTo("*15");
    // Both frames are in one string, so they go out in a single send behind the ACK.
    printer.setRule([&](const std::string&) {
        return std::vector<std::string>{std::string(1, ACK), status + reply};
    });
    boxes.setPolicy([&](int index, const SeenBox&) -> std::function<bool()> {
        if (index != 0) {
            return {};
        }
        // The command is still held by this box, so the line that releases it can only come from
        // the poll.
        return [&] { return memoLines(form->Memo1).size() == 1; };
    });
    form->Button1->click();
    // The status frame was the command's reply; the reply behind it came to
    // the poll while the status box was open.
    EXPECT_EQ(boxes.texts(),
              (std::vector<QString>{QString::fromUtf8(form::texts::kStatusChange) + displayBytes(status),
                                    "Erro: "}));
    EXPECT_EQ(memoLines(form->Memo1), QStringList{displayBytes(reply)});
    EXPECT_TRUE(
        printer.waitHeard([](auto& h) { return std::count(h.begin(), h.end(), "ack") == 2; }));
}

TEST_F(PollTest, NoiseThatNeverEndsAFrameIsCutOffAtTheGap) {
    openPort();
    // Sets the silence after which an unfinished frame is given up, so that the test's length does
    // not hang on the default.
    form->link().bounds().replyGap = 100ms;
    // The escape ends at 'g', which is no hex digit; text starting with 0-9 or a-f would be
    // swallowed by it.
    printer.send("\x02garbage");
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(printer.heard().back(), "nak");
    EXPECT_TRUE(boxes.seen.empty());
    // The window is free again: a good frame right after is taken.
    printer.send(printerFrame("*15+0000"));
    EXPECT_TRUE(waitUntil([&] { return memoLines(form->Memo1).size() == 1; }));
}

TEST_F(PollTest, APrinterThatGoesAwayWhileIdleGivesOneBox) {
    openPort();
    printer.hangUp();
    ASSERT_TRUE(waitUntil([&] { return !boxes.seen.empty() && boxes.openCount() == 0; }));
    // Read once the box has closed, so that only the idle time after the loss is measured.
    const double cpu = cpuSeconds();
    // The 500 ms serve twice: no second box may come, and a poll spinning on the dead port would
    // burn close to 0.5 s of processor time, well over the 0.25 s allowed.
    EXPECT_FALSE(waitUntil([&] { return boxes.seen.size() > 1; }, 500ms));
    if (test::kResourceCeilings) {
        EXPECT_LT(cpuSeconds() - cpu, 0.25) << "the poll spins on a dead port";
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "Device COM2 was disconnected.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(form->port().isOpen());
}

}  // namespace
}  // namespace comdireta
