// The window's decisions, without a window: its layout, what the operator
// is shown for each way an exchange ends, for each button's result, and for
// each frame the poll reads; and the handlers themselves against a scripted
// printer.

#include <gtest/gtest.h>

#include <functional>

#include "display_text.h"
#include "form_actions.h"
#include "form_layout.h"
#include "form_logic.h"
#include "form_texts.h"
#include "frame.h"
#include "support/printer_frame.h"
#include "support/scripted_port.h"

namespace comdireta::form {
namespace {

using namespace std::string_literals;
using Kind = Effect::Kind;
using test::etxFrame;
using test::printerFrame;
using test::withBadChecksum;

// The command frame that was sent and three replies to it. The replies differ in the sign after
// "*15": "+" with code 0000 is success, "-" with 0042 an error code, "!" a status change. The
// expected effects below repeat these bytes unchanged, so a test also notices when a frame lands
// in the wrong memo.
const std::string kFrame = buildFrame("*15");
const std::string kOk = printerFrame("*15+0000");
const std::string kFailed = printerFrame("*15-0042");
const std::string kStatusFrame = printerFrame("*15!0040");

// Expected line in a memo. The bytes stay raw here and the text stays empty; control characters
// only become readable when the effect is shown, so comparisons are made on what was on the wire.
Effect line(Memo memo, const std::string& bytes) {
    return {Kind::AppendLine, memo, {}, bytes};
}
// Expected message box. A box goes to no memo, yet the field has to hold something for the
// comparison, and Memo1 is the filler the tests expect from the form's own functions.
Effect box(const std::string& text, const std::string& bytes = {}) {
    return {Kind::Message, Memo::Memo1, text, bytes};
}

// Exchange effects cover the memo lines and the boxes about the exchange itself. An error code in
// a reply adds no box here, since resultEffects judges the code afterwards; a box in both places
// would show the operator the same error twice.
TEST(FormExchange, EachWayAnExchangeEndsIsShownAsTheWindowAlwaysShowedIt) {
    struct Case {
        const char* what;
        ExchangeResult result;
        Effects shown;
    };
    // The bool tells whether the printer accepted the frame, and in this table the Memo2 line
    // appears exactly where it is true. The two PortFailed rows differ in nothing else: true gives
    // the frame's line, false gives an empty list. BadChecksum and ShortReply share one box text,
    // and neither shows the damaged bytes.
    const Case cases[] = {
        {"replied",
         {ExchangeEnd::Replied, kFrame, kOk, "0000", true, {}},
         {line(Memo::Memo2, kFrame), line(Memo::Memo1, kOk)}},
        {"replied with an error code: the box is the button's",
         {ExchangeEnd::Replied, kFrame, kFailed, "0042", true, {}},
         {line(Memo::Memo2, kFrame), line(Memo::Memo1, kFailed)}},
        {"status change",
         {ExchangeEnd::StatusChange, kFrame, kStatusFrame, {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kStatusChange, kStatusFrame)}},
        {"bad checksum",
         {ExchangeEnd::BadChecksum, kFrame, "\x02zz", {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kBadChecksum)}},
        {"too short for a sign",
         {ExchangeEnd::ShortReply, kFrame, etxFrame("ab"), {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kBadChecksum)}},
        {"no reply",
         {ExchangeEnd::NoReply, kFrame, {}, {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kNoReply)}},
        {"NAK", {ExchangeEnd::Rejected, kFrame, {}, "#21", false, {}}, {box(texts::kNakAnswer)}},
        {"no answer", {ExchangeEnd::NoAnswer, kFrame, {}, {}, false, {}}, {box(texts::kNoAnswer)}},
        {"an answer that is neither: nothing",
         {ExchangeEnd::OtherAnswer, kFrame, "?", {}, false, {}},
         {}},
        {"a sign the printer does not use: the frame only",
         {ExchangeEnd::OtherSign, kFrame, printerFrame("*15?0000"), {}, true, {}},
         {line(Memo::Memo2, kFrame)}},
        {"port lost after the ACK: the frame, then the port's own box",
         {ExchangeEnd::PortFailed, kFrame, {}, {}, true, {}},
         {line(Memo::Memo2, kFrame)}},
        {"port lost before any answer: the port's box alone",
         {ExchangeEnd::PortFailed, kFrame, {}, {}, false, {}},
         {}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace puts
    // the row's description into the failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchangeEffects(c.result), c.shown);
    }
}

// The command texts and their order are pinned here as literals, because the later tests take
// their expectations from commandsOf itself and would not notice a changed command.
TEST(FormButtons, EachButtonSendsItsCommandsAndJudgesTheirResults) {
    EXPECT_EQ(commandsOf(Button::LeituraX), std::vector<std::string>{"*15"});
    EXPECT_EQ(commandsOf(Button::CupomFiscal),
              (std::vector<std::string>{"*01", "*02|1|00000000000001|1,00|Un|T12,00%|teste",
                                        "*06|1|11,00", "*07|volte sempre!!!"}));
    EXPECT_EQ(commandsOf(Button::Status), std::vector<std::string>{"*34"});

    struct Case {
        Button button;
        std::string result;
        Effects shown;
    };
    // For the first two buttons only "0000" passes without a box: an error code, a "#21" from a
    // refused frame and an empty result each give "Erro: " followed by whatever the result holds.
    // Status shows no box even for "0042" or an empty result.
    const Case cases[] = {
        {Button::LeituraX, "0000", {}},
        {Button::LeituraX, "0042", {box("Erro: ", "0042")}},
        {Button::LeituraX, "#21", {box("Erro: ", "#21")}},
        // An exchange that wrote no result (a time-out) is no success either.
        {Button::LeituraX, "", {box("Erro: ")}},
        {Button::CupomFiscal, "0000", {}},
        {Button::CupomFiscal, "0010", {box("Erro: ", "0010")}},
        {Button::Status, "0042", {}},
        {Button::Status, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.button));
        SCOPED_TRACE(c.result);
        EXPECT_EQ(resultEffects(c.button, c.result), c.shown);
    }
}

// The receipt's four commands, each judged on what it left: the one that
// ended without a code after an error code shows "Erro: " alone, not the
// earlier code again; a port that fails ends the run.
TEST(FormButtons, ARunJudgesEachCommandOnItsOwnResultAndEndsAtAPortError) {
    // In the last row two commands are sent but only one list of effects is shown: the command
    // whose send throws is never judged, and the remaining two are not sent.
    struct Case {
        const char* what;
        std::vector<std::string> results;  // "throw" for a port that fails
        std::vector<std::string> sent;
        std::vector<Effects> shown;
    };
    const auto& receipt = commandsOf(Button::CupomFiscal);
    const Case cases[] = {
        {"all four succeed", {"0000", "0000", "0000", "0000"}, receipt, {{}, {}, {}, {}}},
        {"an error code, then a command that wrote none",
         {"0010", "", "0000", "0000"},
         receipt,
         {{box("Erro: ", "0010")}, {box("Erro: ")}, {}, {}}},
        {"the port fails in the second", {"0000", "throw"}, {receipt[0], receipt[1]}, {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> sent;
        std::vector<Effects> shown;
        // Recording the command before looking up its result makes sent.size() - 1 the index of
        // the current command: the first call reads results[0]. If runCommands sent more commands
        // than the row has results, at() would throw std::out_of_range, which the catch below does
        // not take, so the test would fail instead of reading past the end.
        auto send = [&](const std::string& command) {
            sent.push_back(command);
            const std::string& result = c.results.at(sent.size() - 1);
            if (result == "throw") {
                throw PortError("Device COM2 was disconnected");
            }
            return result;
        };
        // Empty lists are recorded too, so the length of shown tells how many commands were
        // judged, not how many boxes appeared.
        auto show = [&](const Effects& effects) { shown.push_back(effects); };
        // The port error may leave runCommands. Catching it here keeps the loop going, so that
        // what was sent and shown before the failure can still be compared.
        try {
            runCommands(Button::CupomFiscal, send, show);
        } catch (const PortError&) {
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(shown, c.shown);
    }
}

// PollEffects holds two lists: the first is carried out during the tick, the second is handed back
// for after it. FormActions::poll follows the same split, as the tick test at the end shows: the
// success line reaches the window directly, while the error's box and line are the return value.
TEST(FormPoll, AFrameThatCameAloneIsShownNowOrOnceTheTickHasReturned) {
    using ReadKind = ReplyRead::Kind;
    struct Case {
        const char* what;
        ReplyRead read;
        PollEffects shown;
    };
    // With an error code the box comes before the memo line, the reverse of a button's exchange,
    // where the reply is in Memo1 before the "Erro: " box opens. A frame with a status change gets
    // a box but no line.
    const Case cases[] = {
        {"success: the reply's line at once",
         {ReadKind::Good, kOk},
         {{line(Memo::Memo1, kOk)}, {}}},
        {"an error code: its box, then the line, after the tick",
         {ReadKind::Good, kFailed},
         {{}, {box("Erro: ", "0042"), line(Memo::Memo1, kFailed)}}},
        {"a status change: its box after the tick",
         {ReadKind::Good, kStatusFrame},
         {{}, {box(texts::kStatusChange, kStatusFrame)}}},
        // Judged by what was read, not by how the bytes look.
        {"damaged (answered NAK): nothing, whatever its bytes", {ReadKind::Damaged, kOk}, {}},
        {"damaged and short: nothing", {ReadKind::Damaged, "\x02*1"}, {}},
        {"nothing came", {ReadKind::Nothing, ""}, {}},
        {"too short for a sign", {ReadKind::Good, etxFrame("ab")}, {}},
        {"another sign", {ReadKind::Good, printerFrame("*15?0000")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pollEffects(c.read), c.shown);
    }
}

// shown() joins the text and the bytes in readable form: STX and ETX become the visible symbols
// U+2402 and U+2403, and the checksum byte 0x95 becomes a bullet, its Windows-1252 character.
TEST(FormTexts, WhatTheOperatorReadsOfABox) {
    EXPECT_EQ(box(texts::kStatusChange, "\x02*15!0040\x03\x95"s).shown(),
              "Altera\u00e7\u00e3o de Status:\u2402*15!0040\u2403\u2022");
    EXPECT_EQ(startupNotice().shown(),
              "O Ecf deve est\u00e1 Ligado!!!\nO Time-Out n\u00e3o est\u00e1 sendo Calculado!!!");
    // The full stop is not in the argument; portError adds it by the rule the next test spells
    // out.
    EXPECT_EQ(portError("Can't open device COM3"),
              (Effect{Kind::Error, Memo::Memo1, "Can't open device COM3.", {}}));
}

// The last character is compared with "." (0x2E) by its code. "3" (0x33) and "/" (0x2F) lie above
// it and get a stop; ")" (0x29), a space (0x20) and the stop itself do not. An empty text stays
// empty.
TEST(FormTexts, ErrorTextsGetAFullStopAfterACharacterAboveIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"Can't open device COM3", "Can't open device COM3."},
        {"Invalid port number (COM5)", "Invalid port number (COM5)"},
        {"Write data error [requested: 1, free: 0] - AfComPort1 ",
         "Write data error [requested: 1, free: 0] - AfComPort1 "},
        {"Error creating threads", "Error creating threads."},
        {"ends in a stop.", "ends in a stop."},
        {"ends in a slash/", "ends in a slash/."},
        {"termina em a\u00e7\u00e3o", "termina em a\u00e7\u00e3o."},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(errorBoxText(text), shown);
    }
}

// The path is cut after its last slash or backslash, a final ".exe" goes in either case, and the
// letters after the first become lower case: "COMDIRETA.EXE" gives "Comdireta". Only the last
// extension is dropped, so "tool.v2.exe" keeps its ".v2".
TEST(FormTexts, TheTitleIsTheProgramsNameWithOnlyItsFirstLetterAsItWas) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/comdireta", "comdireta"},
        {"C:\\Program Files\\comdireta\\COMDIRETA.EXE", "Comdireta"},
        {"comdireta.exe", "comdireta"},
        {"/opt/x/Project1.exe", "Project1"},
        {"/opt/x.y/tool.v2.exe", "tool.v2"},
        {"", ""},
    };
    for (const auto& [path, title] : cases) {
        EXPECT_EQ(applicationTitle(path), title);
    }
}

TEST(FormLayout, EveryControlStandsWhereTheWindowHasAlwaysHadIt) {
    EXPECT_EQ(kWindowPlace, (Place{233, 127, 405, 416}));
    struct Case {
        const char* name;
        const char* caption;
        Place client;  // in the window's client area
    };
    // Places are left, top, width and height. The radio buttons stand inside the group box, but
    // their places here count from the window's client area: Com1 at 104, 24 is 16 to the right of
    // and 16 below the box's corner at 88, 8. The order of the rows must match kControls, since
    // the loop pairs them by index.
    const Case cases[] = {
        {"Button1", "Leitura X", {256, 8, 81, 33}},
        {"Memo1", "", {8, 248, 369, 65}},
        {"Button2", "Cupom Fiscal", {256, 48, 81, 33}},
        {"Memo2", "", {8, 144, 369, 73}},
        {"GroupBox1", "Abrir Porta", {88, 8, 129, 113}},
        {"RadioButton1", "Com1", {104, 24, 105, 17}},
        {"RadioButton2", "Com2", {104, 48, 89, 17}},
        {"RadioButton3", "Com3", {104, 72, 89, 17}},
        {"RadioButton4", "Com4", {104, 96, 89, 17}},
        {"Button3", "Status", {256, 88, 81, 33}},
        {"Label1", "COMANDO STX:", {8, 128, 82, 13}},
        {"Label3", "RETORNO:", {8, 232, 57, 13}},
    };
    // This has to be an ASSERT: the loop runs to kControls.size() and indexes cases with it, so a
    // longer kControls would read past the end of the array.
    ASSERT_EQ(std::size(cases), kControls.size());
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_STREQ(kControls[i].name, cases[i].name);
        EXPECT_STREQ(kControls[i].caption, cases[i].caption);
        EXPECT_EQ(clientPlace(kControls[i]), cases[i].client);
        // Comparing addresses checks that spec returns the table's own entry for each control,
        // which fails if the enum and the table fall out of step.
        EXPECT_EQ(&spec(kControls[i].control), &kControls[i]);
    }
    // The Tab order follows the table's order and leaves out the group box and the two labels, so
    // nine of the twelve controls take part.
    EXPECT_EQ(tabRound(),
              (std::vector<Control>{Control::LeituraX, Control::ReplyMemo, Control::CupomFiscal,
                                    Control::CommandMemo, Control::Port1, Control::Port2,
                                    Control::Port3, Control::Port4, Control::Status}));
    // Halves are rounded down: 256 + 81 / 2 = 296 and 48 + 33 / 2 = 64.
    EXPECT_EQ(centre(Control::CupomFiscal), (Point{296, 64}));
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(portOf(portButton(n)), n);
    }
    // Zero means "not a port button", which works because ports count from 1.
    EXPECT_EQ(portOf(Control::Status), 0);
}

// The handlers against a printer played by a script, on a clock of the
// test's own.
class FormActionsTest : public ::testing::Test {
protected:
    // Records what the window is told to do, in order.
    struct Recorder : FrontEnd {
        // One log for all three calls, so a test can check how lines, boxes and ends of waiting
        // follow one another, which separate lists would lose.
        std::vector<std::string> log;
        void appendLine(Memo memo, const std::string& text) override {
            // The text arrives here already in its readable form, which is why expectations pass
            // raw frames through displayText first.
            log.push_back((memo == Memo::Memo1 ? "Memo1 " : "Memo2 ") + text);
        }
        void showBox(const Effect& box) override {
            log.push_back((box.kind == Effect::Kind::Error ? "error " : "box ") + box.shown());
        }
        void waitEnded() override { log.push_back("waitEnded"); }
    };

    // The port's choice; an open can be refused.
    struct Port : test::ScriptedPort, PortChoice {
        using ScriptedPort::ScriptedPort;
        // Every choice in order, not just the current one, so a test can tell a repeated choice
        // from none. The refused open below names the last entry and therefore needs a SelectPort
        // before it.
        std::vector<int> selected;
        bool refuse = false;
        // The printer's answer to each command frame written.
        std::function<std::vector<Chunk>(const std::string& command)> printer;

        // Choosing a port closes it, so the OpenPort that follows is a real open and can be
        // refused.
        void SelectPort(int n) override {
            selected.push_back(n);
            open = false;
        }
        bool isOpen() const override { return open; }
        void OpenPort() override {
            // An open port is not refused again; only an open that would have to do something can
            // fail.
            if (refuse && !open) {
                throw PortError("Can't open device COM" + std::to_string(selected.back()));
            }
            ScriptedPort::OpenPort();
        }
        void WriteText(const std::string& bytes) override {
            // Only command frames get a scripted answer: the single ACK or NAK byte written in
            // reply to the printer is too short to match. Taking three bytes off the length drops
            // STX, ETX and the checksum, so the 6-byte frame of "*15" yields "*15". The answer has
            // to be queued before the base class writes, as it belongs to the next write.
            if (printer && bytes.size() > 2 && bytes.front() == STX) {
                replyToNextWrite(printer(bytes.substr(1, bytes.size() - 3)));
            }
            ScriptedPort::WriteText(bytes);
        }
    };

    // A normal exchange as the printer plays it: the ACK first, then the reply frame as a chunk of
    // its own.
    static std::vector<test::ScriptedPort::Chunk> answer(const std::string& text) {
        return {{std::chrono::milliseconds(5), std::string(1, ACK)},
                {std::chrono::milliseconds(20), printerFrame(text)}};
    }

    // The order of these members matters: C++ builds them as declared, and each takes references
    // to earlier ones. One Port object serves actions both as the serial port and as the choice of
    // port, so both views share the same open state.
    test::FakeClock clock;
    Port port{clock};
    PrinterLink link{port, clock};
    Recorder shown;
    FormActions actions{port, port, link, shown};
};

// Each command of "Cupom Fiscal" is judged on what it left, the boxes come
// after the window's wait has ended, and every command is sent.
TEST_F(FormActionsTest, AButtonsCommandsAreEachJudgedOnTheirOwnResult) {
    // The script gives the first command an error code, the second no result at all and the last
    // two success, so an error code left over from "*01" would show up in the box for "*02".
    port.printer = [](const std::string& command) -> std::vector<test::ScriptedPort::Chunk> {
        const std::string code = command.substr(0, 3);
        if (code == "*01") {
            return answer("*01-0010");
        }
        if (code == "*02") {
            return {{std::chrono::milliseconds(5), "?"}};  // neither ACK nor NAK: no result
        }
        return answer(code + "+0000");
    };
    actions.runButton(Button::CupomFiscal);
    const auto& receipt = commandsOf(Button::CupomFiscal);
    std::string frames;
    for (const std::string& command : receipt) {
        frames += buildFrame(command);
    }
    std::string written;
    // The ACKs that accept the printer's replies are written to the same port, so they are taken
    // out before comparing. This works because none of the four command frames contains that byte,
    // not even as its checksum.
    for (char c : port.written) {
        if (c != ACK) {
            written += c;
        }
    }
    EXPECT_EQ(written, frames);
    const auto memo = [](const char* memo, const std::string& bytes) {
        return memo + (" " + displayText(bytes));
    };
    // There are six "waitEnded" entries: one when each of the four exchanges ends, and one more
    // right before each of the two boxes. The second command has no memo lines because its frame
    // was never acknowledged.
    EXPECT_EQ(shown.log, (std::vector<std::string>{
                             "waitEnded",
                             memo("Memo2", buildFrame(receipt[0])),
                             memo("Memo1", printerFrame("*01-0010")),
                             "waitEnded",
                             "box Erro: 0010",
                             "waitEnded",
                             "waitEnded",
                             "box Erro: ",
                             "waitEnded",
                             memo("Memo2", buildFrame(receipt[2])),
                             memo("Memo1", printerFrame("*06+0000")),
                             "waitEnded",
                             memo("Memo2", buildFrame(receipt[3])),
                             memo("Memo1", printerFrame("*07+0000")),
                         }));
}

// A port is chosen when its button becomes selected, not when the selected
// one is clicked again; the input given while the open froze the window is
// dropped once it ends, and a refused open leaves its button selected.
TEST_F(FormActionsTest, APortIsChosenOnceAndTheInputGivenDuringItsOpenIsDropped) {
    actions.portClicked(3);
    EXPECT_EQ(port.selected, std::vector<int>{3});
    EXPECT_TRUE(port.open);
    EXPECT_EQ(shown.log, std::vector<std::string>{"waitEnded"});
    actions.portClicked(3);
    EXPECT_EQ(port.selected, std::vector<int>{3}) << "a click on the selected port chose it again";

    // Clearing the log leaves only the refused click to compare: one "waitEnded" for the failed
    // open and a second before its box.
    shown.log.clear();
    port.refuse = true;
    actions.portClicked(1);
    EXPECT_EQ(port.selected, (std::vector<int>{3, 1}));
    EXPECT_FALSE(port.open);
    EXPECT_EQ(shown.log, (std::vector<std::string>{"waitEnded", "waitEnded",
                                                   "error Can't open device COM1."}));
    // The selection moves even though the open failed, so another click on the same button counts
    // as a click on the selected port and chooses nothing.
    EXPECT_EQ(actions.selectedPort(), 1);
    actions.portClicked(1);
    EXPECT_EQ(port.selected.size(), 2u);
}

// A tick reads only an open port with bytes waiting: a read that found
// nothing would freeze the window for the whole gap bound.
TEST_F(FormActionsTest, ATickReadsOnlyAnOpenPortWithBytesWaiting) {
    port.preload(printerFrame("*15-0042"));
    EXPECT_FALSE(actions.pollWanted());
    EXPECT_TRUE(actions.poll().empty());
    EXPECT_EQ(port.waiting(), printerFrame("*15-0042")) << "a closed port was read";
    // Removes the frame the closed port kept, so that the next steps start with an open port and
    // nothing waiting.
    port.DiscardInput();

    actions.portClicked(2);
    // pollWanted is already true with no bytes waiting: it asks for an open port, while poll
    // itself checks for input.
    EXPECT_TRUE(actions.pollWanted());
    shown.log.clear();
    const auto before = clock.now();
    EXPECT_TRUE(actions.poll().empty());
    EXPECT_TRUE(shown.log.empty()) << "a tick with nothing waiting read the port";
    // The clock is the test's own, so an unchanged time shows that the tick did not wait for bytes
    // at all.
    EXPECT_EQ(clock.now(), before) << "a tick with nothing waiting waited";
    EXPECT_TRUE(port.written.empty());

    port.preload(printerFrame("*15+0000"));
    EXPECT_TRUE(actions.poll().empty());
    // The good frame is acknowledged although no command was sent. written is not cleared in this
    // test, so the final check sees one answer for each of the three frames: ACK, ACK, NAK.
    EXPECT_EQ(port.written, std::string(1, ACK));
    EXPECT_EQ(shown.log, (std::vector<std::string>{
                             "waitEnded", "Memo1 " + displayText(printerFrame("*15+0000"))}));

    shown.log.clear();
    port.preload(printerFrame("*15-0042"));
    EXPECT_EQ(actions.poll(),
              (Effects{box("Erro: ", "0042"), line(Memo::Memo1, printerFrame("*15-0042"))}));
    // During the tick the window only learns that the wait ended; the box and the line are in the
    // returned list and have not been shown yet.
    EXPECT_EQ(shown.log, std::vector<std::string>{"waitEnded"});

    // A damaged frame is answered with NAK and shows nothing, however its
    // bytes look.
    shown.log.clear();
    port.preload(withBadChecksum(printerFrame("*15+0000")));
    EXPECT_TRUE(actions.poll().empty());
    EXPECT_EQ(port.written, (std::string{ACK, ACK, NAK}));
    EXPECT_EQ(shown.log, std::vector<std::string>{"waitEnded"});
}

}  // namespace
}  // namespace comdireta::form
