#include "command_line.h"

#include <CLI/CLI.hpp>

namespace comdireta {

namespace {

// Also the manual page's text (help2man reads it), so it says everything a
// user needs to set the program up.
constexpr const char* kDescription =
    "A desktop tool that talks directly to a fiscal (receipt) printer over a\n"
    "serial line. In its one window (texts in Portuguese) choose the port, Com1\n"
    "to Com4, under \"Abrir Porta\", then press \"Leitura X\", \"Cupom Fiscal\" or\n"
    "\"Status\". Each command is framed with STX, ETX and a checksum; the frame\n"
    "the printer accepted appears under \"COMANDO STX:\", its reply under\n"
    "\"RETORNO:\".\n"
    "\n"
    "Port n opens the device named by COMDIRETA_COM<n> when that is set and not\n"
    "empty, else the one the ports file gives it, else /dev/ttyS<n-1>. Each\n"
    "port button's tooltip names its device and where that came from. The line\n"
    "is 9600 baud, 8 data bits, no parity, 2 stop bits. Opening a serial device\n"
    "takes the dialout group (sudo adduser $USER dialout, then log in again).\n"
    "\n"
    "Arguments that are not its options are left to Qt (-platform, -style, ...).\n";

constexpr const char* kFooter =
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
    "      the device of that port, over the ports file.";

}  // namespace

std::optional<int> handleCommandLine(int argc, char** argv) {
    CLI::App app(kDescription, "comdireta");
    app.footer(kFooter);
    app.allow_extras();
    app.set_version_flag("--version", std::string("comdireta ") + COMDIRETA_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return 0;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return 0;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 64;
    }
    return std::nullopt;
}

}  // namespace comdireta
