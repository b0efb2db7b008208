// A program run as a child for a test: its standard input and output are
// pipes, stderr is shared. The destructor ends it (SIGTERM, then SIGKILL if it
// does not go) and reaps it, so a failed test leaves nothing running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace comdireta::test {

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes text + '\n' to its standard input.
    void writeLine(std::string_view text);
    // Writes the bytes as they are.
    void write(std::string_view bytes);
    // Ends its standard input.
    void closeInput();

    // Reads its output until a line containing `text` has come, and returns
    // that line; nullopt when the deadline passes or the output ends first.
    // Every line read is kept in lines(), and a line is found only once: the
    // next call looks at the lines after it.
    std::optional<std::string> waitForLine(
        std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    // The lines that have come since the last call, read without waiting, for
    // a caller that waits on outputFd() beside other things. They are kept in
    // lines() too.
    std::vector<std::string> takeLines();
    int outputFd() const { return output_; }
    // Its output has ended (it closed it or exited).
    bool ended() const { return ended_; }

    // Waits for it to exit by itself: its exit status, 128 + the signal's
    // number when a signal ended it, nullopt when it still runs at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // SIGTERM (or `signal`), then waitForExit, reading its output meanwhile
    // (kept in lines()): a program may end only once its last words are read.
    // (Wine turns SIGINT into the console's Ctrl-C; SIGTERM ends a Windows
    // program outright.)
    std::optional<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                 int signal = 15);

private:
    bool readMore(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t searched_ = 0;  // lines before this one were already found or passed over
    std::size_t taken_ = 0;     // lines before this one were given out by takeLines()
    bool ended_ = false;
    std::optional<int> status_;
};

// A program run to its end: its exit status (nullopt if it outlived the
// time-out) and the lines it wrote on standard output.
struct Finished {
    std::optional<int> status;
    std::vector<std::string> lines;
};
Finished runToEnd(const std::vector<std::string>& argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same with its standard error among the lines, read until its output
// ends (within `timeout`), for the checks of what a program says.
Finished runToEndWithErrors(std::vector<std::string> argv,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace comdireta::test
