// The port map: which device each of the ports COM1 to COM4 opens.
//
// Three sources, the first that names a device wins:
//   1. the environment variable COMDIRETA_COM<n>, when it is set and not empty;
//   2. the user's file, $XDG_CONFIG_HOME/comdireta/ports.conf
//      (~/.config/comdireta/ports.conf when XDG_CONFIG_HOME is unset, empty
//      or not an absolute path; on Windows %APPDATA%\comdireta\ports.conf),
//      so that a program started from the desktop menu, which sees no
//      variable set in a shell, still finds the adapter;
//   3. /dev/ttyS<n-1>; on Windows \\.\COM<n>.
//
// The file, one mapping a line, blank lines and lines starting with '#'
// skipped, blanks around the name and the device ignored:
//
//   # the printer's FTDI cable
//   COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0
//   # the shop's printer, behind ser2net on another machine
//   COM2=rfc2217://shop-printer:2001
//
// On Windows a USB adapter is a COM port of its own number, given by name
// (COM1=COM7, opened as \\.\COM7) or as a device path (COM1=\\.\COM7).
// A device may also be a network address (network_address.h).
//
// A line that cannot be used (an unknown port, an empty device, one that is
// relative (on Windows: neither a port's name nor a \\.\ path), a network
// address not in its form, anything without '=', a port given twice) is a
// PortMapProblem and is left out; every other line still counts. A file that
// does not exist is no problem; one that exists and cannot be read is one
// (line 0), and so is one in UTF-16 (line 0; user_file.h). A UTF-8
// byte-order mark is skipped. Port names are taken in any case (com4=).
//
// Nothing here is cached: every call reads the environment and the file
// again, so a device named while a program runs is used at its next open.
// Nothing here writes to standard error: each program reports the problems
// once, when it starts (problemText gives the line to print).
//
// Plain C++ and the standard library; on a system without a home directory
// (or without APPDATA) the file is simply not there. Texts are UTF-8, on
// Windows too, where the environment and the file's path are read wide.
#pragma once

#include <string>
#include <vector>

namespace comdireta {

inline constexpr int kPortCount = 4;

enum class MappingSource { Environment, File, Default };

struct PortMapping {
    int port = 0;  // 1 to kPortCount
    std::string device;
    MappingSource source = MappingSource::Default;
    int line = 0;  // the file's line, for MappingSource::File
};

struct PortMapProblem {
    enum class Kind {
        Unreadable,         // the file exists but cannot be read; line 0, detail: the reason
        Utf16,              // the file is UTF-16 text, not UTF-8; line 0
        Junk,               // no '=' in the line; detail: the line
        UnknownPort,        // detail: the name before '='
        EmptyDevice,        // port: which
        NotAbsolute,        // port: which; detail: the device as written
        BadNetworkAddress,  // port: which; detail: the device as written
        Repeated,           // port: which; earlierLine: where it was given first
    };
    Kind kind = Kind::Junk;
    int line = 0;
    int port = 0;
    int earlierLine = 0;
    std::string detail;
};

struct PortMap {
    std::string file;                // the file looked for; empty when there is no home to look in
    std::vector<PortMapping> ports;  // COM1 to COM<kPortCount>, in order
    std::vector<PortMapProblem> problems;

    // Port n, 1 to kPortCount.
    const PortMapping& at(int n) const { return ports.at(static_cast<std::size_t>(n - 1)); }
};

// The file's path as described above; empty when neither XDG_CONFIG_HOME
// nor a home directory (HOME, else the password database) is known, on
// Windows when APPDATA is not set.
std::string portMapFilePath();

// Reads the environment and the file now.
PortMap loadPortMap();

// Port n's mapping now; a number outside 1 to kPortCount has no line in the
// file, only its variable and its default.
PortMapping portMapping(int n);

// A port's name, "COM1" to "COM<kPortCount>" in any case (as Windows takes
// port names): its number; 0 for anything else.
int portNumber(const std::string& name);

// "environment", "file", "default".
const char* sourceName(MappingSource source);

// "FILE:LINE: what is wrong" (for Unreadable, "FILE: cannot be read: why").
std::string problemText(const std::string& file, const PortMapProblem& problem);

// The path with the home directory written as "~" (on Windows, the user's
// APPDATA folder as "%APPDATA%"), for the operator's eyes.
std::string homeShortPath(const std::string& path);

}  // namespace comdireta
