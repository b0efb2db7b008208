/*
 * Starts a program with pipes on its input and output and follows it through those and a pidfd,
 * which becomes readable when the process exits. Output passes through readMore() into one list of
 * lines, where waitForLine() and takeLines() keep separate positions, so neither uses up the
 * other's lines. Once the exit status has been collected it stays in status_, and the process is
 * neither signalled nor waited for again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace comdireta::test {

namespace {

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll() wait without limit, so a deadline already past counts
    // as 0.
    return static_cast<int>(std::max<long>(0, left.count()));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // A child that exits while the test still writes to it must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // dup2 leaves close-on-exec off the child's descriptors 0 and 1, while the pipe's other
    // descriptors close at exec. A child holding the write end of its own input would never see it
    // end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // args[0] is used as a path, with no search through PATH. The error comes back as the result,
    // not in errno.
    const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The child's ends are closed next, whether or not it started: while this process held out[1],
    // reading output_ would never reach the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (error != 0) {
        ::close(input_);
        ::close(output_);
        throw std::runtime_error(argv[0] + ": " + std::strerror(error));
    }
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
    // terminate() gets its default five seconds first. SIGKILL can't be ignored, so the waitpid
    // after it may block.
    if (!status_ && !terminate()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
    ::close(output_);
    if (pidFd_ >= 0) {
        ::close(pidFd_);
    }
}

void ChildProcess::writeLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    write(line);
}

void ChildProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void ChildProcess::write(std::string_view bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // A pipe may take only part of the bytes, so the rest is offered again.
        const ssize_t n = ::write(input_, rest.data(), rest.size());
        if (n <= 0) {
            return;  // it has gone; the test finds out from its output
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Does one poll and at most one read. True means bytes came, though perhaps no whole line yet;
// false means the deadline passed, the output ended or the read failed.
bool ChildProcess::readMore(std::chrono::steady_clock::time_point deadline) {
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
        return false;
    }
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) {
        ended_ = ended_ || n == 0;
        return false;
    }
    partial_.append(chunk, static_cast<std::size_t>(n));
    // With "ab" in partial_ and a chunk "c\nde", the line "abc" is stored and "de" waits for its
    // newline.
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return true;
}

std::vector<std::string> ChildProcess::takeLines() {
    const auto now = std::chrono::steady_clock::now();
    // A deadline of now makes each poll return at once, so this takes what is already in the pipe
    // and stops.
    while (readMore(now)) {
    }
    std::vector<std::string> fresh(lines_.begin() + static_cast<long>(taken_), lines_.end());
    taken_ = lines_.size();
    return fresh;
}

std::optional<std::string> ChildProcess::waitForLine(std::string_view text,
                                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; searched_ < lines_.size(); ++searched_) {
            if (lines_[searched_].find(text) != std::string::npos) {
                // The position moves past the hit. With lines "a", "ok", "ok", a search for "ok"
                // returns the second and leaves searched_ at 2, so the next search returns the
                // third.
                return lines_[searched_++];
            }
        }
        if (!readMore(deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (status_) {
        // A process can be reaped only once, so later calls answer from the stored status.
        return status_;
    }
    if (pidFd_ >= 0) {
        pollfd p{pidFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, pidFd_ >= 0 ? WNOHANG : 0) != pid_) {
        return std::nullopt;
    }
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

static_assert(SIGTERM == 15, "terminate()'s default is SIGTERM");

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds timeout, int signal) {
    if (!status_) {
        ::kill(pid_, signal);
    }
    // Its output is read meanwhile (into lines()): a program may end only
    // once its last words are read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Stops at ended_ as well, because a closed pipe makes poll() return at once and the loop
    // would spin until the deadline.
    while (!status_ && pidFd_ >= 0 && !ended_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{pidFd_, POLLIN, 0}, {output_, POLLIN, 0}};
        if (::poll(p, 2, remainingMs(deadline)) <= 0 || (p[0].revents & POLLIN)) {
            break;
        }
        readMore(deadline);
    }
    return waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})));
}

Finished runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ChildProcess child(argv);
    Finished done;
    done.status = child.waitForExit(timeout);
    done.lines = child.takeLines();
    return done;
}

Finished runToEndWithErrors(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    // The shell takes the program as $0 and its arguments as $@. exec keeps the process id, so
    // signals and the exit status are the program's own.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    ChildProcess child(argv);
    // A text that matches no line makes waitForLine() read on until the output ends or the time is
    // up.
    while (child.waitForLine("\x01 never written", timeout)) {
    }
    return {child.waitForExit(std::chrono::seconds(5)), child.lines()};
}

}  // namespace comdireta::test
