// The main window: the port choice, the three command buttons, the two memos
// and the reply poll, built from the layout of form_layout.h; what each
// action does is form_actions.h's.
//
// Everything runs on the window's thread. Handlers never run in parallel but
// they nest: every box runs an event loop of its own, in which the poll's
// ticks go on. While a command waits for the printer the thread is blocked
// (with a bound) and the window takes no input.
#pragma once

#include <QWidget>
#include <string>

#include "af_com_port.h"
#include "com_port_choice.h"
#include "exchange.h"
#include "form_actions.h"
#include "form_logic.h"
#include "port_map.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace comdireta {

class InputGate;
class PortTicker;

class TForm1 : public QWidget, private form::FrontEnd {
    Q_OBJECT
public:
    // Builds the layout, starts Timer1 and shows the start-up notice
    // (FormCreate) before returning; the window is shown afterwards.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The exchange, under the names the window's code has always used.
    // SendCommand shows what came of the command and writes `result` only
    // with the reply's code or "#21"; an error of the port is thrown once
    // what came before it is shown.
    void SendCommand(const std::string& command, std::string& result);
    std::string ReadReply();
    static std::string CalcChecksum(const std::string& bytes);

    PrinterLink& link() { return link_; }
    TAfComPort& port() { return AfComPort1; }

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPlainTextEdit* Memo1;  // replies
    QPlainTextEdit* Memo2;  // command frames
    QGroupBox* GroupBox1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QRadioButton* RadioButton4;
    QLabel* Label1;
    QLabel* Label3;
    PortTicker* Timer1;

public slots:
    void FormCreate();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows what the window's logic decided, in order.
    void carryOut(const form::Effects& effects);
    void appendLine(form::Memo memo, const std::string& text) override;
    void showBox(const form::Effect& box) override;
    void waitEnded() override;

    void buildLayout();
    // The lines of ports.conf that were left out, in one box.
    void reportPortMap(const PortMap& map);
    // Each port button's tooltip names the device it opens and where that
    // came from.
    void showPortTips(const PortMap& map);
    TAfComPort AfComPort1;
    InputGate* gate_;
    PrinterLink link_;
    form::ComPortChoice choice_;
    form::FormActions actions_;
    bool placed_ = false;
};

}  // namespace comdireta
