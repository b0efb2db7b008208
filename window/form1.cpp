#include "form1.h"

#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "display.h"
#include "form_texts.h"
#include "frame.h"
#include "input_gate.h"
#include "message_boxes.h"
#include "port_ticker.h"

namespace comdireta {

namespace {

constexpr QRect kWindowFrame(233, 127, 405, 416);

QPlainTextEdit* memo(QWidget* parent, const QRect& place) {
    auto* m = new QPlainTextEdit(parent);
    m->setGeometry(place);
    m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setTabChangesFocus(true);
    return m;
}

QPushButton* button(QWidget* parent, const QString& caption, const QRect& place) {
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(place);
    b->setAutoDefault(false);
    return b;
}

QRadioButton* radio(QWidget* parent, const QString& caption, const QRect& place) {
    auto* r = new QRadioButton(caption, parent);
    r->setGeometry(place);
    return r;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      gate_(new InputGate(this)),
      link_(AfComPort1),
      actions_(AfComPort1, link_, *this) {
    buildLayout();
    // Opening a port blocks the thread too (up to seconds on a bad device).
    AfComPort1.setBusyHook([this](bool busy) {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            gate_->waitEnded();
            QApplication::restoreOverrideCursor();
        }
    });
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
    FormCreate();
    reportPortMap(map);
}

TForm1::~TForm1() {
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

    Button1 = button(this, QString::fromUtf8(form::texts::kLeituraX), {256, 8, 81, 33});
    Memo1 = memo(this, {8, 248, 369, 65});
    Button2 = button(this, QString::fromUtf8(form::texts::kCupomFiscal), {256, 48, 81, 33});
    Memo2 = memo(this, {8, 144, 369, 73});
    GroupBox1 = new QGroupBox(QString::fromUtf8(form::texts::kPortGroup), this);
    GroupBox1->setGeometry(88, 8, 129, 113);
    RadioButton1 =
        radio(GroupBox1, QString::fromUtf8(form::texts::kPortNames[0]), {16, 16, 105, 17});
    RadioButton2 =
        radio(GroupBox1, QString::fromUtf8(form::texts::kPortNames[1]), {16, 40, 89, 17});
    RadioButton3 =
        radio(GroupBox1, QString::fromUtf8(form::texts::kPortNames[2]), {16, 64, 89, 17});
    RadioButton4 =
        radio(GroupBox1, QString::fromUtf8(form::texts::kPortNames[3]), {16, 88, 89, 17});
    Button3 = button(this, QString::fromUtf8(form::texts::kStatus), {256, 88, 81, 33});
    // Labels fit their caption, whatever width this system's font gives it.
    Label1 = new QLabel(QString::fromUtf8(form::texts::kCommandLabel), this);
    Label1->setGeometry(8, 128, 82, 13);
    Label1->adjustSize();
    Label3 = new QLabel(QString::fromUtf8(form::texts::kReplyLabel), this);
    Label3->setGeometry(8, 232, 57, 13);
    Label3->adjustSize();

    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Button2);
    setTabOrder(Button2, Memo2);
    setTabOrder(Memo2, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, RadioButton3);
    setTabOrder(RadioButton3, RadioButton4);
    setTabOrder(RadioButton4, Button3);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    // A choice runs when its button becomes selected, not on a click of the
    // one that already is.
    auto onSelected = [this](QRadioButton* r, void (TForm1::*handler)()) {
        connect(r, &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on) {
                (this->*handler)();
            }
        });
    };
    onSelected(RadioButton1, &TForm1::RadioButton1Click);
    onSelected(RadioButton2, &TForm1::RadioButton2Click);
    onSelected(RadioButton3, &TForm1::RadioButton3Click);
    onSelected(RadioButton4, &TForm1::RadioButton4Click);
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4}) {
        r->installEventFilter(this);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (placed_) {
        return;
    }
    placed_ = true;
    // The layout's size is the outer one; a window manager adds its frame.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty()) {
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
        buttons[n - 1]->setToolTip(QString::fromUtf8(form::portTip(map, n)));
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The port reads the map again at each open, so the tip does too: a
    // device named in the file since the start is the one a click opens.
    if (event->type() == QEvent::ToolTip) {
        showPortTips(loadPortMap());
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::RadioButton1Click() {
    actions_.choosePort(1);
}
void TForm1::RadioButton2Click() {
    actions_.choosePort(2);
}
void TForm1::RadioButton3Click() {
    actions_.choosePort(3);
}
void TForm1::RadioButton4Click() {
    actions_.choosePort(4);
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
    return actions_.ReadReply();
}

std::string TForm1::CalcChecksum(const std::string& bytes) {
    return comdireta::CalcChecksum(bytes);
}

void TForm1::waitEnded() {
    gate_->waitEnded();
}

void TForm1::carryOut(const form::Effects& effects) {
    for (const form::Effect& e : effects) {
        const QString text = QString::fromUtf8(e.shown());
        switch (e.kind) {
            case form::Effect::Kind::AppendLine:
                (e.memo == form::Memo::Memo1 ? Memo1 : Memo2)->appendPlainText(text);
                break;
            case form::Effect::Kind::Message:
            case form::Effect::Kind::Error:
                // Keys pressed while the thread waited must not close the box.
                gate_->waitEnded();
                if (e.kind == form::Effect::Kind::Error) {
                    showError(this, text);
                } else {
                    showMessage(this, text);
                }
                break;
        }
    }
}

}  // namespace comdireta
