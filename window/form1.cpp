/*
 * Builds the Qt main window from the shared layout table and joins its signals to the shared form
 * logic. A click goes through a slot to actions_, and what that decides comes back through the
 * FrontEnd overrides as memo lines and boxes. The constructor makes the widgets first, then the
 * port's hooks and the ticker, and only then shows its first boxes, whose event loops can already
 * run the handlers. One port object serves link_, choice_, actions_ and the ticker, and the
 * destructor closes it.
 */
#include "form1.h"

#include <cstdio>
#include <map>
#include <type_traits>

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "display.h"
#include "form_layout.h"
#include "form_texts.h"
#include "frame.h"
#include "input_gate.h"
#include "message_boxes.h"
#include "port_ticker.h"

namespace comdireta {

namespace {

QRect rect(const form::Place& p) {
    return {p.left, p.top, p.width, p.height};
}

const QRect kWindowFrame = rect(form::kWindowPlace);

// One control of the layout, as a widget of this toolkit.
QWidget* make(const form::ControlSpec& c, QWidget* parent) {
    const QString caption = QString::fromUtf8(c.caption);
    // Each kind has to set w in its case, as the lines after the switch use it unchecked.
    QWidget* w = nullptr;
    switch (c.kind) {
        case form::ControlKind::PushButton: {
            auto* b = new QPushButton(caption, parent);
            b->setAutoDefault(false);
            w = b;
            break;
        }
        case form::ControlKind::Memo: {
            auto* m = new QPlainTextEdit(parent);
            m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Tab moves on to the next control instead of typing a tab into the memo, which keeps
            // the tab round unbroken.
            m->setTabChangesFocus(true);
            w = m;
            break;
        }
        case form::ControlKind::GroupBox:
            w = new QGroupBox(caption, parent);
            break;
        case form::ControlKind::RadioButton:
            w = new QRadioButton(caption, parent);
            break;
        case form::ControlKind::Label:
            w = new QLabel(caption, parent);
            break;
    }
    w->setObjectName(QString::fromLatin1(c.name));
    w->setGeometry(rect(c.place));
    if (c.kind == form::ControlKind::Label) {
        // Labels fit their caption, whatever width this system's font
        // gives it.
        w->adjustSize();
    }
    return w;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      gate_(new InputGate(this)),
      link_(AfComPort1),
      choice_(AfComPort1),
      actions_(AfComPort1, choice_, link_, *this) {
    // Comes first because the tips and boxes below need the widgets.
    buildLayout();
    // Opening a port blocks the thread too (up to seconds on a bad device).
    AfComPort1.setBusyHook([](bool busy) {
        if (busy) {
            // Qt stacks override cursors, so each busy call with true needs its match with false,
            // or the wait cursor stays.
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    });
    // The ticker is made before the two hooks that call it through the member.
    Timer1 = new PortTicker(AfComPort1, this);
    AfComPort1.setOpenStateHook([this] { Timer1->portChanged(); });
    AfComPort1.setPutBackHook([this] { Timer1->inputPutBack(); });
    connect(Timer1, &PortTicker::timeout, this, &TForm1::Timer1Timer);
    const PortMap map = loadPortMap();
    showPortTips(map);
    // Standard error hears of the file's bad lines at once; the operator
    // once the start-up notice is closed.
    for (const PortMapProblem& p : map.problems) {
        std::fprintf(stderr, "comdireta: %s\n", problemText(map.file, p).c_str());
    }
    // Shows a box and so runs an event loop: signals and hooks have to be connected by now. The
    // port map's box follows once this one is closed.
    FormCreate();
    reportPortMap(map);
}

TForm1::~TForm1() {
    // The hooks are emptied before the port closes, so that closing it cannot call back into a
    // window that is being destroyed.
    AfComPort1.setOpenStateHook({});
    AfComPort1.setBusyHook({});
    AfComPort1.setPutBackHook({});
    AfComPort1.ClosePort();
}

void TForm1::buildLayout() {
    setWindowTitle(QString::fromUtf8(form::texts::kCaption));
    setGeometry(kWindowFrame);
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    setFont(f);

    std::map<form::Control, QWidget*> made;
    for (const form::ControlSpec& c : form::kControls) {
        // A parent has to stand before its children in kControls: at() throws std::out_of_range
        // for one not made yet.
        made[c.control] = make(c, c.parent ? made.at(*c.parent) : this);
    }
    auto take = [&](form::Control c, auto*& member) {
        // The cast is unchecked, so the control's kind in the layout has to match the member's
        // type, as with a PushButton for Button1.
        member = static_cast<std::remove_reference_t<decltype(member)>>(made.at(c));
    };
    take(form::Control::LeituraX, Button1);
    take(form::Control::CupomFiscal, Button2);
    take(form::Control::Status, Button3);
    take(form::Control::ReplyMemo, Memo1);
    take(form::Control::CommandMemo, Memo2);
    take(form::Control::PortGroup, GroupBox1);
    take(form::Control::Port1, RadioButton1);
    take(form::Control::Port2, RadioButton2);
    take(form::Control::Port3, RadioButton3);
    take(form::Control::Port4, RadioButton4);
    take(form::Control::CommandLabel, Label1);
    take(form::Control::ReplyLabel, Label3);

    const std::vector<form::Control> round = form::tabRound();
    // Links neighbours, so three stops give the pairs 0-1 and 1-2. Written as i + 1 < size, the
    // test also holds for an empty round, where size - 1 would wrap.
    for (std::size_t i = 0; i + 1 < round.size(); ++i) {
        setTabOrder(made.at(round[i]), made.at(round[i + 1]));
    }

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    // Whether a click or a selection chooses the port is the form's to
    // decide: a click on the button already selected chooses nothing.
    auto onChosen = [this](QRadioButton* r, void (TForm1::*handler)()) {
        connect(r, &QRadioButton::clicked, this, handler);
        // Clicking an unselected button sends toggled and then clicked, so the handler runs twice
        // for it; selection by code sends toggled alone. The button that loses the selection
        // reports false and is passed over.
        connect(r, &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on) {
                (this->*handler)();
            }
        });
    };
    onChosen(RadioButton1, &TForm1::RadioButton1Click);
    onChosen(RadioButton2, &TForm1::RadioButton2Click);
    onChosen(RadioButton3, &TForm1::RadioButton3Click);
    onChosen(RadioButton4, &TForm1::RadioButton4Click);
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
        r->installEventFilter(this);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed on the first show only, so that a window hidden and shown again stays where the
    // operator moved it.
    if (placed_) {
        return;
    }
    placed_ = true;
    // The layout's size is the outer one; a window manager adds its frame.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty()) {
        // resize sets the inner size while move places the frame's corner. With a frame that adds
        // 8 by 30 pixels, the inner size becomes the layout's less 8 by 30, and the whole fills
        // the layout's place.
        resize(kWindowFrame.size() - frame);
        move(kWindowFrame.topLeft());
    }
}

void TForm1::FormCreate() {
    carryOut({form::startupNotice()});
}

void TForm1::reportPortMap(const PortMap& map) {
    carryOut(form::portMapEffects(map));
}

void TForm1::showPortTips(const PortMap& map) {
    QRadioButton* const buttons[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    for (int n = 1; n <= kPortCount; ++n) {
        // Ports count from 1 and the array from 0; kPortCount may not exceed the four buttons
        // listed.
        buttons[n - 1]->setToolTip(QString::fromUtf8(form::portTip(map, n)));
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The port reads the map again at each open, so the tip does too: a
    // device named in the file since the start is the one a click opens.
    if (event->type() == QEvent::ToolTip) {
        showPortTips(loadPortMap());
    }
    // The event is not consumed: it goes on to the button, which then shows the text just set.
    return QWidget::eventFilter(watched, event);
}

void TForm1::RadioButton1Click() {
    actions_.portClicked(1);
}
void TForm1::RadioButton2Click() {
    actions_.portClicked(2);
}
void TForm1::RadioButton3Click() {
    actions_.portClicked(3);
}
void TForm1::RadioButton4Click() {
    actions_.portClicked(4);
}

void TForm1::Button1Click() {
    actions_.runButton(form::Button::LeituraX);
}

void TForm1::Button2Click() {
    actions_.runButton(form::Button::CupomFiscal);
}

void TForm1::Button3Click() {
    actions_.runButton(form::Button::Status);
}

void TForm1::SendCommand(const std::string& command, std::string& result) {
    actions_.SendCommand(command, result);
}

std::string TForm1::ReadReply() {
    return actions_.ReadReply().text();
}

std::string TForm1::CalcChecksum(const std::string& bytes) {
    // The namespace has to be spelled out: the bare name would find this member and call it
    // without end.
    return comdireta::CalcChecksum(bytes);
}

// Moves the gate's cutoff to the present, where the gate has a clock: input stamped earlier, such
// as clicks made while the thread was blocked, is then dropped instead of starting another
// command.
void TForm1::waitEnded() {
    gate_->waitEnded();
}

void TForm1::carryOut(const form::Effects& effects) {
    // Passes this window as the front end, so that the shared code can reach the private overrides
    // below.
    form::carryOut(*this, effects);
}

void TForm1::appendLine(form::Memo memo, const std::string& text) {
    (memo == form::Memo::Memo1 ? Memo1 : Memo2)->appendPlainText(QString::fromUtf8(text));
}

void TForm1::showBox(const form::Effect& box) {
    const QString text = QString::fromUtf8(box.shown());
    // Only the Error kind gets the error box; any other effect that arrives here is shown as a
    // plain message.
    if (box.kind == form::Effect::Kind::Error) {
        showError(this, text);
    } else {
        showMessage(this, text);
    }
}

}  // namespace comdireta
