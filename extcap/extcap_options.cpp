/*
 * Turns the command line Wireshark builds into one request, and builds the text that answers its
 * questions. parseCommandLine runs first: it reads the flags into ExtcapOptions, picks one request
 * and checks what that request needs. A set exitStatus means that help or an error has already
 * been printed and the program has only to leave with that status; otherwise main acts on the
 * request, printing one of the three texts or starting the capture. The option names offered in
 * configText have to match those that parseCommandLine reads, because Wireshark hands the dialog's
 * values back under them.
 */
#include "extcap_options.h"

#include <cstdio>

#include "exit_status.h"
#include "option_parser.h"
#include "option_rules.h"

namespace comdireta::extcap {

namespace {

constexpr const char* kHelp =
    R"(Usage: comdireta-extcap --extcap-interfaces
  or:  comdireta-extcap --extcap-interface IFACE --extcap-dlts | --extcap-config
  or:  comdireta-extcap --extcap-interface IFACE --capture --fifo FIFO
           (--device DEVICE [--link PATH] | --app-line A --printer-line B)

Wireshark's door to comdireta-monitor: installed in Wireshark's extcap
folder, it shows two capture interfaces, "comdireta relay" and "comdireta
tap", asks for their devices in the capture dialog, and starts the monitor
(relay or tap) writing pcapng into the pipe Wireshark reads. Stopping the
capture ends the monitor, which writes its summary to the log below, removes
its link and closes the ports. Wireshark calls it; people seldom do.

Interfaces:
  comdireta-relay  the monitor between a program and the printer: --device
                   is the printer's device, --link the path the program is
                   to open (the monitor's pseudo-terminal)
  comdireta-tap    a Y cable: --app-line hears the program, --printer-line
                   the printer

The monitor: the one in COMDIRETA_MONITOR when set, else the one installed
beside this program, else comdireta-monitor on the PATH.

Files:
  $XDG_CACHE_HOME/comdireta/extcap.log (~/.cache/comdireta/extcap.log)
      what the monitor said during the last capture, its summary last

Exit status:
  0    answered, or the capture ended
  1    the monitor could not be started
  64   bad usage
)";

}  // namespace

std::string interfacesText() {
    return std::string("extcap {version=") + COMDIRETA_VERSION +
           "}\n"
           "interface {value=" +
           kRelay +
           "}{display=comdireta relay}\n"
           "interface {value=" +
           kTap + "}{display=comdireta tap}\n";
}

// 147 is the first link type set aside for private use (USER0), so Wireshark has no dissector of
// its own tied to it; one is assigned in its DLT_USER preferences.
std::string dltsText() {
    return "dlt {number=147}{name=USER0}{display=comdireta fiscal printer line}\n";
}

// Any name but kTap gets the relay's arguments, so the caller must have refused unknown interfaces
// first, as parseCommandLine does. The fields marked required are the ones parseCommandLine
// insists on for a capture; the link is optional in both places.
std::string configText(const std::string& iface) {
    if (iface == kTap) {
        return "arg {number=0}{call=--app-line}{display=The program's line}{type=string}"
               "{required=true}{tooltip=the device that hears the point-of-sale program, "
               "e.g. /dev/ttyUSB0}\n"
               "arg {number=1}{call=--printer-line}{display=The printer's line}{type=string}"
               "{required=true}{tooltip=the device that hears the printer, e.g. /dev/ttyUSB1}\n";
    }
    return "arg {number=0}{call=--device}{display=The printer's device}{type=string}"
           "{required=true}{tooltip=a serial device, COM<n>, socket://HOST:PORT or "
           "rfc2217://HOST:PORT}\n"
           "arg {number=1}{call=--link}{display=Link for the program}{type=string}"
           "{tooltip=a path that will point at the program's side, e.g. /tmp/printer}\n";
}

// Does not throw for a bad line: HelpRequested and UsageError both end here as text plus an exit
// status, and the options are then not to be used.
ParsedCommandLine parseCommandLine(int argc, char** argv) {
    ParsedCommandLine parsed;
    ExtcapOptions& o = parsed.options;
    OptionParser app("comdireta-extcap");
    app.helpFlag("-h,--help");
    // Wireshark adds arguments of its own as it grows (--extcap-version,
    // log levels, filters): what is not ours is not an error.
    app.allowExtras();
    bool interfaces = false, dlts = false, config = false, capture = false, version = false;
    app.flag("--extcap-interfaces", interfaces);
    app.flag("--extcap-dlts", dlts);
    app.flag("--extcap-config", config);
    app.flag("--capture", capture);
    app.flag("--version", version);
    app.value("--extcap-interface", o.iface);
    app.value("--fifo", o.fifo);
    app.value("--device", o.device);
    app.value("--link", o.link);
    app.value("--app-line", o.appLine);
    app.value("--printer-line", o.printerLine);
    try {
        app.parse(argc, argv);
        // Computed for every line but enforced only for requests about one interface: listing the
        // interfaces comes before Wireshark knows a name to give.
        const bool known = o.iface == kRelay || o.iface == kTap;
        // The order of these tests decides between flags given together: with --extcap-interfaces
        // and --version on one line, the interfaces are listed.
        if (interfaces) {
            o.request = Request::Interfaces;
        } else if (version) {
            o.request = Request::Version;
        } else if (dlts || config || capture) {
            if (!known) {
                throw UsageError("--extcap-interface: give " + std::string(kRelay) + " or " + kTap);
            }
            o.request = dlts ? Request::Dlts : config ? Request::Config : Request::Capture;
            if (capture && o.fifo.empty()) {
                throw UsageError("--capture needs --fifo FIFO");
            }
            if (capture && o.iface == kRelay && o.device.empty()) {
                throw UsageError("the relay needs --device DEVICE");
            }
            // The tap listens on two separate lines, one for each direction, so one device alone
            // is refused.
            if (capture && o.iface == kTap && (o.appLine.empty() || o.printerLine.empty())) {
                throw UsageError("the tap needs --app-line A and --printer-line B");
            }
        } else {
            // A line without a request, such as a bare start from a shell, takes the same way out
            // as --help: the help text and status kOk.
            throw HelpRequested{};
        }
    } catch (const HelpRequested&) {
        std::fputs(kHelp, stdout);
        parsed.exitStatus = kOk;
    } catch (const UsageError& e) {
        // Errors go to standard error, since standard output is where Wireshark reads the answers.
        std::fprintf(stderr, "%s\n", usageErrorLine("comdireta-extcap", e.what()).c_str());
        parsed.exitStatus = kUsage;
    }
    return parsed;
}

}  // namespace comdireta::extcap
