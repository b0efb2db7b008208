// comdireta-sim-flood-bench: a tool that writes "*15" frames back to back to
// a busy comdireta-sim (paced, as by default) for some seconds, reading what
// comes back: the sim's peak memory, and how far its log's reading of the
// tool runs ahead of the NAKs it sent. Both stay small however long the
// flood lasts; a figure, not a test.
//
//   comdireta-sim-flood-bench [SECONDS]   (default 5)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame.h"
#include "support/proc_stats.h"
#include "support/child_process.h"

using namespace comdireta;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    test::ChildProcess sim({COMDIRETA_SIM_PATH, "--work-ms", "600000"});
    const auto banner = sim.waitForLine("comdireta-sim: printer on ");
    if (!banner) {
        std::fputs("the sim did not announce its device\n", stderr);
        return 1;
    }
    const std::string device = banner->substr(banner->rfind(' ') + 1);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string frames;
    while (frames.size() < 4096) {
        frames += buildFrame("*15");
    }
    std::size_t written = 0;
    std::size_t received = 0;
    long frameLines = 0;
    long nakLines = 0;
    long aheadMost = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p[2] = {{fd, POLLIN | POLLOUT, 0}, {sim.outputFd(), POLLIN, 0}};
        ::poll(p, 2, 100);
        if (p[0].revents & POLLOUT) {
            const ssize_t n = ::write(fd, frames.data(), frames.size());
            written += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            received += static_cast<std::size_t>(n);
        }
        for (const std::string& line : sim.takeLines()) {
            frameLines += line.find(" tool>sim frame ") != std::string::npos;
            nakLines += line.find(" sim>tool nak") != std::string::npos;
        }
        aheadMost = std::max(aheadMost, frameLines - nakLines);
    }
    const auto peak = test::statusKib(sim.pid(), "VmHWM");
    std::printf(
        "[ sim flood ] %d s: the tool wrote %zu bytes, received %zu; the sim logged %ld "
        "commands read, %ld NAKs sent, at most %ld read ahead; peak memory %ld KiB\n",
        seconds, written, received, frameLines, nakLines, aheadMost, peak.value_or(-1));
    ::close(fd);
    sim.terminate();
    return 0;
}
