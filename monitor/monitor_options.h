// comdireta-monitor's command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace comdireta::monitor {

struct MonitorOptions {
    int port = 0;                  // --port N (1 to 4); 0: not given
    std::string device;            // --device PATH
    std::vector<std::string> tap;  // --tap A B: A carries the app's bytes, B the printer's
    // --app-device DEVICE: the program's side is this device instead of a
    // pseudo-terminal of the monitor's. A port's name (COM1 to COM4) is
    // that port of the map (appPort), as --port N is.
    std::string appDevice;
    int appPort = 0;
    std::string link;      // --link PATH
    std::string logPath;   // --log FILE; empty: none
    std::string pcapPath;  // --pcap FILE: the trace as pcapng too; empty: none
    bool json = false;
    bool quiet = false;
    bool followSettings = false;
    bool reconnect = false;
    std::chrono::milliseconds answerTimeout{2000};
    std::chrono::milliseconds workTimeout{10000};

    bool tapMode() const { return !tap.empty(); }
    bool appDeviceGiven() const { return !appDevice.empty() || appPort != 0; }
};

struct ParsedCommandLine {
    MonitorOptions options;
    // Set when the program is to end at once: 0 after --help or --version,
    // 64 (usage) after a bad command line, such as an empty value or one that
    // is an option (--log --json); the text has been written already.
    std::optional<int> exitStatus;
};

// Writes --help to standard output and errors to standard error.
ParsedCommandLine parseCommandLine(int argc, char** argv);

}  // namespace comdireta::monitor
