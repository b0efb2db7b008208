// The main window with a real application, real modal boxes closed by the
// test, and a printer played on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>

#include "display.h"
#include "form1.h"
#include "form_layout.h"
#include "form_texts.h"
#include "frame.h"
#include "support/box_watcher.h"
#include "support/fake_printer.h"
#include "support/scratch_config.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::BoxWatcher;
using test::FakePrinter;
using test::memoLines;
using test::SeenBox;
using test::waitUntil;

// Clicks the real controls of a TForm1 and compares what came of it in three places: the boxes
// BoxWatcher recorded, the lines in the two memos, and the frames FakePrinter heard. The fixture
// builds the form with COM2 leading to a fake printer and clears the start notice from the record,
// so its tests begin with no box seen. The WindowStart tests build their own form, because the
// start is what they look at. The port table is shared with the form's port, so a test can give a
// COM number a new path after the window exists, as long as it does so before the click that opens
// it.
const QString kNotice = QString::fromUtf8(
    "O Ecf deve est\u00e1 Ligado!!!\nO Time-Out n\u00e3o est\u00e1 sendo Calculado!!!");
// A printer rule answers with a list of strings, so the two signs are kept as one-character
// strings.
const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
// The commands of one Cupom Fiscal click, in order. Each Cupom Fiscal row below expects all four,
// also when one of them fails.
const std::vector<std::string> kReceipt = {"*01", "*02|1|00000000000001|1,00|Un|T12,00%|teste",
                                           "*06|1|11,00", "*07|volte sempre!!!"};

// Members are built from top to bottom and destroyed from bottom to top, and both orders matter:
// the port table needs the printer's path, and the form goes first while the watcher and the
// printer are still there.
class WindowTest : public ::testing::Test {
protected:
    // The form is built here and not with the members, so that a notice that is missing or has
    // another text stops the test before its body runs. The watcher already exists by then and can
    // record the box the constructor shows. The record is cleared last, which lets a test compare
    // the whole list with what its own clicks caused.
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->port().setResolver(ports);
        ASSERT_EQ(boxes.seen.size(), 1u);
        ASSERT_EQ(boxes.seen[0].text, kNotice);
        boxes.seen.clear();
        form->show();
    }

    FakePrinter printer;
    // Shared, because the form's port resolves through this same object: a later set() on it
    // reaches the port.
    std::shared_ptr<FixedPorts> ports = fixedPorts({{2, printer.path()}});
    BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
};

TEST(Display, BytesAreDrawnOneCharacterEach) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        QString shown;
    };
    // Control bytes become the picture at U+2400 plus the byte, so 0x15 gives U+2415; 0x7F has its
    // own at U+2421. From 0x80 to 0x9F the characters are those of Windows-1252, with U+FFFD for
    // 0x81, which has none there. The s suffix keeps the bytes behind the NUL in the third string,
    // so the cut after "a" is made by displayBytes and not by the literal. The last row shows that
    // markup stays plain text.
    const Case cases[] = {
        {"\x02*15\x03\x95"s, QString::fromUtf8("\u2402*15\u2403\u2022")},
        {"\x06\x15\x1F\x7F"s, QString::fromUtf8("\u2406\u2415\u241F\u2421")},
        {"a\x00hidden"s, "a"},
        {"\xE7\xE3\xE1\xA0\xFF"s, QString::fromUtf8("\u00e7\u00e3\u00e1\u00a0\u00ff")},
        {"\x80\x81\x9F"s, QString::fromUtf8("\u20ac\ufffd\u0178")},
        {"<b>&amp;"s, "<b>&amp;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayBytes(c.bytes), c.shown);
        // One character for each byte up to the first NUL: 6 for the first row, 1 for "a" with its
        // hidden tail. Without a NUL, find gives npos and substr keeps the whole string.
        EXPECT_EQ(
            displayBytes(c.bytes).size(),
            static_cast<qsizetype>(std::string_view(c.bytes).substr(0, c.bytes.find('\0')).size()));
    }
}

TEST(WindowStart, NoticeComesBeforeTheWindowIsShown) {
    BoxWatcher boxes;
    bool windowShownDuringNotice = false;
    // The policy runs while the box is up, so it sees the window's state at that moment. The box
    // is a top-level widget too, hence the cast that picks out the form.
    boxes.setPolicy([&](int, const SeenBox&) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            windowShownDuringNotice |= qobject_cast<TForm1*>(w) != nullptr && w->isVisible();
        }
        return std::function<bool()>();
    });
    TForm1 form;
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, kNotice);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("window_test"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(windowShownDuringNotice);
    EXPECT_FALSE(form.port().isOpen());
    // COM2 is preset although no port is open and no radio button is checked; a command on a fresh
    // window goes there.
    EXPECT_EQ(form.port().ComNumber(), 2);
}

TEST(WindowStart, PortTipsNameTheDeviceAndWhereItCameFromAndBadLinesFollowTheNotice) {
    test::ScratchConfig scratch;
    // With HOME at the scratch root, the boxes and tips shorten the file's path to start with ~,
    // while standard error gives it in full.
    scratch.env.set("HOME", scratch.root().string());
    const std::string file = scratch.portsFile().string();
    const QString shortFile = QStringLiteral("~/config/comdireta/ports.conf");
    scratch.writePorts(
        "COM1=/dev/ttyUSB7\nCOM9=/dev/ttyUSB9\nCOM3=/dev/ttyUSB3\nCOM4=rfc2217://[::1]:2001\n"
        "COM2=socket://shop-printer\n");
    scratch.env.set("COMDIRETA_COM3", "/tmp/printer");

    BoxWatcher boxes;
    // Standard error has the line before the operator has closed the notice.
    std::string errorsAtNotice;
    boxes.setPolicy([&](int index, const SeenBox&) {
        if (index == 0) {
            std::fflush(stderr);
            // Taking the captured text also ends the capture, so it is started again at once; the
            // read after the constructor needs one running. Both parts are joined there to search
            // everything the start wrote.
            errorsAtNotice = ::testing::internal::GetCapturedStderr();
            ::testing::internal::CaptureStderr();
        }
        return std::function<bool()>();
    });
    ::testing::internal::CaptureStderr();
    TForm1 form;
    const std::string errors = errorsAtNotice + ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].text, kNotice);
    EXPECT_EQ(boxes.seen[1].text,
              QStringLiteral("Linhas ignoradas no arquivo de portas:\n") + shortFile +
                  QStringLiteral(":2: porta desconhecida \"COM9\" (COM1 a COM4)\n") + shortFile +
                  QString::fromUtf8(":5: COM2: n\u00e3o \u00e9 um endere\u00e7o de rede: "
                                    "\"socket://shop-printer\" (socket://HOST:PORTA ou "
                                    "rfc2217://HOST:PORTA, IPv6 entre colchetes)"));
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::NoIcon);
    const std::string line = file + ":2: unknown port \"COM9\" (COM1 to COM4)\n";
    const auto at = errors.find(line);
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_NE(errorsAtNotice.find(line), std::string::npos) << errorsAtNotice;
    // The search goes on one character past the first hit, so a second copy of the line, before or
    // after the notice closed, would be found.
    EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "reported twice";

    const QString fromDefault =
        QString::fromUtf8(" (padr\u00e3o; outro dispositivo em ") + shortFile + ")";
    const std::pair<QRadioButton*, QString> tips[] = {
        {form.RadioButton1,
         "COM1: /dev/ttyUSB7 (arquivo " + shortFile + QStringLiteral(", linha 1)")},
        {form.RadioButton2, "COM2: /dev/ttyS1" + fromDefault},
        {form.RadioButton3,
         QString::fromUtf8("COM3: /tmp/printer (vari\u00e1vel de ambiente COMDIRETA_COM3)")},
        {form.RadioButton4,
         "COM4: rfc2217://[::1]:2001 (arquivo " + shortFile + QStringLiteral(", linha 4)")},
    };
    for (const auto& [button, tip] : tips) {
        EXPECT_EQ(button->toolTip(), tip);
    }

    // The port reads the file again at each open; the tip follows at the
    // next hover, and the start's box is not shown again.
    scratch.writePorts("COM2=/dev/ttyUSB2\nCOM7=x\n");
    // A hover made by hand: sendEvent returns after the button has handled it, so the tip can be
    // checked at once.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), form.RadioButton2->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(form.RadioButton2, &hover);
    QToolTip::hideText();
    EXPECT_EQ(form.RadioButton2->toolTip(),
              "COM2: /dev/ttyUSB2 (arquivo " + shortFile + QStringLiteral(", linha 1)"));
    // COM1 is no longer in the file and is back at its default. The hover was over COM2's button,
    // yet this tip is up to date as well.
    EXPECT_EQ(form.RadioButton1->toolTip(), "COM1: /dev/ttyS0" + fromDefault);
    // The rewritten file has a bad line too, COM7, and still no third box comes.
    EXPECT_EQ(boxes.seen.size(), 2u);
}

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem) {
    // Each control of the layout, found by its name.
    for (const form::ControlSpec& c : form::kControls) {
        SCOPED_TRACE(c.name);
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        // A control without a parent in the layout sits on the form itself. The parent is checked
        // before the place, since positions count from the parent's corner.
        QWidget* parent =
            c.parent ? form->findChild<QWidget*>(QString::fromLatin1(form::spec(*c.parent).name))
                     : form.get();
        EXPECT_EQ(widget->parentWidget(), parent);
        const QString caption = QString::fromUtf8(c.caption);
        if (c.kind == form::ControlKind::Label) {
            // A label fits its caption: only its corner is the layout's.
            EXPECT_EQ(widget->pos(), QPoint(c.place.left, c.place.top));
            EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), caption);
            continue;
        }
        EXPECT_EQ(widget->geometry(),
                  QRect(c.place.left, c.place.top, c.place.width, c.place.height));
        // Push buttons and radio buttons both pass this cast; a radio button then gets the next
        // check as well.
        if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(b->text(), caption);
        }
        if (auto* r = qobject_cast<QRadioButton*>(widget)) {
            EXPECT_FALSE(r->isChecked());
        }
        if (auto* g = qobject_cast<QGroupBox*>(widget)) {
            EXPECT_EQ(g->title(), caption);
        }
    }
    // The fixed names the window's code uses are the layout's controls.
    EXPECT_EQ(form->Button2->objectName(), "Button2");
    EXPECT_EQ(form->Memo1->objectName(), "Memo1");
    EXPECT_EQ(form->RadioButton4->objectName(), "RadioButton4");
    EXPECT_EQ(form->GroupBox1->title(), "Abrir Porta");
    EXPECT_EQ(form->Label1->text(), "COMANDO STX:");
    EXPECT_EQ(form->Label3->text(), "RETORNO:");
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Comunica\u00e7\u00e3o Direta - STX"));
    // The frame geometry includes the title bar and borders, so these numbers are the outer
    // window's.
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(233, 127));
    EXPECT_EQ(form->frameGeometry().size(), QSize(405, 416));
    EXPECT_EQ(form->font().pointSize(), 8);
    for (auto* memo : {form->Memo1, form->Memo2}) {
        EXPECT_TRUE(memo->toPlainText().isEmpty());
        EXPECT_FALSE(memo->isReadOnly());
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    const std::vector<form::Control> round = form::tabRound();
    auto widget = [&](form::Control c) {
        return form->findChild<QWidget*>(QString::fromLatin1(form::spec(c).name));
    };
    // Compares each control with its successor; the step from the last back to the first is not
    // checked. Writing i + 1 on the left keeps an empty round from wrapping below zero.
    for (std::size_t i = 0; i + 1 < round.size(); ++i) {
        const QWidget* next = widget(round[i])->nextInFocusChain();
        // Qt's focus chain also holds widgets that take no focus, such as labels. They are passed
        // over to reach the one the Tab key would stop at.
        while (next->focusPolicy() == Qt::NoFocus) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next, widget(round[i + 1])) << "after " << form::spec(round[i]).name;
    }
}

TEST_F(WindowTest, LeituraXOnAFreshWindowOpensComTwoAndShowsFrameAndReply) {
    form->Button1->click();
    EXPECT_TRUE(form->port().isOpen());
    EXPECT_EQ(form->port().ComNumber(), 2);
    // The printer may read the closing ACK after the click has returned, so the test waits for
    // both entries before comparing them.
    EXPECT_TRUE(printer.waitHeard([](auto& h) { return h.size() >= 2; }));
    EXPECT_EQ(printer.heard(), (std::vector<std::string>{"frame:*15", "ack"}));
    EXPECT_EQ(memoLines(form->Memo2), QStringList{displayBytes(buildFrame("*15"))});
    EXPECT_EQ(memoLines(form->Memo1), QStringList{displayBytes(test::replyTo("*15"))});
    // Spelled out, because the lines above compare with the project's own helpers. The bytes 02 2A
    // 31 35 03 add up to 0x95, the frame's last byte, which is drawn as a bullet.
    EXPECT_EQ(memoLines(form->Memo2)[0], QString::fromUtf8("\u2402*15\u2403\u2022"));  // 0x95
    EXPECT_TRUE(boxes.seen.empty());
}

// What each button shows for each way the printer may answer.
TEST_F(WindowTest, ButtonsJudgeTheirResults) {
    struct Case {
        const char* what;
        // A pointer to the form's member, so the table can name a button and the loop can press it
        // on the fixture's form.
        QPushButton* TForm1::*button;
        std::function<std::vector<std::string>(const std::string&)> printer;
        std::vector<std::string> sent;
        std::vector<QString> boxes;
    };
    auto answer = [](char sign, std::string code) {
        // Copies sign and code: the rule is called long after answer() has returned.
        return [=](const std::string& c) {
            return std::vector<std::string>{kAck, test::replyTo(c, sign, code)};
        };
    };
    auto nakFirst = [](const std::string& c) {
        return c == "*01" ? std::vector<std::string>{kNak}
                          : std::vector<std::string>{kAck, test::replyTo(c)};
    };
    // "*02" ends without a code (its first answer is neither ACK nor NAK).
    auto silentSecond = [](const std::string& c) {
        // Compares the beginning, since "*02" carries its parameters in the same string.
        return c.rfind("*02", 0) == 0 ? std::vector<std::string>{"?"}
                                      : std::vector<std::string>{kAck, test::replyTo(c)};
    };
    // A row's boxes are complete and in order, so an empty list means that no box may come. In the
    // last row "*01" has just succeeded; the box with nothing after "Erro: " shows that its good
    // code is not taken for the result of "*02".
    const Case cases[] = {
        {"Leitura X, error code", &TForm1::Button1, answer('-', "0123"), {"*15"}, {"Erro: 0123"}},
        {"Leitura X, NAK",
         &TForm1::Button1,
         [](auto&) { return std::vector<std::string>{kNak}; },
         {"*15"},
         {"Retorno de erro NAK", "Erro: #21"}},
        {"Status, error code: no Erro box", &TForm1::Button3, answer('-', "0005"), {"*34"}, {}},
        {"Status, NAK: only the NAK box",
         &TForm1::Button3,
         [](auto&) { return std::vector<std::string>{kNak}; },
         {"*34"},
         {"Retorno de erro NAK"}},
        {"Cupom Fiscal, all good", &TForm1::Button2, answer('+', "0000"), kReceipt, {}},
        {"Cupom Fiscal, NAK on *01: the others still go",
         &TForm1::Button2,
         nakFirst,
         kReceipt,
         {"Retorno de erro NAK", "Erro: #21"}},
        {"Cupom Fiscal, a silent command after a success is an error",
         &TForm1::Button2,
         silentSecond,
         kReceipt,
         {"Erro: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.seen.clear();
        printer.setRule(c.printer);
        // The printer's record grows over all rows. The first Cupom Fiscal row starts with 4
        // frames heard, ends with 8, and keeps the last 4 for the comparison.
        const auto before = printer.framesHeard().size();
        (form.get()->*c.button)->click();
        auto frames = printer.framesHeard();
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(before));
        EXPECT_EQ(frames, c.sent);
        EXPECT_EQ(boxes.texts(), c.boxes);
        for (const auto& b : boxes.seen) {
            EXPECT_EQ(b.title, applicationTitle());
            EXPECT_EQ(b.icon, QMessageBox::NoIcon);
        }
    }
}

TEST_F(WindowTest, ChoosingAPortClosesTheOneBeforeAndOpensTheNew) {
    FakePrinter one;
    FakePrinter three;
    ports->set(1, one.path());
    ports->set(3, three.path());

    form->RadioButton2->click();  // the number is already 2: only opens
    EXPECT_TRUE(form->port().isOpen());
    EXPECT_EQ(form->port().ComNumber(), 2);

    form->RadioButton1->click();
    EXPECT_EQ(form->port().ComNumber(), 1);
    EXPECT_TRUE(form->port().isOpen());
    form->Button1->click();
    EXPECT_EQ(one.framesHeard(), std::vector<std::string>{"*15"});

    form->RadioButton3->click();
    EXPECT_EQ(form->port().ComNumber(), 3);
    form->Button3->click();
    EXPECT_EQ(three.framesHeard(), std::vector<std::string>{"*34"});
    // Still the one frame from before: "*34" went to COM3 alone.
    EXPECT_EQ(one.framesHeard().size(), 1u);
    // COM1 was let go: another program can have it now.
    const int fd = ::open(one.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // A lock belongs to one opening of the device, so the window's would conflict with this one
    // even inside the same process. LOCK_NB makes that a failure at once and not a hang.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(WindowTest, PortErrorsShowTheDefaultErrorBoxAndTheProgramGoesOn) {
    ports->set(4, "/dev/comdireta-no-such-port");
    FakePrinter held;
    ports->set(3, held.path());
    const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // This lock plays the other program that holds COM3; the window's open is refused until the
    // descriptor is closed.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    form->RadioButton4->click();
    form->RadioButton4->click();  // already selected: nothing runs
    form->Button1->click();       // tries the same port again
    form->RadioButton3->click();
    ::close(holder);

    // One box from choosing COM4, none from the second click on it, one from the command, and one
    // from choosing COM3 while it is held.
    const std::vector<QString> expected = {"Invalid port number (COM4)",
                                           "Invalid port number (COM4)", "Can't open device COM3."};
    EXPECT_EQ(boxes.texts(), expected);
    for (const auto& b : boxes.seen) {
        EXPECT_EQ(b.icon, QMessageBox::Critical);
        EXPECT_EQ(b.title, applicationTitle());
    }
    EXPECT_TRUE(form->RadioButton3->isChecked());
    // The choice stays although the open failed, which is why the last click below reaches COM3
    // without choosing it again.
    EXPECT_EQ(form->port().ComNumber(), 3);
    EXPECT_FALSE(form->port().isOpen());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "hourglass left on after a failure";
    // COM2's printer heard nothing: a failed open does not fall back to the port before.
    EXPECT_TRUE(printer.heard().empty());

    form->Button1->click();  // COM3 is free now
    EXPECT_EQ(held.framesHeard(), std::vector<std::string>{"*15"});
}

TEST_F(WindowTest, ATimedOutCommandSaysSoAndLeavesTheMemosAlone) {
    // Shortens the wait for the first answer so that the test need not sit through the usual one.
    form->link().bounds().firstAnswer = 200ms;
    // An empty list: the printer takes the frame and sends nothing back.
    printer.setRule([](auto&) { return std::vector<std::string>{}; });
    form->Button1->click();
    // Two boxes for one failure: the first says that no answer came, the second is the button's
    // own judgement of a result left without a code.
    EXPECT_EQ(boxes.texts(), (std::vector<QString>{
                                 QString::fromUtf8(form::texts::kNoAnswer),
                                 "Erro: ",
                             }));
    // The frame was sent, but a command that got no answer is not listed in the memo.
    EXPECT_TRUE(memoLines(form->Memo2).isEmpty());
}

}  // namespace
}  // namespace comdireta
