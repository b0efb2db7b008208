// What Wireshark asks of an extcap program, and what its capture dialog
// gives: the arguments of comdireta-extcap.
#pragma once

#include <optional>
#include <string>

namespace comdireta::extcap {

enum class Request { Interfaces, Dlts, Config, Capture, Version, Help };

// The two capture interfaces: the monitor's relay and its tap.
inline constexpr const char* kRelay = "comdireta-relay";
inline constexpr const char* kTap = "comdireta-tap";

struct ExtcapOptions {
    Request request = Request::Help;
    std::string iface;        // --extcap-iface
    std::string fifo;         // --fifo: where Wireshark reads the pcapng
    std::string device;       // relay: the printer's device
    std::string link;         // relay: the path the program opens
    std::string appLine;      // tap: the line that hears the program
    std::string printerLine;  // tap: the line that hears the printer
};

struct ParsedCommandLine {
    ExtcapOptions options;
    std::optional<int> exitStatus;  // after --help, --version or a bad line
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

// The answers to Wireshark's questions, as its extcap iface reads them.
std::string interfacesText();
std::string dltsText();
std::string configText(const std::string& iface);

}  // namespace comdireta::extcap
