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
#include "frame.h"
#include "input_gate.h"
#include "message_boxes.h"
#include "port_ticker.h"
#include "port_tips.h"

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

// Ends a blocking wait on every way out, an error of the port included.
class WaitEnd {
public:
    explicit WaitEnd(InputGate& gate) : gate_(gate) {}
    ~WaitEnd() { gate_.waitEnded(); }
    WaitEnd(const WaitEnd&) = delete;
    WaitEnd& operator=(const WaitEnd&) = delete;

private:
    InputGate& gate_;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), gate_(new InputGate(this)), link_(AfComPort1, *this) {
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
        std::fprintf(stderr, "%s\n", problemText(map.file, p).c_str());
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
    setWindowTitle(QString::fromUtf8("Comunica\u00e7\u00e3o Direta - STX"));
    setGeometry(kWindowFrame);
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    setFont(f);

    Button1 = button(this, QStringLiteral("Leitura X"), {256, 8, 81, 33});
    Memo1 = memo(this, {8, 248, 369, 65});
    Button2 = button(this, QStringLiteral("Cupom Fiscal"), {256, 48, 81, 33});
    Memo2 = memo(this, {8, 144, 369, 73});
    GroupBox1 = new QGroupBox(QStringLiteral("Abrir Porta"), this);
    GroupBox1->setGeometry(88, 8, 129, 113);
    RadioButton1 = radio(GroupBox1, QStringLiteral("Com1"), {16, 16, 105, 17});
    RadioButton2 = radio(GroupBox1, QStringLiteral("Com2"), {16, 40, 89, 17});
    RadioButton3 = radio(GroupBox1, QStringLiteral("Com3"), {16, 64, 89, 17});
    RadioButton4 = radio(GroupBox1, QStringLiteral("Com4"), {16, 88, 89, 17});
    Button3 = button(this, QStringLiteral("Status"), {256, 88, 81, 33});
    // Labels fit their caption, whatever width this system's font gives it.
    Label1 = new QLabel(QStringLiteral("COMANDO STX:"), this);
    Label1->setGeometry(8, 128, 82, 13);
    Label1->adjustSize();
    Label3 = new QLabel(QStringLiteral("RETORNO:"), this);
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
    comdireta::showMessage(this, QString::fromUtf8("O Ecf deve est\u00e1 Ligado!!!\n"
                                                   "O Time-Out n\u00e3o est\u00e1 sendo "
                                                   "Calculado!!!"));
}

void TForm1::reportPortMap(const PortMap& map) {
    if (const QString text = portMapProblemsText(map); !text.isEmpty()) {
        comdireta::showMessage(this, text);
    }
}

void TForm1::showPortTips(const PortMap& map) {
    QRadioButton* const buttons[] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    for (int n = 1; n <= kPortCount; ++n) {
        buttons[n - 1]->setToolTip(portTip(map, n));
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

void TForm1::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        showError(this, QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::choosePort(int n) {
    guarded([&] {
        AfComPort1.SelectPort(n);
        AfComPort1.OpenPort();
    });
}

void TForm1::RadioButton1Click() {
    choosePort(1);
}
void TForm1::RadioButton2Click() {
    choosePort(2);
}
void TForm1::RadioButton3Click() {
    choosePort(3);
}
void TForm1::RadioButton4Click() {
    choosePort(4);
}

void TForm1::Button1Click() {
    guarded([&] {
        std::string result;
        SendCommand("*15", result);
        if (result != kSuccess) {
            showMessage("Erro: ", result);
        }
    });
}

void TForm1::Button2Click() {
    static const char* const kReceipt[] = {
        "*01",
        "*02|1|00000000000001|1,00|Un|T12,00%|teste",
        "*06|1|11,00",
        "*07|volte sempre!!!",
    };
    guarded([&] {
        for (const char* command : kReceipt) {
            // Each command is judged on its own answer: a command that ends
            // without a code must not pass for the success of the one before.
            std::string result;
            SendCommand(command, result);
            if (result != kSuccess) {
                showMessage("Erro: ", result);
            }
        }
    });
}

void TForm1::Button3Click() {
    guarded([&] {
        std::string result;
        SendCommand("*34", result);
    });
}

void TForm1::SendCommand(const std::string& command, std::string& result) {
    WaitEnd end(*gate_);
    link_.SendCommand(command, result);
}

std::string TForm1::ReadReply() {
    WaitEnd end(*gate_);
    return link_.ReadReply();
}

std::string TForm1::CalcChecksum(const std::string& bytes) {
    return comdireta::CalcChecksum(bytes);
}

void TForm1::appendCommandLine(const std::string& frame) {
    Memo2->appendPlainText(displayBytes(frame));
}

void TForm1::appendReplyLine(const std::string& reply) {
    Memo1->appendPlainText(displayBytes(reply));
}

void TForm1::showMessage(const std::string& text, const std::string& bytes) {
    // The exchange stops waiting to show this box; keys pressed during the
    // wait must not close it.
    gate_->waitEnded();
    comdireta::showMessage(this, QString::fromUtf8(text.c_str()) + displayBytes(bytes));
}

}  // namespace comdireta
