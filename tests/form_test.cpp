// The window's decisions, without a window: what the operator is shown for
// each way an exchange ends, for each button's result, and for each frame
// the poll reads.

#include <gtest/gtest.h>

#include "display_text.h"
#include "form_logic.h"
#include "form_texts.h"
#include "frame.h"

namespace comdireta::form {
namespace {

using namespace std::string_literals;
using Kind = Effect::Kind;

std::string reply(const std::string& text) {
    const std::string body = text + ETX;
    return body + CalcChecksum(body);
}

const std::string kFrame = buildFrame("*15");
const std::string kOk = reply("\x02*15+0000");
const std::string kFailed = reply("\x02*15-0042");
const std::string kStatusFrame = reply("\x02*15!0040");

Effect line(Memo memo, const std::string& bytes) {
    return {Kind::AppendLine, memo, {}, bytes};
}
Effect box(const std::string& text, const std::string& bytes = {}) {
    return {Kind::Message, Memo::Memo1, text, bytes};
}

TEST(FormExchange, EachWayAnExchangeEndsIsShownAsTheWindowAlwaysShowedIt) {
    struct Case {
        const char* what;
        ExchangeResult result;
        Effects shown;
    };
    const Case cases[] = {
        {"replied", {ExchangeEnd::Replied, kFrame, kOk, "0000", true, {}},
         {line(Memo::Memo2, kFrame), line(Memo::Memo1, kOk)}},
        {"replied with an error code: the box is the button's",
         {ExchangeEnd::Replied, kFrame, kFailed, "0042", true, {}},
         {line(Memo::Memo2, kFrame), line(Memo::Memo1, kFailed)}},
        {"status change", {ExchangeEnd::StatusChange, kFrame, kStatusFrame, {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kStatusChange, kStatusFrame)}},
        {"bad checksum", {ExchangeEnd::BadChecksum, kFrame, "\x02zz", {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kBadChecksum)}},
        {"too short for a sign", {ExchangeEnd::ShortReply, kFrame, reply("ab"), {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kBadChecksum)}},
        {"no reply", {ExchangeEnd::NoReply, kFrame, {}, {}, true, {}},
         {line(Memo::Memo2, kFrame), box(texts::kNoReply)}},
        {"NAK", {ExchangeEnd::Rejected, kFrame, {}, "#21", false, {}},
         {box(texts::kNakAnswer)}},
        {"no answer", {ExchangeEnd::NoAnswer, kFrame, {}, {}, false, {}},
         {box(texts::kNoAnswer)}},
        {"an answer that is neither: nothing", {ExchangeEnd::OtherAnswer, kFrame, "?", {}, false, {}},
         {}},
        {"a sign the printer does not use: the frame only",
         {ExchangeEnd::OtherSign, kFrame, reply("\x02*15?0000"), {}, true, {}},
         {line(Memo::Memo2, kFrame)}},
        {"port lost after the ACK: the frame, then the port's own box",
         {ExchangeEnd::PortFailed, kFrame, {}, {}, true, {}},
         {line(Memo::Memo2, kFrame)}},
        {"port lost before any answer: the port's box alone",
         {ExchangeEnd::PortFailed, kFrame, {}, {}, false, {}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchangeEffects(c.result), c.shown);
    }
}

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
        {"the port fails in the second",
         {"0000", "throw"},
         {receipt[0], receipt[1]},
         {{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> sent;
        std::vector<Effects> shown;
        auto send = [&](const std::string& command) {
            sent.push_back(command);
            const std::string& result = c.results.at(sent.size() - 1);
            if (result == "throw") {
                throw PortError("Device COM2 was disconnected");
            }
            return result;
        };
        auto show = [&](const Effects& effects) { shown.push_back(effects); };
        try {
            runCommands(Button::CupomFiscal, send, show);
        } catch (const PortError&) {
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(FormPoll, AFrameThatCameAloneIsShownNowOrOnceTheTickHasReturned) {
    struct Case {
        const char* what;
        std::string read;
        PollEffects shown;
    };
    const Case cases[] = {
        {"success: the reply's line at once", kOk, {{line(Memo::Memo1, kOk)}, {}}},
        {"an error code: its box, then the line, after the tick",
         kFailed,
         {{}, {box("Erro: ", "0042"), line(Memo::Memo1, kFailed)}}},
        {"a status change: its box after the tick",
         kStatusFrame,
         {{}, {box(texts::kStatusChange, kStatusFrame)}}},
        {"damaged (answered NAK): nothing", "#21", {}},
        {"nothing came", "", {}},
        {"too short for a sign", reply("ab"), {}},
        {"another sign", reply("\x02*15?0000"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pollEffects(c.read), c.shown);
    }
}

TEST(FormTexts, WhatTheOperatorReadsOfABox) {
    EXPECT_EQ(box(texts::kStatusChange, "\x02*15!0040\x03\x95"s).shown(),
              "Altera\u00e7\u00e3o de Status:\u2402*15!0040\u2403\u2022");
    EXPECT_EQ(startupNotice().shown(),
              "O Ecf deve est\u00e1 Ligado!!!\nO Time-Out n\u00e3o est\u00e1 sendo Calculado!!!");
    EXPECT_EQ(portError("Can't open device COM3"),
              (Effect{Kind::Error, Memo::Memo1, "Can't open device COM3.", {}}));
}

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

}  // namespace
}  // namespace comdireta::form
