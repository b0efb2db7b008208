// comdireta-send: any command text, or a script of them with the results
// expected, sent to the printer from the command line. Options, output and
// exit statuses: help_text.cpp (--help) and output.h.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "af_com_port.h"
#include "command_text.h"
#include "escape.h"
#include "exit_status.h"
#include "kept_records.h"
#include "open_failure_text.h"
#include "options.h"
#include "output.h"
#include "pcapng_sink.h"
#include "port_failure_text.h"
#include "port_list.h"
#include "port_map.h"
#include "recorded_trace.h"
#include "run_report.h"
#include "runner.h"
#include "script_reader.h"
#include "serial_devices.h"
#include "sha256.h"
#include "signals.h"
#include "trace_sink.h"
#include "traced_port.h"
#include "utf8_arguments.h"

namespace {

using namespace comdireta;
using namespace comdireta::send;

// Standard error, so that standard output carries nothing but the run's records.
void complain(const std::string& text) {
    std::fprintf(stderr, "comdireta-send: %s\n", text.c_str());
}

// Everything the stream holds. read() and not a copy of its buffer: a read
// error then marks the stream itself bad.
std::string readWhole(std::istream& in) {
    std::string text;
    char chunk[65536];
    // The last chunk is usually short: read() then fails but gcount() still tells how much came. A
    // text of 70000 bytes gives 65536, then a failed read with 4464, which is appended, then 0,
    // which ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// The steps (and the script's text, for the report's hash of it), or the
// status to exit with.
std::optional<int> readSteps(const SendOptions& o, std::vector<Step>& steps,
                             std::string& scriptText) {
    if (o.script.empty()) {
        // All command texts are decoded before the first is sent: a mistake in the third ends the
        // program with the first two still unsent.
        for (std::size_t i = 0; i < o.commands.size(); ++i) {
            const CommandBytes bytes = commandBytes(o.commands[i]);
            if (!bytes.ok) {
                complain("command " + std::to_string(i + 1) + " (" + shortened(o.commands[i]) +
                         "): " + bytes.error);
                return kUsage;
            }
            Step step;
            step.bytes = bytes.bytes;
            // Counted from 1, as unmetText and the records name it: the second text on the command
            // line is "command 2".
            step.line = static_cast<int>(i + 1);
            steps.push_back(step);
        }
        return std::nullopt;
    }
    if (o.script == "-") {
        scriptText = readWhole(std::cin);
    } else {
        std::ifstream in(o.script, std::ios::binary);
        if (!in) {
            complain("cannot read the script " + o.script + ": " + std::strerror(errno));
            return kNoInput;
        }
        scriptText = readWhole(in);
        // A read that failed (a directory, say) leaves the stream bad.
        if (in.bad()) {
            complain("cannot read the script " + o.script + ": " + std::strerror(errno));
            return kNoInput;
        }
    }
    // Parsed from the text kept in memory, not from the file again, so the hash in the report is
    // of the very bytes the steps came from. Standard input could not be read twice anyway.
    std::istringstream in(scriptText);
    Script script = readScript(in, o.script == "-" ? "<stdin>" : o.script);
    if (!script.errors.empty()) {
        // Every error found is printed, not just the first, and none of the script is run.
        for (const std::string& error : script.errors) {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
        return kUsage;
    }
    steps = std::move(script.steps);
    return std::nullopt;
}

// A device given by path takes precedence over the port number, here as in sendAll, so the message
// names what was really opened.
std::string portFailure(const PortError& e, const SendOptions& o) {
    return o.device.empty() ? portFailureText(e, o.port) : openFailureText(e, o.device);
}

std::string unmetText(const CommandReport& r, bool script, bool keepGoing) {
    std::string text = (script ? "line " : "command ") + std::to_string(r.line) + ": \"" +
                       escapeBytes(r.command) + "\" expected " + expectationName(r.expectation) +
                       ", got " + verdictName(r.outcome.verdict);
    if (!r.outcome.code.empty()) {
        text += ' ' + escapeBytes(r.outcome.code);
    }
    if (!keepGoing) {
        text += "; stopping (--keep-going runs the rest)";
    }
    return text;
}

std::string hostName() {
#ifdef _WIN32
    const char* name = std::getenv("COMPUTERNAME");
    return name != nullptr ? name : "";
#else
    // Zeroed, and the call is told one byte less than there is: gethostname need not terminate a
    // name it has cut, and the last byte then still does. A name that cannot be had is empty, not
    // an error.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
#endif
}

// One whole run, from creating the output files to the exit status. The order matters: files are
// created before the port is opened, the port is drained and closed before the files are checked
// for losses, and the summary comes last because each of those steps may still change the status.
int sendAll(const SendOptions& o, const std::vector<Step>& steps, const std::string& scriptText,
            StopRequest& stop) {
    TAfComPort port;
    port.watchStop(&stop);
    if (!o.device.empty()) {
        port.useDevice(o.device);
    } else {
        port.SelectPort(o.port);  // closed: only renumbered
    }

    // Empty unless asked for, and used as flags further down. They are declared ahead of the
    // traced port and the runner, so they are destroyed after them.
    std::optional<trace::TraceSink> log;
    std::optional<trace::PcapngSink> pcap;
    std::optional<report::KeptRecords> kept;
    trace::RecordFanOut sink;
    // Refused before anything is sent, as the log is: a run whose page
    // cannot be written is a run done for nothing.
    if (!o.report.empty()) {
        // This empties an existing page at once; the real one is written after the run. A run that
        // is killed in between leaves an empty file.
        std::ofstream page(o.report, std::ios::binary | std::ios::trunc);
        if (!page) {
            complain("cannot write the report " + o.report + ": " + std::strerror(errno));
            return kCannotCreate;
        }
        sink.add(kept.emplace());
    }
    try {
        if (!o.log.empty()) {
            sink.add(log.emplace(o.log, trace::kSenderParties));
        }
        if (!o.pcap.empty()) {
            sink.add(pcap.emplace(
                o.pcap,
                trace::PcapngHeader{"comdireta-send " COMDIRETA_VERSION,
                                    o.device.empty() ? TAfComPort::devicePath(o.port) : o.device,
                                    "9600 8N2"}));
        }
    } catch (const std::runtime_error& e) {
        // An emplace whose constructor throws leaves its optional empty. So if the log was asked
        // for and is still empty, the log failed; if it is there, or was never asked for, the
        // failure came from the pcapng file.
        complain(std::string(log || o.log.empty() ? "cannot write the --pcap file: "
                                                  : "cannot write the log: ") +
                 e.what());
        return kCannotCreate;
    }
    std::optional<trace::TracedPort> traced;
    PortOperations* line = &port;
    // With no file or report to feed, the runner works on the port itself and nothing is recorded.
    if (!sink.empty()) {
        traced.emplace(port, sink);
        line = &*traced;
    }

    RunOptions run;
    run.repeat = o.repeat;
    run.keepGoing = o.keepGoing;
    // Only these three bounds come from the options; the others keep their defaults, among them
    // the one used for the last drain.
    run.bounds.firstAnswer = std::chrono::milliseconds(o.ackTimeoutMs);
    run.bounds.firstReplyByte = std::chrono::milliseconds(o.replyTimeoutMs);
    run.bounds.replyGap = std::chrono::milliseconds(o.gapMs);

    const std::unique_ptr<Output> printed =
        o.json ? makeJsonOutput(stdout) : makeTextOutput(stdout);
    std::optional<RunReport> reporting;
    Output* output = printed.get();
    // The report is put in front of the printing output, and from here on the run knows only the
    // outer of the two.
    if (kept) {
        output = &reporting.emplace(*printed);
    }
    Summary summary;
    const bool fromScript = !o.script.empty();
    bool toldStop = false;
    RunHooks hooks;
    // The hooks refer to locals of this function, so the runner that takes them must not outlive
    // the call.
    hooks.onUnmet = [&](const CommandReport& r) {
        complain(unmetText(r, fromScript, o.keepGoing));
    };
    hooks.onStop = [&](StopMoment moment) {
        switch (moment) {
            case StopMoment::Stopping:
                // Silent if an earlier moment has already been announced: after "finishing the
                // reply under way" this line would contradict it.
                if (!toldStop) {
                    complain("stopping: no reply under way");
                }
                break;
            case StopMoment::FinishingReply:
                // Set before the message, so that a user who answers it with a second Ctrl-C finds
                // the flag already up.
                setReplyUnderWay(true);
                complain("finishing the reply under way; Ctrl-C again to quit now");
                break;
            case StopMoment::ReplyFinished:
                setReplyUnderWay(false);
                break;
        }
        toldStop = true;
    };
    Runner runner(*line, *output, summary, run, &stop, std::move(hooks));

    // Before the port is opened, so that a signal can also end an open that is waiting; that comes
    // back as a PortError of kind Stopped.
    installStopHandlers(stop);
    RunEnd end;
    bool opened = false;
    try {
        if (traced) {
            // Noted ahead of the open, so a trace of a failed open still says which port was
            // meant.
            sink.note(o.device.empty()
                          ? "port " + port.portName() + " on " + TAfComPort::devicePath(o.port)
                          : "port " + o.device);
        }
        line->OpenPort();
        opened = true;
        const bool allMet = runner.run(steps);
        end.exitStatus = allMet ? kOk : kFailed;
    } catch (const PortError& e) {
        // A stop that ended the open is said as every stop is, below.
        if (e.kind() != PortError::Kind::Stopped) {
            end.portError = portFailure(e, o);
            complain(end.portError);
            end.exitStatus = kDeviceFailed;
        }
    }
    // A port failure outranks the stop and keeps its own status. A stop outranks the results: even
    // if every step was met, a signal seen by now gives kStopped.
    if (stop.requested() && end.exitStatus != kDeviceFailed) {
        end.interrupted = true;
        end.exitStatus = kStopped;
        complain("stopped by a signal");
    }
    // Closing throws away what is still queued: the answer to the last reply
    // must leave first, or the printer waits for it and sends the reply again.
    try {
        // On the port itself, whether or not it is traced. A failure here is dropped: the status
        // is already settled, and a port that has just failed may well fail again.
        port.drain(run.bounds.drainBeforeCommand);
    } catch (const PortError&) {
    }
    if (traced) {
        // Flushed first, so that whatever the wrapper still holds goes in ahead of the closing
        // note.
        traced->flush();
        sink.note("port closed");
    }
    port.ClosePort();
    // A log that lost records is no log: said, and the run ends with 73
    // unless it failed worse.
    const auto sayLost = [&end](const trace::RecordSink& file, const char* what) {
        // The sinks don't throw during the run; they are asked for their error number here. A run
        // that ended with kOk or kFailed becomes kCannotCreate, while kStopped and kDeviceFailed
        // stay.
        if (const auto error = file.failure()) {
            complain(std::string("cannot write ") + what + ": " + std::strerror(*error));
            if (end.exitStatus == kOk || end.exitStatus == kFailed) {
                end.exitStatus = kCannotCreate;
            }
        }
    };
    if (log) {
        sayLost(*log, "the log");
    }
    if (pcap) {
        sayLost(*pcap, "the --pcap file");
    }
    // Put together after the log checks, so the status the page states already counts a lost log.
    // Only a failure to write the page itself comes too late to appear in it.
    if (kept) {
        report::ReportContext context;
        context.madeBy = "comdireta-send " COMDIRETA_VERSION;
        context.version = COMDIRETA_VERSION;
        context.device = o.device.empty() ? "COM" + std::to_string(o.port) + " on " +
                                                TAfComPort::devicePath(o.port)
                                          : o.device;
        context.settings = "9600 8N2";
        context.host = hostName();
        if (!o.script.empty()) {
            context.scriptName = o.script == "-" ? "standard input" : o.script;
            context.scriptSha256 = report::sha256Hex(scriptText);
        }
        // A port failure follows the status after a colon, and a stop is added in brackets; a
        // plain run with an unmet step reads "The run ended with exit status 1."
        context.ending = "The run ended with exit status " + std::to_string(end.exitStatus) +
                         (end.portError.empty() ? std::string() : ": " + end.portError) +
                         (end.interrupted ? " (stopped by a signal)" : "") + ".";
        std::ofstream page(o.report, std::ios::binary | std::ios::trunc);
        if (page) {
            page << reporting->page(kept->records(), context);
            // Closed by hand because the last bytes may be written only now, and a full disk would
            // show only here. The destructor would lose that error; the check below catches a
            // failed open, write or close alike.
            page.close();
        }
        if (!page) {
            complain("cannot write the report " + o.report + ": " + std::strerror(errno));
            if (end.exitStatus == kOk || end.exitStatus == kFailed) {
                end.exitStatus = kCannotCreate;
            }
        }
    }
    // No summary if the port never opened, as no step was run. Otherwise it follows every change
    // to the status, so the exit it prints is the one returned.
    if (opened) {
        output->summary(summary, end);
    }
    return end.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    Utf8Arguments arguments(argc, argv);
    SendOptions options;
    if (const auto status = parseOptions(arguments.argc(), arguments.argv(), options)) {
        return *status;
    }
    // The ports file's bad lines, once, whatever was asked.
    const PortMap ports = loadPortMap();
    for (const PortMapProblem& problem : ports.problems) {
        std::fprintf(stderr, "comdireta-send: %s\n", problemText(ports.file, problem).c_str());
    }
    // Answered before any steps are read, since parseOptions lets this option through without a
    // command.
    if (options.listPorts) {
        std::fputs(portListText(ports, systemSerialDevices()).c_str(), stdout);
        return 0;
    }
    std::vector<Step> steps;
    std::string scriptText;
    // Checked before sendAll, so a faulty script opens no port and creates no log.
    if (const auto status = readSteps(options, steps, scriptText)) {
        return *status;
    }
    // Here, so that a signal after the run still finds it.
    static StopRequest stop;
    return sendAll(options, steps, scriptText, stop);
}
