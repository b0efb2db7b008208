// comdireta-chaos: thousands of commands through the tool's own serial port
// and printer exchange, against comdireta-sim drawing random faults.
//
// Every command's outcome must fall into one class of a closed set; every
// frame the sim sent with a good checksum must be accepted by the tool exactly
// once (checked against the sim's own log, read as it comes); no command or
// read may outlast its bounds. Between commands the program does what the
// window's poll does: it reads whatever the printer still sends. It waits
// there until the sim's log shows the printer idle, so the next command never
// meets bytes of the last one, and a seed draws the same faults for the same
// commands on every run (how the bytes fall into reads still varies).
//
// Disconnects: every --hangup-every commands the sim is told (`fault hangup`
// on its standard input) to close its device half-way through the next reply;
// with --reopen it opens a new one behind the same --link, and the next
// command opens the port again.
//
// --monitor PATH puts comdireta-monitor between the tool and the sim: the
// tool's port opens the monitor's side, and every byte is checked across it,
// one device at a time: what the tool wrote is what the monitor read from it
// and what the sim read, and what the sim sent is what the monitor read from
// it (at a hang-up, whatever was still in flight may be cut short with the
// device). The monitor ends with the sim's device (status 2, the tool's side
// hung up, as on a real line) and is started again on the new one.
//
// The jobs are in bench/chaos/, a file each: the command line
// (chaos_options), the watchdog, the recording port, the outcome
// classes (classify), the model of the sim (sim_model), the bytes across the
// monitor (byte_ledger); this file runs them.
//
// Exit status: 0 without violations, 1 with, 2 for a bad command line,
// 3 when something hung past its bound (a watchdog ends the run).

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "af_com_port.h"
#include "byte_ledger.h"
#include "chaos_options.h"
#include "classify.h"
#include "exchange.h"
#include "frame.h"
#include "line_facts.h"
#include "recording_port.h"
#include "sim_model.h"
#include "statistics.h"
#include "support/child_process.h"
#include "trace_format.h"
#include "virtual_printer.h"
#include "watchdog.h"

namespace comdireta::chaos {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What `result` holds before a command: SendCommand writes it only with a code or "#21".
constexpr const char* kUnset = "(unset)";

class ChaosRun {
public:
    explicit ChaosRun(const Options& o)
        : o_(o), model_([this](const std::string& text) { violation(text); }) {}

    int run() {
        char dirTemplate[] = "/tmp/comdireta-chaos-XXXXXX";
        if (::mkdtemp(dirTemplate) == nullptr) {
            std::perror("comdireta-chaos: mkdtemp");
            return 1;
        }
        const std::string dir = dirTemplate;
        linkPath_ = dir + "/printer";
        dir_ = dir;
        char probability[32];
        std::snprintf(probability, sizeof probability, "%g", o_.faultProbability);
        const std::vector<std::string> argv = {
            o_.sim,
            "--link",
            linkPath_,
            "--log",
            "-",
            // Its records' facts, as fields: the model reads no note's wording.
            "--json",
            "--no-pace",
            "--work-ms",
            "0",
            "--reopen",
            "--seed",
            std::to_string(o_.seed),
            "--random-faults",
            probability,
            "--answer-timeout-ms",
            std::to_string(o_.simAnswerTimeout.count()),
        };
        for (const std::string& a : argv) {
            simCommand_ += (simCommand_.empty() ? "" : " ") + a;
        }
        if (!o_.keepLog.empty()) {
            keep_.open(o_.keepLog);
        }
        int status = 1;
        try {
            test::ChildProcess sim(argv);
            sim_ = &sim;
            status = drive();
            sim_ = nullptr;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-chaos: %s\n", e.what());
        }
        std::filesystem::remove_all(dir);
        return status;
    }

private:
    struct ToolAccepted {
        std::optional<std::string> frame;  // nullopt: the exchange did not show it
        int command;
    };

    int drive() {
        if (!waitSim([&] { return model_.idle(0, 0, false, 0); }, 10s)) {
            std::fprintf(stderr, "comdireta-chaos: the sim did not start (%s)\n",
                         model_.state().c_str());
            return 1;
        }
        if (!o_.monitor.empty() && !startMonitor()) {
            return 1;
        }
        TAfComPort port{fixedPorts({{1, o_.monitor.empty() ? linkPath_ : dir_ + "/app"}})};
        port.SelectPort(1);
        RecordingPort recording(port);
        PrinterLink link(recording);
        link.bounds().firstAnswer = o_.firstAnswer;
        link.bounds().firstReplyByte = o_.firstReplyByte;
        link.bounds().replyGap = o_.replyGap;
        Watchdog watchdog(sim_->pid());
        port_ = &port;
        recording_ = &recording;
        link_ = &link;
        watchdog_ = &watchdog;

        const auto started = SteadyClock::now();
        for (int i = 0; i < o_.commands && violationCount_ < 1000; ++i) {
            runCommand(i);
            if (sim_->ended()) {
                violation("the sim ended during command " + std::to_string(i));
                break;
            }
        }
        const auto elapsed = SteadyClock::now() - started;
        port.ClosePort();
        if (monitor_) {
            if (monitor_->terminate() != 0) {
                violation("the monitor did not end cleanly on SIGTERM");
            }
            collectMonitor(false);
            bytesNote_ = ledger_.check([this](const std::string& text) { violation(text); });
        }
        printSummary(elapsed);
        return violationCount_ == 0 ? 0 : 1;
    }

    void runCommand(int i) {
        const std::string command(kCommands[i % kCommandCount]);
        const std::string frame = buildFrame(command);
        const bool hangup = o_.hangupEvery > 0 && i % o_.hangupEvery == o_.hangupEvery - 1;
        model_.setCommand(i, command);
        if (hangup) {
            const int armed = model_.armedSeen();
            sim_->writeLine("fault hangup");
            ++hangupsAsked_;
            // Armed before the command leaves, or the fault would fall on the next one.
            if (!waitSim([&] { return model_.armedSeen() > armed; }, 5s)) {
                violation("command " + std::to_string(i) + ": the sim did not take `fault hangup`");
            }
        }

        std::optional<std::string> error;
        std::optional<PortError::Kind> failure;
        const std::size_t answersBefore = recording_->answers.size();
        const milliseconds bound = o_.firstAnswer + o_.firstReplyByte + o_.replyGap + o_.margin;
        const auto start = SteadyClock::now();
        watchdog_->arm(start + bound + 10s, "command " + std::to_string(i) + " " + shown(command));
        ExchangeResult r;
        try {
            r = link_->SendCommand(command);
            r.rethrowFailure();
        } catch (const PortError& e) {
            error = e.what();
            failure = e.kind();
        }
        const auto took = SteadyClock::now() - start;
        watchdog_->disarm();
        commandMs_.push_back(toMs(took));

        const Outcome outcome = classify(r, failure, frame);
        ++outcomes_[static_cast<int>(outcome)];
        if (outcome == Outcome::Unclassified) {
            std::string what = "command " + std::to_string(i) + " " + shown(command) +
                               ": an outcome outside the set: end " +
                               std::to_string(static_cast<int>(r.end)) + ", result " +
                               shown(r.code.value_or(kUnset)) + ", reply " + shown(r.reply) +
                               (r.accepted ? ", accepted" : ", not accepted");
            if (error) {
                what += ", error " + shown(*error);
            }
            violation(what);
        }
        if ((outcome == Outcome::Disconnect) != hangup) {
            violation("command " + std::to_string(i) + ": " + outcomeName(outcome) +
                      (hangup ? " where the sim hung up" : " without a hang-up"));
        }
        if (took > bound) {
            violation("command " + std::to_string(i) + " " + shown(command) + " took " +
                      std::to_string(toMs(took)) + " ms, over its bound of " +
                      std::to_string(bound.count()) + " ms (" + outcomeName(outcome) + ")");
        }
        const std::string answers = recording_->answers.substr(answersBefore);
        if (answers.size() > 1) {
            violation("command " + std::to_string(i) + " answered " +
                      std::to_string(answers.size()) + " times");
        }
        if (answers == std::string(1, ACK)) {
            std::optional<std::string> accepted;
            if (outcome == Outcome::Success || outcome == Outcome::ErrorCode ||
                outcome == Outcome::Status) {
                accepted = r.reply;
            } else if (outcome == Outcome::BadChecksum) {
                ++shortAccepted_;  // a reply under 5 bytes: ACKed, and shown as a failure
            }
            toolAccepted_.push_back({accepted, i});
        }

        settle(i, outcome != Outcome::NoAnswer && outcome != Outcome::Silent &&
                      outcome != Outcome::Unclassified);
        faultOutcomes_[model_.faultOf(i)][static_cast<int>(outcome)]++;
        crossCheck(i);
        if (hangup && monitor_) {
            restartMonitor(i);
        }
    }

    // What the window's poll does between commands: read whatever still
    // comes, until the sim's log says it owes nothing more.
    void settle(int i, bool commandAnswered) {
        const milliseconds limit = o_.simAnswerTimeout * 2 + o_.replyGap * 4 + 5s;
        const auto deadline = SteadyClock::now() + limit;
        for (;;) {
            readSim();
            bool waiting = false;
            try {
                waiting = port_->isOpen() && port_->waitForInput(0ms);
                if (waiting) {
                    pollRead(i);
                }
            } catch (const PortError& e) {
                violation("after command " + std::to_string(i) + ": " + e.what());
            }
            if (!waiting &&
                model_.idle(i + 1, recording_->answers.size(), commandAnswered, hangupsAsked_)) {
                return;
            }
            const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0 || sim_->ended()) {
                violation("after command " + std::to_string(i) + " (fault " + model_.faultOf(i) +
                          ") the sim still owed something after " + std::to_string(limit.count()) +
                          " ms: " + model_.state() + "; the tool wrote " +
                          std::to_string(recording_->answers.size()) + " answers");
                // One lapse is reported once, not again after every command.
                model_.resync(i + 1, recording_->answers.size(), hangupsAsked_);
                return;
            }
            if (!waiting) {
                pollfd p[2] = {{sim_->outputFd(), POLLIN, 0}, {port_->handle(), POLLIN, 0}};
                ::poll(p, port_->isOpen() ? 2 : 1, static_cast<int>(left.count()));
            }
        }
    }

    void pollRead(int i) {
        const std::size_t answersBefore = recording_->answers.size();
        const milliseconds bound = o_.replyGap + o_.margin;
        const auto start = SteadyClock::now();
        watchdog_->arm(start + bound + 10s, "reading after command " + std::to_string(i));
        const std::string reply = link_->ReadReply().text();
        const auto took = SteadyClock::now() - start;
        watchdog_->disarm();
        pollMs_.push_back(toMs(took));
        if (took > bound) {
            violation("a read after command " + std::to_string(i) + " took " +
                      std::to_string(toMs(took)) + " ms, over its bound of " +
                      std::to_string(bound.count()) + " ms");
        }
        const std::string answers = recording_->answers.substr(answersBefore);
        if (answers == std::string(1, ACK)) {
            toolAccepted_.push_back({reply, i});
            const char sign = statusSign(reply);
            ++pollReads_[sign == '+' || sign == '-' || sign == '!'
                             ? std::string("accepted, sign ") + sign
                             : std::string("accepted, no sign")];
        } else if (answers == std::string(1, NAK)) {
            ++pollReads_["refused (NAK)"];
        } else if (answers.empty() && reply.empty()) {
            ++pollReads_["nothing within the gap"];
        } else {
            violation("a read after command " + std::to_string(i) + " answered " + shown(answers) +
                      " and gave " + shown(reply));
        }
    }

    // The tool's ACKs against the frames the sim saw them answer.
    void crossCheck(int i) {
        const auto& sim = model_.accepted;
        const std::size_t common = std::min(sim.size(), toolAccepted_.size());
        for (std::size_t k = checked_; k < common; ++k) {
            const ToolAccepted& tool = toolAccepted_[k];
            if (tool.frame && *tool.frame != sim[k].frame) {
                violation("command " + std::to_string(tool.command) + ": the tool accepted " +
                          shown(*tool.frame) + " where the sim saw its ACK answer " +
                          shown(sim[k].frame));
            }
        }
        checked_ = common;
        if (sim.size() != toolAccepted_.size()) {
            violation("after command " + std::to_string(i) + " the tool has ACKed " +
                      std::to_string(toolAccepted_.size()) + " frames, the sim saw " +
                      std::to_string(sim.size()) + " ACKs");
        }
        const long toolNaks = static_cast<long>(
            std::count(recording_->answers.begin(), recording_->answers.end(), NAK));
        if (toolNaks != model_.naksSeen + nakOffset_) {
            violation("after command " + std::to_string(i) + " the tool has sent " +
                      std::to_string(toolNaks) + " NAKs, the sim saw " +
                      std::to_string(model_.naksSeen + nakOffset_));
            nakOffset_ = toolNaks - model_.naksSeen;
        }
    }

    void printSummary(SteadyClock::duration elapsed) {
        const int commands = static_cast<int>(commandMs_.size());
        std::printf("comdireta-chaos: %d commands in %.1f s\n", commands, toMs(elapsed) / 1000);
        std::printf("  sim: %s\n", simCommand_.c_str());
        if (!bytesNote_.empty()) {
            std::printf("  %s\n", bytesNote_.c_str());
        }
        std::printf("  %s\n", model_.seedNote.c_str());
        std::printf(
            "  tool bounds: first answer %ld ms, first reply byte %ld ms, reply gap %ld ms"
            " (+%ld ms margin); a hang-up every %d commands\n\n",
            static_cast<long>(o_.firstAnswer.count()), static_cast<long>(o_.firstReplyByte.count()),
            static_cast<long>(o_.replyGap.count()), static_cast<long>(o_.margin.count()),
            o_.hangupEvery);

        std::printf("  %-26s %8s\n", "outcome", "commands");
        for (int k = 0; k < kOutcomeCount; ++k) {
            std::printf("  %-26s %8d\n", outcomeName(static_cast<Outcome>(k)), outcomes_[k]);
        }
        if (shortAccepted_ > 0) {
            std::printf(
                "  (of the checksum failures, %d were 4-byte replies with a good checksum,"
                " ACKed)\n",
                shortAccepted_);
        }

        std::printf("\n  command time: median %.2f ms, p99 %.1f ms, max %.1f ms (bound %ld ms)\n",
                    median(commandMs_), percentile(commandMs_, 0.99), worst(commandMs_),
                    static_cast<long>(
                        (o_.firstAnswer + o_.firstReplyByte + o_.replyGap + o_.margin).count()));
        std::printf("  reads between commands: %zu, median %.2f ms, max %.1f ms (bound %ld ms)\n",
                    pollMs_.size(), median(pollMs_), worst(pollMs_),
                    static_cast<long>((o_.replyGap + o_.margin).count()));
        for (const auto& [what, n] : pollReads_) {
            std::printf("    %-28s %6d\n", what.c_str(), n);
        }

        int drawnTotal = 0;
        for (const auto& [name, n] : model_.drawn) {
            drawnTotal += n;
        }
        std::printf("\n  faults drawn by the sim: %d (plus %d hang-ups asked for)\n", drawnTotal,
                    model_.armedSeen());
        std::printf("  %-16s %6s", "fault", "drawn");
        for (int k = 0; k < kOutcomeCount; ++k) {
            std::printf(" %6s", outcomeShort(static_cast<Outcome>(k)));
        }
        std::printf("\n");
        for (const auto& [name, row] : faultOutcomes_) {
            const auto d = model_.drawn.find(name);
            std::printf("  %-16s %6d", name.c_str(), d == model_.drawn.end() ? 0 : d->second);
            for (int k = 0; k < kOutcomeCount; ++k) {
                std::printf(" %6d", row[k]);
            }
            std::printf("\n");
        }

        std::printf(
            "\n  cross-check with the sim's log: %d frames sent with a good checksum, %d"
            " accepted exactly once; the tool sent %zu ACKs and %ld NAKs\n",
            model_.goodFrames, model_.goodAcceptedOnce, toolAccepted_.size(),
            static_cast<long>(
                std::count(recording_->answers.begin(), recording_->answers.end(), NAK)));
        if (!model_.goodRefused.empty()) {
            std::printf("  good frames NAKed first, accepted on a resend:");
            for (const auto& [name, n] : model_.goodRefused) {
                std::printf(" %s %d", name.c_str(), n);
            }
            std::printf("\n");
        }
        std::printf("\n  violations: %d\n", violationCount_);
        for (const std::string& v : violations_) {
            std::printf("    %s\n", v.c_str());
        }
        std::fflush(stdout);
    }

    // ---- the monitor in the middle

    bool startMonitor() {
        monitorLog_ = dir_ + "/monitor-" + std::to_string(monitorSegment_) + ".log";
        monitor_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{o_.monitor, "--device", linkPath_, "--link", dir_ + "/app",
                                     "--quiet", "--log", monitorLog_});
        if (!monitor_->waitForLine("comdireta-monitor: application side on ", 10s)) {
            std::fprintf(stderr, "comdireta-chaos: the monitor did not start\n");
            return false;
        }
        return true;
    }

    // The monitor has ended: its log goes into its device's segment.
    void collectMonitor(bool hungUp) {
        ledger_.monitorEnded(static_cast<std::size_t>(monitorSegment_),
                             std::exchange(recording_->written, {}), monitorLog_, hungUp);
    }

    void restartMonitor(int i) {
        const auto status = monitor_->waitForExit(5s);
        if (status != 2) {
            violation("command " + std::to_string(i) + ": the monitor did not end with status 2 " +
                      "when the sim hung up");
            monitor_->terminate();
        }
        collectMonitor(true);
        ++monitorSegment_;
        if (!startMonitor()) {
            violation("command " + std::to_string(i) + ": the monitor did not start again");
        }
    }

    bool readSim() {
        if (monitor_) {
            monitor_->takeLines();  // its standard output must not fill up
        }
        for (const std::string& line : sim_->takeLines()) {
            if (line.starts_with(kAnnounce)) {
                ledger_.deviceOpened();
            } else if (const auto parsed = trace::parseLine(line, sim::kSimParties)) {
                ledger_.simLogged(parsed->record);
            }
            if (keep_) {
                keep_ << line << '\n';
            }
            model_.feed(line);
        }
        return !sim_->ended();
    }

    // Reads the sim's log until `done` holds or the time is up.
    bool waitSim(const std::function<bool()>& done, milliseconds timeout) {
        const auto deadline = SteadyClock::now() + timeout;
        for (;;) {
            const bool alive = readSim();
            if (done()) {
                return true;
            }
            const auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
            if (!alive || left.count() <= 0) {
                return false;
            }
            pollfd p{sim_->outputFd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    void violation(const std::string& text) {
        ++violationCount_;
        if (violations_.size() < 40) {
            violations_.push_back(text);
        }
    }

    const Options& o_;
    SimModel model_;
    std::string linkPath_;
    std::string simCommand_;
    std::ofstream keep_;
    std::string dir_;
    std::unique_ptr<test::ChildProcess> monitor_;
    std::string monitorLog_;
    int monitorSegment_ = 0;
    ByteLedger ledger_;
    std::string bytesNote_;
    test::ChildProcess* sim_ = nullptr;
    TAfComPort* port_ = nullptr;
    RecordingPort* recording_ = nullptr;
    PrinterLink* link_ = nullptr;
    Watchdog* watchdog_ = nullptr;

    int outcomes_[kOutcomeCount] = {};
    std::map<std::string, std::array<int, kOutcomeCount>> faultOutcomes_;
    std::map<std::string, int> pollReads_;
    std::vector<double> commandMs_;
    std::vector<double> pollMs_;
    std::vector<ToolAccepted> toolAccepted_;
    std::size_t checked_ = 0;
    long nakOffset_ = 0;
    int shortAccepted_ = 0;
    int hangupsAsked_ = 0;
    int violationCount_ = 0;
    std::vector<std::string> violations_;
};

}  // namespace
}  // namespace comdireta::chaos

int main(int argc, char** argv) {
    const comdireta::chaos::Options options = comdireta::chaos::parseOptions(argc, argv);
    return comdireta::chaos::ChaosRun(options).run();
}
