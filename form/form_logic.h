// What the window does, as plain decisions: for each thing that happens (an
// exchange ends, a button's command returns its result, the poll reads a
// frame, the port fails), the lines and boxes the operator is shown, in
// order. A front end (the Qt window, the Win32 window) only carries these
// effects out; it decides nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exchange.h"
#include "port_map.h"

namespace comdireta::form {

// The two memos, by the window's names (form_layout.h).
enum class Memo {
    Memo1,  // "RETORNO:": replies that carried a result
    Memo2,  // "COMANDO STX:": command frames the printer accepted
};

struct Effect {
    enum class Kind {
        AppendLine,  // a line at the end of `memo`
        Message,     // a modal box with one OK button and no icon
        Error,       // a modal box with one OK button and a stop icon
    };
    Kind kind = Kind::Message;
    Memo memo = Memo::Memo1;
    // The words (UTF-8), then the printer's bytes as they crossed the line;
    // a memo line is bytes alone.
    std::string text;
    std::string bytes;

    // What the operator reads: the words, then the bytes drawn (displayText).
    std::string shown() const;

    bool operator==(const Effect&) const = default;
};
using Effects = std::vector<Effect>;

Effect appendLine(Memo memo, const std::string& bytes);
Effect message(const std::string& text);

// The three command buttons.
enum class Button { LeituraX, CupomFiscal, Status };

// The command texts a button sends, in order: "*15" for "Leitura X", the
// receipt's four for "Cupom Fiscal", "*34" for "Status".
const std::vector<std::string>& commandsOf(Button button);

// What the window shows of one exchange, in the order the operator has
// always seen it: the accepted frame, the reply's line, then the box, if any.
// A PortFailed exchange shows how far it got; the port's error is the front
// end's to show (portError), after these.
Effects exchangeEffects(const ExchangeResult& result);

// After each command of `button`, what its result (as SendCommand left it,
// empty when the exchange wrote none) adds: "Erro: " and the code unless it
// is "0000"; "Status" judges nothing.
Effects resultEffects(Button button, const std::string& result);

// A button pressed: its commands in order. `send` carries one out (showing
// what came of its exchange) and gives back the result it left, empty when
// the exchange wrote none; `show` carries out what each result adds
// (resultEffects). Each command is judged on its own result, so that one
// that ends without a code never passes for the success of the one before.
// An error that `send` throws (the port failed) ends the run there, and
// leaves this function.
void runCommands(Button button, const std::function<std::string(const std::string&)>& send,
                 const std::function<void(const Effects&)>& show);

// The poll read a reply: a good frame is shown by its sign; a damaged one
// was answered with NAK (the printer sends it again), and nothing at all
// came or too little to carry a sign: nothing to show. `now` is shown at
// once; `afterTick` once the tick has returned, so that the next frame is
// read, and its box shown over this one, while this one is open.
struct PollEffects {
    Effects now;
    Effects afterTick;
    bool operator==(const PollEffects&) const = default;
};
PollEffects pollEffects(const ReplyRead& read);

// An error of the port that ended an operator's action (it cannot be opened,
// it was lost): the stop-icon box with the port's text.
Effect portError(const std::string& what);

// The notice shown before the window.
Effect startupNotice();

// The port map in the operator's words. A port button's tooltip:
// "COM1: /dev/ttyUSB0 (arquivo ~/.config/comdireta/ports.conf, linha 3)",
// "COM1: /tmp/printer (variável de ambiente COMDIRETA_COM1)",
// "COM1: /dev/ttyS0 (padrão; outro dispositivo em ~/.config/comdireta/ports.conf)".
std::string portTip(const PortMap& map, int n);

// The box that lists the lines of the ports file that were left out: a
// heading and one "FILE:LINE: o que está errado" line each; no effect when
// the file had no problem.
Effects portMapEffects(const PortMap& map);

}  // namespace comdireta::form
