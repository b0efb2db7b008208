/*
 * Sorts the program's arguments before Qt sees them: the program's own options are answered on the
 * spot, Qt's are checked against one table and left in argv, and anything else ends with a usage
 * status. handleCommandLine and choosesWhereToShow walk argv separately but share that table, so
 * both agree on which options take the argument after them. The second walk relies on the first
 * having accepted the line and repeats none of its checks. Neither changes argv or keeps state
 * between calls.
 */
#include "command_line.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "exit_status.h"
#include "option_rules.h"

namespace comdireta {

namespace {

// Plain text, tied to nothing: a change to the options, the port defaults or the exit statuses has
// to be carried over here by hand.
constexpr const char* kHelp =
    "Usage: comdireta [--help | --version] [QT-OPTION...]\n"
    "Talk directly to a fiscal (receipt) printer over a serial line.\n"
    "\n"
    "In its one window (texts in Portuguese) choose the port, Com1 to Com4, under\n"
    "\"Abrir Porta\", then press \"Leitura X\", \"Cupom Fiscal\" or \"Status\". Each\n"
    "command is framed with STX, ETX and a checksum; the frame the printer accepted\n"
    "appears under \"COMANDO STX:\", its reply under \"RETORNO:\".\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and end\n"
    "      --version  show the version and end\n"
    "\n"
    "Qt's own options go to Qt: -platform NAME, -display DISPLAY, -style NAME,\n"
    "-geometry WxH+X+Y, -reverse and the rest of Qt's list. Anything else is refused.\n"
    "\n"
    "Ports:\n"
    "  Port n opens the device named by COMDIRETA_COM<n> when that is set and not\n"
    "  empty, else the one the ports file gives it, else /dev/ttyS<n-1>. Each port\n"
    "  button's tooltip names its device and where that came from. The line is\n"
    "  9600 baud, 8 data bits, no parity, 2 stop bits. Opening a serial device\n"
    "  takes the dialout group (sudo adduser $USER dialout, then log in again).\n"
    "\n"
    "Files:\n"
    "  ~/.config/comdireta/ports.conf\n"
    "      ($XDG_CONFIG_HOME/comdireta/ports.conf when XDG_CONFIG_HOME is set)\n"
    "      the ports file: one port a line, such as COM1=/dev/ttyUSB0; a name\n"
    "      under /dev/serial/by-id/ stays the same in whatever socket the\n"
    "      adapter is plugged. A printer on a serial device server is\n"
    "      socket://HOST:PORT (raw TCP) or rfc2217://HOST:PORT (RFC 2217), such\n"
    "      as COM2=rfc2217://shop-printer:2001. Blank lines and lines starting\n"
    "      with # are skipped. A line that cannot be used is reported once, as\n"
    "      FILE:LINE: what is wrong, on standard error and in a box after the\n"
    "      start-up notice, and left out; the other lines still count.\n"
    "      comdireta-send --list-ports shows the ports and the serial devices.\n"
    "\n"
    "Environment:\n"
    "  COMDIRETA_COM1 to COMDIRETA_COM4\n"
    "      the device of that port, over the ports file.\n"
    "\n"
    "Exit status:\n"
    "  0    the window was closed (or --help, --version)\n"
    "  1    no display to show the window on\n"
    "  64   a bad command line\n";

// The options that Qt takes from the command line on this platform
// (QGuiApplication, QApplication, the xcb plugin), with one dash or two.
enum class Value { None, Next, NextOrEquals };
struct QtOption {
    // Without dashes, since both callers strip one or two before they look it up.
    std::string_view name;
    // None stands alone, Next takes the following argument, NextOrEquals takes that or text after
    // '='. So "-style NAME" and "-style=NAME" both pass, while "-platform=NAME" is refused.
    Value value;
};
// A wrong Value here shifts the whole walk: were "title" marked None, its text would be judged as
// an argument of its own and refused.
constexpr QtOption kQtOptions[] = {
    {"platform", Value::Next},
    {"platformpluginpath", Value::Next},
    {"platformtheme", Value::Next},
    {"plugin", Value::Next},
    {"qwindowgeometry", Value::Next},
    {"qwindowicon", Value::Next},
    {"qwindowtitle", Value::Next},
    {"session", Value::Next},
    {"display", Value::Next},
    {"geometry", Value::Next},
    {"title", Value::Next},
    {"icon", Value::Next},
    {"name", Value::Next},
    {"visual", Value::Next},
    {"style", Value::NextOrEquals},
    {"stylesheet", Value::NextOrEquals},
    {"reverse", Value::None},
    {"widgetcount", Value::None},
    {"nograb", Value::None},
    {"dograb", Value::None},
};

// Matches the whole name, case included, so "plat" finds nothing. The pointer is into the constant
// table and stays valid for the whole run.
const QtOption* qtOption(std::string_view name) {
    for (const auto& option : kQtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "%s\n", usageErrorLine("comdireta", message).c_str());
    return kUsage;
}

}  // namespace

bool choosesWhereToShow(int argc, char** argv) {
    // Read as handleCommandLine reads it (which has let it through): one
    // dash or two, and a value skipped, never taken for an option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Needs at least one character, as substr throws when it starts past the end;
        // handleCommandLine has already refused an empty argument.
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        name = name.substr(0, name.find('='));
        if (name == "platform" || name == "display") {
            return true;
        }
        // In "-title -display" the second word is the title's text, so it is skipped and the
        // answer is false. "-style=NAME" carries its value inside, so nothing after it is skipped.
        if (const QtOption* option = qtOption(name); option != nullptr &&
                                                     option->value != Value::None &&
                                                     argument.find('=') == std::string_view::npos) {
            ++i;
        }
    }
    return false;
}

// Goes left to right and the first deciding argument wins: "--help --bogus" prints the help and
// gives 0, "--bogus --help" gives 64.
std::optional<int> handleCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "--version") {
            // The macro has to be a string literal, as it is joined to the name when compiled.
            std::puts("comdireta " COMDIRETA_VERSION);
            return 0;
        }
        // Refuses the empty argument and a lone "-" too, which keeps the substr below in range. A
        // bare "--" passes here, but its empty name is not in the table.
        if (argument.size() < 2 || argument[0] != '-') {
            return usageError("unexpected argument \"" + std::string(argument) +
                              "\": the window takes none");
        }
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        const auto equals = name.find('=');
        const bool hasEquals = equals != std::string_view::npos;
        // Without '=', equals is npos and substr keeps the whole name.
        const QtOption* option = qtOption(name.substr(0, equals));
        if (option == nullptr || (hasEquals && option->value != Value::NextOrEquals)) {
            return usageError("unknown option \"" + std::string(argument) + "\"");
        }
        if (option->value != Value::None && !hasEquals) {
            // Only the presence of a value is checked, not its look: "-platform -style" takes
            // "-style" as the platform's name.
            if (i + 1 == argc) {
                return usageError(std::string(argument) + " needs a value");
            }
            // Steps over the value, or the "xcb" of "-platform xcb" would be refused as an
            // unexpected argument.
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace comdireta
