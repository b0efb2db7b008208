// comdireta-report-bench: what the session report costs on a large session.
//
// A sender's trace of N exchanges (100 000 by default; one in fifty with a
// fault: NAK, a damaged reply sent again, a status frame, noise) is written
// as text, then:
//   - parsed (readRecordedTrace) and made into its report (pairing, page,
//     file), each timed over several rounds: the report's time over the
//     parse's must stay within 3;
//   - the report of it and that of a 1 000-exchange trace are loaded in
//     headless Chromium (start, load, layout, a screenshot of the first
//     screen), each several times: the large page's median over the small
//     one's must stay within 5.
//
//   comdireta-report-bench [--exchanges N] [--rounds N] [--loads N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "frame.h"
#include "html_report.h"
#include "recorded_trace.h"
#include "session.h"
#include "statistics.h"
#include "support/child_process.h"
#include "support/headless_chromium.h"
#include "support/temp_dir.h"
#include "trace_format.h"

using namespace comdireta;
using Clock = std::chrono::steady_clock;
using trace::Direction;

namespace {

// Reads the steady clock, so a change of the system time during a run cannot bend a figure. Parse,
// report and load times are all taken through it.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A sender's session of `exchanges` commands, as its --log writes it.
void writeTrace(const std::string& path, int exchanges) {
    // The stream closes when the function returns, so the whole trace is on disk before main asks
    // its size or reads it back.
    std::ofstream out(path, std::ios::binary);
    // A fixed start, 20 000 days after the clock's epoch, and steps computed from the index alone:
    // the same count gives the same timestamps on every run.
    auto at = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20'000));
    // Moves the trace's own clock; nothing sleeps. The cast is needed because fractional
    // milliseconds do not convert implicitly to the clock's integer ticks.
    const auto step = [&at](double ms) {
        at += std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double, std::milli>(ms));
    };
    // Stamps a record with the current value of `at` and leaves it there, so each step() after a
    // line is the gap before the next record.
    const auto line = [&](const trace::TraceRecord& r) {
        out << trace::formatLine(trace::TraceFormat::Text, at, r, trace::kSenderParties) << '\n';
    };
    const char* commands[] = {"*15",
                              "*01",
                              "*02|1|00000000000001|1,00|Un|T12,00%|teste",
                              "*06|1|11,00",
                              "*07|volte sempre!!!",
                              "*34"};
    // The command repeats every 6 exchanges, the first gap every 7 and the reply delay every 13.
    // These share no factor, so the combination recurs only after 546 exchanges.
    for (int i = 0; i < exchanges; ++i) {
        const std::string command = commands[i % 6];
        // The last exchange of each fifty is faulty and the kinds take turns: i = 49 gives 0, 99
        // gives 1, 149 gives 2, 199 gives 3, 249 gives 0 again. A trace of 1 000 thus has 20
        // faults, five of each kind. -1 matches no branch below.
        const int fault = i % 50 == 49 ? (i / 50) % 4 : -1;
        line(trace::frameRecord(Direction::ToPrinter, buildFrame(command)));
        step(0.5 + (i % 7) * 0.1);
        if (fault == 0) {
            line(trace::byteRecord(Direction::ToHost, "nak", {}));
            step(20);
            // A refused command gets no reply, and the loop goes on to the next command instead of
            // sending this one again.
            continue;
        }
        line(trace::byteRecord(Direction::ToHost, "ack", {}));
        step(40 + (i % 13) * 2.5);
        // The reply echoes the command's first three characters, so `*02|1|...` is answered with
        // `*02+0000`.
        const std::string reply = buildFrame(command.substr(0, 3) + "+0000");
        if (fault == 1) {
            std::string bad = reply;
            // Flipping the lowest bit of the last byte, the checksum, leaves the text intact but
            // makes the frame fail its check. The good copy follows from the shared code below,
            // after the NAK.
            bad.back() = static_cast<char>(bad.back() ^ 1);
            line(trace::frameRecord(Direction::ToHost, bad));
            step(0.3);
            line(trace::byteRecord(Direction::ToPrinter, "nak", {}));
            step(12);
        } else if (fault == 2) {
            // The status frame has `!` where the reply has `+`. It gets its own ACK, and the final
            // reply still follows.
            line(trace::frameRecord(Direction::ToHost, buildFrame(command.substr(0, 3) + "!0000")));
            step(0.3);
            line(trace::byteRecord(Direction::ToPrinter, "ack", {}));
            step(5);
        } else if (fault == 3) {
            // The length is given because the second byte is zero; built from the literal alone,
            // the string would end before it.
            line(trace::byteRecord(Direction::ToHost, "noise", std::string("\xff\x00", 2)));
            step(2);
        }
        // Reached by normal exchanges and by faults 1 to 3, so each of those ends with a good
        // reply and its ACK.
        line(trace::frameRecord(Direction::ToHost, reply));
        step(0.3);
        line(trace::byteRecord(Direction::ToPrinter, "ack", {}));
        step(15);
    }
}

// Builds the page from a trace already parsed, so parsing stays out of the time main takes around
// this call. The temporary stream closes at the end of its statement, so that time includes the
// file write and the page is complete for Chromium.
std::string reportOf(const trace::RecordedTrace& recorded, const std::string& trace,
                     const std::string& page) {
    report::Session session;
    report::addTrace(session, trace, recorded);
    report::ReportContext context;
    context.madeBy = "comdireta-report-bench";
    const std::string html = report::htmlReport(session, context);
    std::ofstream(page, std::ios::binary) << html;
    return html;
}

// Seconds from Chromium's start to its screenshot of the page's first screen.
double loadSeconds(const std::string& page, const std::string& scratch, int k) {
    const std::string png = scratch + "/shot.png";
    // In `sh -c`, the word after the script becomes $0 and the rest become "$@". exec then
    // replaces the shell, so the exit status waited for is Chromium's own, with its output
    // discarded.
    std::vector<std::string> args = {"/bin/sh",
                                     "-c",
                                     "exec \"$@\" >/dev/null 2>&1",
                                     "chromium",
                                     *test::chromiumPath(),
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--user-data-dir=" + scratch + "/profile-" + std::to_string(k),
                                     "--proxy-server=127.0.0.1:9",
                                     "--window-size=1200,900",
                                     "--screenshot=" + png,
                                     "file://" + page};
    // The clock starts before the process is created and stops once it has exited, so the shell's
    // start and Chromium's shutdown count too.
    const auto start = Clock::now();
    test::ChildProcess chromium(args);
    const auto status = chromium.waitForExit(std::chrono::minutes(5));
    const double seconds = secondsSince(start);
    if (status != 0 || !std::filesystem::exists(png)) {
        std::fprintf(stderr, "comdireta-report-bench: chromium failed on %s\n", page.c_str());
        std::exit(1);
    }
    // All loads use the same screenshot name. A leftover file would let a later load that drew
    // nothing pass the existence check.
    std::filesystem::remove(png);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int exchanges = 100'000;
    int rounds = 3;
    int loads = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::printf(
                "usage: comdireta-report-bench [--exchanges N (100000)] [--rounds N (3)] "
                "[--loads N (3)]\n");
            return 0;
        }
        // An option given last, without its value, fails this test and is reported below as
        // unknown, with status 64.
        if (i + 1 < argc &&
            (option == "--exchanges" || option == "--rounds" || option == "--loads")) {
            // atoi yields 0 for text that is no number, so the check for at least 1 rejects it as
            // well. That minimum also gives every series at least one sample for its median.
            const int value = std::atoi(argv[++i]);
            if (value < 1) {
                std::fprintf(stderr, "comdireta-report-bench: bad %s\n", option.c_str());
                return 64;
            }
            (option == "--exchanges" ? exchanges : option == "--rounds" ? rounds : loads) = value;
            continue;
        }
        std::fprintf(stderr, "comdireta-report-bench: unknown option %s\n", option.c_str());
        return 64;
    }
    test::TempDir dir;
    const std::string big = dir.path("big.log");
    const std::string small = dir.path("small.log");
    writeTrace(big, exchanges);
    writeTrace(small, 1000);
    std::printf(
        "comdireta-report-bench: %d exchanges (%.1f MB of text trace), %d rounds, %d "
        "loads; load average %s\n",
        exchanges, static_cast<double>(std::filesystem::file_size(big)) / 1e6, rounds, loads,
        bench::loadAverage().c_str());

    std::vector<double> parse, write;
    std::size_t pageBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        // The result outlives the parse timing because the report is made from it; the check that
        // it read back falls between the two timed spans.
        const trace::ReadResult read = trace::readRecordedTrace(big);
        parse.push_back(secondsSince(start));
        if (!read.trace) {
            std::fprintf(stderr, "comdireta-report-bench: the trace did not read back\n");
            return 1;
        }
        start = Clock::now();
        // Each round overwrites big.html; the last one written is the page loaded later.
        pageBytes = reportOf(*read.trace, big, dir.path("big.html")).size();
        write.push_back(secondsSince(start));
    }
    // The small trace is not timed here; its page is needed only as the baseline for the Chromium
    // loads.
    const auto smallRead = trace::readRecordedTrace(small);
    reportOf(*smallRead.trace, small, dir.path("small.html"));

    const double parseMedian = median(parse);
    const double writeMedian = median(write);
    // A ratio of two times from the same run depends less on the machine's speed than either
    // alone: 1.0 s over 0.4 s gives 2.50, which meets the target.
    const double writeRatio = writeMedian / parseMedian;
    std::printf("| measure | median | worst | target | verdict |\n|---|---:|---:|---|---|\n");
    std::printf("| parsing the trace (readRecordedTrace) | %.3f s | %.3f s | | |\n", parseMedian,
                worst(parse));
    std::printf("| writing its report (pairing, page, file; %.1f MB) | %.3f s | %.3f s | | |\n",
                static_cast<double>(pageBytes) / 1e6, writeMedian, worst(write));
    // The verdict uses the unrounded ratio, so 3.004 prints as 3.00 and still reads MISSED. A
    // missed target leaves the exit status at 0.
    std::printf("| report / parse | %.2f | | <= 3 | %s |\n", writeRatio,
                writeRatio <= 3 ? "met" : "MISSED");
    if (!test::chromiumPath()) {
        std::printf("(chromium is not installed: the loads were not measured)\n");
        return 0;
    }
    std::vector<double> loadSmall, loadBig;
    // Small and large loads alternate, so a drift in the machine's load touches both series. Three
    // loads use profiles 0, 2, 4 for the small page and 1, 3, 5 for the large.
    for (int k = 0; k < loads; ++k) {
        loadSmall.push_back(loadSeconds(dir.path("small.html"), dir.path(""), 2 * k));
        loadBig.push_back(loadSeconds(dir.path("big.html"), dir.path(""), 2 * k + 1));
    }
    const double loadRatio = median(loadBig) / median(loadSmall);
    std::printf("| Chromium: start to screenshot, 1 000 exchanges | %.3f s | %.3f s | | |\n",
                median(loadSmall), worst(loadSmall));
    std::printf("| Chromium: start to screenshot, %d exchanges | %.3f s | %.3f s | | |\n",
                exchanges, median(loadBig), worst(loadBig));
    std::printf("| large / small | %.2f | | <= 5 | %s |\n", loadRatio,
                loadRatio <= 5 ? "met" : "MISSED");
    return 0;
}
