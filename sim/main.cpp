// comdireta-sim: a virtual fiscal printer, for trying the tool without the
// hardware: on a pseudo-terminal of its own (pty_line.h), on a device it is
// given (--device, device_line.h), or as a serial device server (--listen,
// listen_line.h). The session below plays the printer on whichever line,
// sleeping only in its one wait (session_wait.h). Windows has no
// pseudo-terminals: there --device or --listen must be given (sim_options.h).
//
// The first line on standard output is "comdireta-sim: printer on DEVICE"
// (again after each hang-up with --reopen, but for a server, which stays
// where it was). The tool is pointed at DEVICE (COMDIRETA_COM<n>=DEVICE), at
// the --link path, or at the address listened on.
//
// The frame-level log (standard output unless --log FILE), one line an event,
// flushed per line; a "*15" exchange:
//
//   12:34:56.685636 tool>sim frame "\x02*15\x03\x95" checksum ok
//   12:34:56.686953 sim>tool ack
//   12:34:56.738341 sim>tool frame "\x02*15+0000\x03\x80" checksum ok
//   12:34:56.886070 tool>sim ack
//
// Each line: local time HH:MM:SS.uuuuuu; who: tool>sim (read from the line),
// sim>tool (written to it, logged once the first bytes are in the device) or
// sim (a remark of its own); the kind: frame, ack, nak, noise, raw, partial,
// hangup or note; the bytes in quotes (printable ASCII as is, \" and \\,
// any other byte \xhh); for frames "checksum ok" or "checksum bad"; a note in
// parentheses ("fault corrupt", "resend 1", "expected \x95", "request").
// A remark is "sim note TEXT". frame_trace/trace_format.h has the grammar, sim/USAGE.md more
// examples. With --json the same records as JSON Lines, each with the facts
// its note tells a person as fields for a program (log_fields.h); the
// "printer on" line stays plain text.
//
// Requests on standard input (when it is not a terminal, or with --control;
// a terminal without --control gets one line on standard error saying so; a
// terminal is read only while the sim is in its foreground, so that a sim
// started with & is not stopped for reading it, and still ends on a signal):
// status [CODE], send TEXT, raw HEX, fault NAME, hangup, help, quit
// (control_request.h). End of input ends the requests, not the sim. A line
// longer than any request can be is logged by its length and first bytes.
//
// Hang-up (the hangup fault or request): the master and the kept slave are
// closed, so the tool's port sees the device go away. Then the sim ends (exit
// status 0) unless --reopen asks it to open a new device, re-point --link and
// announce it. SIGTERM, SIGINT and SIGHUP end it cleanly, removing the link;
// on Windows Ctrl-C, Ctrl-Break and the console's close.
//
// --replay FILE answers commands as a session the monitor recorded
// (replay_book.h); the note that says so comes after the first "printer on".
//
// The tool's bytes are read only while the sim owes the line little
// (LineWriter::owed): a tool that writes faster than the line carries answers
// is held back, as a real line holds it, and the sim's memory stays bounded.
//
// Exit status: 0 on quit, a signal or a hang-up; 2 when the device cannot be
// made or opened, goes away (without --reopen) or fails, or the address
// cannot be listened on; 64 for a bad command line; 66 when the --replay file cannot
// be read; 73 when the --log file or the --link cannot be made (a link in use
// by another running program included), or the --log file refused a line (said
// on standard error when it happens; the sim goes on without its log); 1 for
// anything else.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "control_request.h"
#include "deadline.h"
#include "device_line.h"
#include "escape.h"
#include "exit_status.h"
#include "fault_plan.h"
#include "input_line.h"
#include "line_timing.h"
#include "line_writer.h"
#include "listen_line.h"
#include "log_fields.h"
#include "network_address.h"
#include "option_rules.h"
#include "pcapng_sink.h"
#include "request_input.h"
#include "request_lines.h"
#include "session_wait.h"
#include "sim_options.h"
#include "trace_sink.h"
#include "virtual_printer.h"

#ifndef _WIN32
#include "device_link.h"
#include "pty_line.h"
#endif

using namespace comdireta::sim;
using enum comdireta::ExitStatus;
using comdireta::escapeBytes;
using comdireta::kByteTime;
using comdireta::PortError;
namespace trace = comdireta::trace;

namespace {

enum class End { Quit, Signal, HangUp, Lost, Failure };

PrinterSettings settingsFrom(const SimOptions& o) {
    PrinterSettings s;
    s.workTime = o.workTime;
    s.pace = o.pace;
    s.answerTimeout = o.answerTimeout;
    s.maxResends = o.maxResends;
    s.pieceGap = o.pieceGap;
    s.statusEvery = o.statusEvery;
    return s;
}

// While the sim owes the line more than this (and more than one
// transmission: a long frame alone does not hold the tool back), the tool's
// bytes wait in the device: about a quarter of a second of the line.
constexpr std::size_t kMostOwed = 256;
// How often a given device that went away is tried again (--reopen).
constexpr std::chrono::milliseconds kReopenEvery{1000};
// Bytes of the tool's held for --pace-input, at most (a frame's worth).
constexpr std::size_t kMostHeld = 4096;

class Session {
public:
    Session(const SimOptions& options, FaultPlan& plan, trace::RecordSink& log, RequestInput& input,
            SessionWait& wait)
        : options_(options), plan_(plan), log_(log), input_(input), wait_(wait) {}

    void setReplay(ReplayBook* book) { replay_ = book; }

    // Plays the printer on one line until it hangs up, a request or a
    // signal ends it, or the line fails. On a server's line each client
    // gets a printer of its own, as a printer switched on afresh.
    End run(PrinterLine& line) {
        PrinterSettings settings = settingsFrom(options_);
        settings.replay = replay_;
        std::chrono::microseconds byteTime = line.byteTime();
        settings.byteTime = byteTime;
        std::optional<VirtualPrinter> printer;
        LineWriter writer(options_.pace, byteTime);
        InputLine input(options_.paceInput, byteTime);
        auto follow = [&](Clock::time_point now) {
            for (const LineEvent& event : line.takeEvents()) {
                logEvent(event);
                const bool purgeReceive = event.kind == LineEvent::Kind::Purge &&
                                          event.buffers != LineEvent::Buffers::Transmit;
                const bool purgeTransmit = event.kind == LineEvent::Kind::Purge &&
                                           event.buffers != LineEvent::Buffers::Receive;
                if (event.kind == LineEvent::Kind::ClientLeft) {
                    printer.reset();
                }
                if (event.kind == LineEvent::Kind::ClientLeft || purgeReceive) {
                    writer.clear();
                }
                if (event.kind == LineEvent::Kind::ClientLeft || purgeTransmit) {
                    input.clear();
                }
            }
            if (line.byteTime() != byteTime) {
                byteTime = line.byteTime();
                settings.byteTime = byteTime;
                writer.setByteTime(byteTime);
                input.setByteTime(byteTime);
                if (printer) {
                    printer->setByteTime(byteTime);
                }
                if (options_.pace) {
                    log_.write(noteWith("line paced at " + std::to_string(byteTime.count()) +
                                            " us a byte from now on",
                                        {{field::kByteUs, byteTime.count()}}));
                }
            }
            if (!printer && line.connected()) {
                printer.emplace(settings, plan_, now);
            }
        };
        for (;;) {
            Clock::time_point now = Clock::now();
            follow(now);
            if (const InputLine::Arrived arrived = input.take(now);
                !arrived.bytes.empty() && printer) {
                printer->receive(arrived.at, arrived.bytes);
            }
            if (printer) {
                printer->tick(now);
                pass(*printer, writer);
            }
            sayLogFailure();
            switch (writer.service(now, line, log_)) {
                case LineWriter::Outcome::HangUp:
                    line.hangUp();
                    log_.write(withFields(
                        trace::byteRecord(trace::Direction::ToHost, "hangup", {}, "fault hangup"),
                        {{field::kFault, "hangup"}}));
                    return End::HangUp;
                case LineWriter::Outcome::Failed:
                    return failed(writer.failure().status == PrinterLine::Written::Status::Lost,
                                  "writing to the device failed: " + writer.failure().reason);
                case LineWriter::Outcome::Going:
                    break;
            }
            follow(now);

            std::optional<Clock::time_point> wake;
            if (printer) {
                wake = printer->nextDeadline();
            }
            comdireta::earliest(wake, writer.nextWake());
            comdireta::earliest(wake, input.nextArrival());
            const bool owing = writer.blocked() ||
                               (writer.owed() > kMostOwed && writer.queued() > 1) ||
                               input.held() >= kMostHeld;
            // A line whose room comes without a sign is tried again on a
            // timer instead (LineWriter::nextWake): its handle stays writable.
            const bool wantRoom = (writer.blocked() && line.signalsRoom()) || line.wantsRoom();
            if (line.wantsRoom() && !line.signalsRoom()) {
                comdireta::earliest(wake, now + LineWriter::kSettle);
            }
            const SessionWait::Woken woken = wait_.wait(line, !owing, wantRoom, input_, wake);
            now = Clock::now();
            if (woken.failure) {
                log_.note(*woken.failure);
                return End::Failure;
            }
            if (woken.stop) {
                log_.note(std::string("ending on ") + stopName(*woken.stop));
                return End::Signal;
            }
            if (woken.side) {
                line.attend();
                follow(now);
            }
            if ((woken.room || !line.signalsRoom()) && line.wantsRoom()) {
                line.flush();
            }
            if (woken.input) {
                PrinterLine::Read read = line.read();
                using Status = PrinterLine::Read::Status;
                if (read.status == Status::Lost || read.status == Status::Failed) {
                    return failed(read.status == Status::Lost, read.reason);
                }
                follow(now);
                if (!read.bytes.empty() && printer) {
                    if (input.paced()) {
                        input.add(now, read.bytes);
                    } else {
                        printer->receive(now, read.bytes);
                        pass(*printer, writer);
                    }
                }
            }
            if (woken.requests) {
                for (const RequestLines::Line& request : input_.read()) {
                    if (const auto end = handleRequest(request, printer ? &*printer : nullptr,
                                                       writer, line, now)) {
                        return *end;
                    }
                }
                if (input_.done()) {
                    log_.note("standard input closed: no more requests");
                }
            }
            if (printer) {
                pass(*printer, writer);
            }
        }
    }

    // The --log or --pcap file refused a record: said once, at once.
    void sayLogFailure() {
        if (const auto error = log_.failure(); error && !logFailureSaid_) {
            logFailureSaid_ = true;
            std::fprintf(stderr, "comdireta-sim: --log %s%s%s: %s; no more is logged there\n",
                         options_.logPath.c_str(), options_.pcapPath.empty() ? "" : " or --pcap ",
                         options_.pcapPath.c_str(), std::strerror(*error));
        }
    }

    // Why the last run ended in End::Lost or End::Failure.
    const std::string& failure() const { return failure_; }

private:
    End failed(bool lost, std::string reason) {
        log_.note(lost ? "the device went away: " + reason : reason);
        failure_ = std::move(reason);
        return lost ? End::Lost : End::Failure;
    }

    void logEvent(const LineEvent& event) {
        const std::string client = "client " + event.peer;
        switch (event.kind) {
            case LineEvent::Kind::ClientCame:
                log_.write(noteWith(client + " connected: the printer starts afresh",
                                    {{field::kClient, event.peer}}));
                break;
            case LineEvent::Kind::ClientLeft:
                log_.write(noteWith(
                    client + " went away" +
                        (event.reason.empty() ? std::string() : " (" + event.reason + ")") +
                        "; waiting for the next",
                    {{field::kClient, event.peer},
                     {field::kReason,
                      event.reason.empty() ? FieldValue(nullptr) : FieldValue(event.reason)}}));
                break;
            case LineEvent::Kind::ClientRefused:
                log_.write(
                    noteWith(client + " refused: client " + event.served + " is being served",
                             {{field::kClient, event.peer}, {field::kServed, event.served}}));
                break;
            case LineEvent::Kind::Setting: {
                const std::string name = settingName(event.command);
                std::string text =
                    client + " asked for " + name + ' ' + std::to_string(event.asked);
                if (event.asked == 0) {
                    text =
                        client + " asked what " + name + " is set: " + std::to_string(event.taken);
                } else if (event.asked != event.taken) {
                    text += ": not taken, answered " + std::to_string(event.taken);
                }
                std::string key = name;
                std::replace(key.begin(), key.end(), ' ', '_');
                log_.write(noteWith(text, {{field::kClient, event.peer},
                                           {field::kSetting, key},
                                           {field::kAsked, event.asked},
                                           {field::kTaken, event.taken}}));
                break;
            }
            case LineEvent::Kind::Purge: {
                const char* which = event.buffers == LineEvent::Buffers::Receive    ? "receive"
                                    : event.buffers == LineEvent::Buffers::Transmit ? "transmit"
                                                                                    : "both";
                log_.write(noteWith(client + " asked to purge " +
                                        (event.buffers == LineEvent::Buffers::Both
                                             ? std::string("both buffers")
                                             : "the " + std::string(which) + " buffer"),
                                    {{field::kClient, event.peer}, {field::kPurge, which}}));
                break;
            }
        }
    }

    // What an RFC 2217 setting is called in the log.
    static std::string settingName(comdireta::rfc2217::Command command) {
        using comdireta::rfc2217::Command;
        switch (command) {
            case Command::SetBaudRate:
                return "baud rate";
            case Command::SetDataSize:
                return "data size";
            case Command::SetParity:
                return "parity";
            case Command::SetStopSize:
                return "stop size";
            default:
                return "control";
        }
    }

    void pass(VirtualPrinter& printer, LineWriter& writer) {
        for (const trace::TraceRecord& entry : printer.takeLog()) {
            log_.write(entry);
        }
        for (Transmission& t : printer.takeTransmissions()) {
            writer.add(std::move(t));
        }
    }

    std::optional<End> handleRequest(const RequestLines::Line& input, VirtualPrinter* printer,
                                     LineWriter& writer, PrinterLine& line, Clock::time_point now) {
        if (input.tooLong()) {
            log_.note("request of " + std::to_string(input.length) +
                      " bytes ignored: longer than " + std::to_string(maxRequestLine()) +
                      " bytes; it began \"" + escapeBytes(input.text) + '"');
            return std::nullopt;
        }
        const std::string& text = input.text;
        const Request request = parseRequest(text);
        if (request.kind == Request::Kind::Nothing) {
            return std::nullopt;
        }
        if (request.kind == Request::Kind::Invalid) {
            log_.write(noteWith("request \"" + escapeBytes(text) + "\" ignored: " + request.bytes,
                                {{field::kRequest, escapeBytes(text)},
                                 {field::kIgnored, escapeBytes(request.bytes)}}));
            return std::nullopt;
        }
        const bool toTheLine =
            request.kind == Request::Kind::Status || request.kind == Request::Kind::Send ||
            request.kind == Request::Kind::Raw || request.kind == Request::Kind::HangUp;
        if (toTheLine && printer == nullptr) {
            log_.write(
                noteWith("request \"" + escapeBytes(text) + "\" ignored: no client is connected",
                         {{field::kRequest, escapeBytes(text)},
                          {field::kIgnored, "no client is connected"}}));
            return std::nullopt;
        }
        Fields fields = {{field::kRequest, escapeBytes(text)}};
        if (request.kind == Request::Kind::Fault) {
            fields[field::kArmed] = request.scenario.name();
        }
        log_.write(noteWith("request \"" + escapeBytes(text) + '"', fields));
        switch (request.kind) {
            case Request::Kind::Status:
                printer->sendStatus(now, request.bytes);
                break;
            case Request::Kind::Send:
                printer->sendFrame(now, request.bytes);
                break;
            case Request::Kind::Raw:
                printer->sendRaw(now, request.bytes);
                break;
            case Request::Kind::Fault:
                if (const auto replaced = plan_.armNext(request.scenario)) {
                    log_.write(noteWith("fault " + request.scenario.name() + " replaces fault " +
                                            replaced->name() + ", armed before and not yet used",
                                        {{field::kArmed, request.scenario.name()},
                                         {field::kReplaced, replaced->name()}}));
                }
                break;
            case Request::Kind::HangUp:
                writer.clear();
                line.hangUp();
                log_.write(trace::byteRecord(trace::Direction::ToHost, "hangup", {}, "request"));
                return End::HangUp;
            case Request::Kind::Help:
                for (const std::string& helpLine : requestHelp()) {
                    log_.note(helpLine);
                }
                break;
            case Request::Kind::Quit:
                return End::Quit;
            default:
                break;
        }
        return std::nullopt;
    }

    const SimOptions& options_;
    FaultPlan& plan_;
    trace::RecordSink& log_;
    RequestInput& input_;
    SessionWait& wait_;
    ReplayBook* replay_ = nullptr;
    bool logFailureSaid_ = false;
    std::string failure_;
};

// Why an address cannot be listened on, in words that do not depend on the
// system having its own (Wine has none for Winsock's errors).
const char* listenFailureText(comdireta::net::Listening::Failure failure) {
    using Failure = comdireta::net::Listening::Failure;
    switch (failure) {
        case Failure::InUse:
            return "the port is in use";
        case Failure::NoSuchHost:
            return "no such host";
        default:
            return "refused: not an address of this machine, or a port not allowed";
    }
}

FaultPlan planFrom(const SimOptions& options, std::uint64_t seed) {
    FaultPlan plan;
    if (options.fault) {
        plan.setEveryCommand(*options.fault);
    }
    for (const auto& [prefix, scenario] : options.faultFor) {
        plan.addForPrefix(prefix, scenario);
    }
    if (options.randomFaults > 0) {
        plan.setRandom(options.randomFaults, seed);
    }
    return plan;
}

// Opens the given device again, at once and then every kReopenEvery, until
// it opens; false when a stop ended the wait.
bool reopen(DeviceLine& device, SessionWait& wait, trace::RecordSink& log) {
    bool said = false;
    for (;;) {
        try {
            device.open();
            log.note(device.where() + " is open again");
            return true;
        } catch (const PortError& e) {
            if (!said) {
                said = true;
                log.note(device.openFailure(e) + "; trying again every " +
                         std::to_string(kReopenEvery.count()) + " ms (--reopen)");
            }
        }
        if (const auto stop = wait.pause(Clock::now() + kReopenEvery)) {
            log.note(std::string("ending on ") + stopName(*stop));
            return false;
        }
    }
}

int run(const SimOptions& options) {
#ifndef _WIN32
    // A reader of standard output that went away must not kill the sim.
    signal(SIGPIPE, SIG_IGN);
    // A read of the terminal from its background fails instead of stopping
    // the sim (RequestInput does not try one, but the terminal's foreground
    // may change between its look and its read).
    signal(SIGTTIN, SIG_IGN);
#endif
    // Declared before the log: its end (Windows: the last words are out)
    // comes after the log's.
    SessionWait wait;
    if (wait.problem()) {
        std::fprintf(stderr, "comdireta-sim: %s\n", wait.problem()->c_str());
        return kFailed;
    }
    // A given device or an address to listen on is had before the log file
    // is made: one that cannot be had leaves nothing behind.
    std::unique_ptr<PrinterLine> line;
    DeviceLine* device = nullptr;
    if (!options.device.empty()) {
        auto given = std::make_unique<DeviceLine>(options.device);
        try {
            given->open();
        } catch (const PortError& e) {
            std::fprintf(stderr, "comdireta-sim: %s\n", given->openFailure(e).c_str());
            return kDeviceFailed;
        }
        device = given.get();
        line = std::move(given);
    } else if (!options.listen.empty()) {
        // parseOptions has judged the address.
        auto server = std::make_unique<ListenLine>(*comdireta::parseListenAddress(options.listen));
        if (const auto refused = server->listen()) {
            std::fprintf(stderr, "comdireta-sim: cannot listen on %s: %s (%s)\n",
                         options.listen.c_str(), listenFailureText(refused->failure),
                         refused->reason.c_str());
            return kDeviceFailed;
        }
        line = std::move(server);
    }
    std::optional<trace::TraceSink> sink;
    std::optional<trace::PcapngSink> pcap;
    trace::RecordFanOut log;
    try {
        sink.emplace(options.logPath, kSimParties,
                     options.json ? trace::TraceFormat::Json : trace::TraceFormat::Text);
        log.add(*sink);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-sim: --log: %s\n", e.what());
        return kCannotCreate;
    }
    if (!options.pcapPath.empty()) {
        try {
            const std::string where = !options.device.empty()   ? options.device
                                      : !options.listen.empty() ? options.listen
                                                                : "a pseudo-terminal of its own";
            log.add(pcap.emplace(
                options.pcapPath,
                trace::PcapngHeader{"comdireta-sim " COMDIRETA_VERSION, where, "9600 8N2"}));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-sim: --pcap: %s\n", e.what());
            return kCannotCreate;
        }
    }
    const std::uint64_t seed = options.seed.value_or(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    FaultPlan plan = planFrom(options, seed);
#ifndef _WIN32
    comdireta::pty::DeviceLink link(options.link);
#endif
    const bool terminal = RequestInput::terminal();
    if (terminal && !options.control) {
        // Typed lines would sit unread, which looks like a printer that
        // ignores its requests.
#ifdef _WIN32
        constexpr const char* kTerminal = "a console";
#else
        constexpr const char* kTerminal = "a terminal";
#endif
        std::fprintf(stderr,
                     "comdireta-sim: standard input is %s: requests typed there are not read; "
                     "start with --control to type them (help lists them)\n",
                     kTerminal);
    }
    RequestInput input(options.control || !terminal);
    Session session(options, plan, log, input, wait);
    std::optional<ReplayBook> replay;
    if (!options.replay.empty()) {
        try {
            replay = ReplayBook::load(options.replay);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-sim: --replay: %s\n", e.what());
            return kNoInput;
        }
        session.setReplay(&*replay);
    }
    bool replayNoted = false;
    // The --log file that refused a line ends the sim with 73, whatever else
    // ended it well.
    auto status = [&log](int ended) {
        return ended == kOk && log.failure() ? kCannotCreate : ended;
    };
    const bool made = options.device.empty() && options.listen.empty();
    const bool listening = !options.listen.empty();
    bool announce = true;
    for (;;) {
#ifndef _WIN32
        // On Windows the options ask for a device or an address.
        if (made) {
            try {
                line = std::make_unique<PtyLine>();
            } catch (const std::exception& e) {
                std::fprintf(stderr,
                             "comdireta-sim: cannot make the printer's pseudo-terminal: %s\n",
                             e.what());
                return kDeviceFailed;
            }
            try {
                link.pointAt(line->where());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "comdireta-sim: %s\n", e.what());
                return kCannotCreate;
            }
        }
#endif
        const std::string where = line->where();
        if (announce) {
            trace::announce("comdireta-sim: printer on " + where);
            log.write(noteWith(
                (listening ? "printer listening on " + where + ", one client at a time"
                           : "printer on " + where) +
                    (options.link.empty() ? std::string() : " (link " + options.link + ")") +
                    "; working time " + std::to_string(options.workTime.count()) + " ms, " +
                    (options.pace ? "paced at " + std::to_string(kByteTime.count()) + " us a byte"
                                  : std::string("not paced")) +
                    (options.paceInput ? ", input paced too" : ""),
                {{field::kDevice, where},
                 {field::kLink,
                  options.link.empty() ? FieldValue(nullptr) : FieldValue(options.link)}}));
        }
        // A server that goes on serving after a hang-up stays where it was.
        announce = !listening;
        if (replay && !replayNoted) {
            // After the banner: scripts take the first line for the device.
            replayNoted = true;
            log.write(noteWith("replaying " + std::to_string(replay->recorded()) +
                                   " recorded commands (" + std::to_string(replay->commands()) +
                                   " different) from " + options.replay,
                               {{field::kReplayFile, options.replay},
                                {field::kRecorded, replay->recorded()},
                                {field::kDifferent, replay->commands()}}));
        }
        if (options.randomFaults > 0) {
            // The seed is in the log so that a run can be repeated.
            char probability[32];
            const auto end =
                std::to_chars(probability, probability + sizeof probability, options.randomFaults)
                    .ptr;
            log.write(
                noteWith("random faults with probability " + std::string(probability, end) +
                             ", seed " + std::to_string(seed),
                         {{field::kRandomFaults, options.randomFaults}, {field::kSeed, seed}}));
        }
        const End end = session.run(*line);
        session.sayLogFailure();
        switch (end) {
            case End::Quit:
            case End::Signal:
                return status(kOk);
            case End::Failure:
                std::fprintf(stderr, "comdireta-sim: %s: %s\n", where.c_str(),
                             session.failure().c_str());
                return kDeviceFailed;
            case End::Lost:
                std::fprintf(stderr, "comdireta-sim: %s went away: %s%s\n", where.c_str(),
                             session.failure().c_str(),
                             options.reopen ? "; waiting for it to come back (--reopen)" : "");
                if (!options.reopen) {
                    return kDeviceFailed;
                }
                break;
            case End::HangUp:
                if (!options.reopen) {
                    log.note(made ? "device closed: ending (--reopen would open a new one)"
                                  : "hung up: ending (--reopen would go on)");
                    session.sayLogFailure();
                    return status(kOk);
                }
                log.note(made        ? "device closed: opening a new one"
                         : listening ? "hung up: waiting for the next client"
                                     : "device closed: opening it again");
                break;
        }
        if (device != nullptr && !reopen(*device, wait, log)) {
            session.sayLogFailure();
            return status(kOk);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const OptionError& e) {
        std::fprintf(stderr, "%s\n", comdireta::usageErrorLine("comdireta-sim", e.what()).c_str());
        return kUsage;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("comdireta-sim " COMDIRETA_VERSION);
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-sim: %s\n", e.what());
        return kFailed;
    }
}
