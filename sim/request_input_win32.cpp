/*
 * Hands standard input from a detached, blocking reader thread to the session's loop.
 * readStandardInput() passes what each ReadFile brought to Shared::hand(), and read() takes all of
 * it out at once for feed() to cut into lines. Bytes, end flag and event change together under one
 * mutex, so a set event always stands for something not yet taken.
 */
#include <windows.h>

#include <mutex>
#include <thread>

#include "control_request.h"
#include "request_input.h"

namespace comdireta::sim {

struct RequestInput::Shared {
    HANDLE event = nullptr;  // manual-reset: set while bytes or the end wait
    std::mutex mutex;
    std::string bytes;
    bool ended = false;

    ~Shared() {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }

    void hand(std::string_view came, bool end) {
        const std::lock_guard lock(mutex);
        bytes.append(came);
        ended = ended || end;
        SetEvent(event);
    }
};

namespace {

void readStandardInput(const std::shared_ptr<RequestInput::Shared>& shared) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char chunk[4096];
    for (;;) {
        DWORD n = 0;
        // A read that succeeds need not touch the last error, so an old ERROR_OPERATION_ABORTED
        // would pass for a new Ctrl-C.
        SetLastError(ERROR_SUCCESS);
        const BOOL read = ReadFile(input, chunk, sizeof chunk, &n, nullptr);
        // A console's read ends empty when Ctrl-C is pressed: not the end of
        // input (the stop is the console handler's to tell).
        if (read && n == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
            continue;
        }
        if (!read || n == 0) {
            shared->hand({}, true);
            return;
        }
        shared->hand(std::string_view(chunk, n), false);
    }
}

}  // namespace

RequestInput::RequestInput(bool watch) : done_(!watch), lines_(maxRequestLine()) {
    if (!watch) {
        return;
    }
    shared_ = std::make_shared<Shared>();
    shared_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (shared_->event == nullptr) {
        done_ = true;  // nothing to wait on: requests cannot be had
        return;
    }
    // The thread's own shared_ptr keeps event, mutex and buffer alive while it sits in ReadFile;
    // the last holder closes the event.
    std::thread(readStandardInput, shared_).detach();
}

RequestInput::~RequestInput() = default;

bool RequestInput::terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

RequestInput::Handle RequestInput::handle() const {
    return done_ ? kNone : shared_->event;
}

std::vector<RequestLines::Line> RequestInput::read() {
    if (done_) {
        return {};
    }
    std::string came;
    bool ended = false;
    {
        const std::lock_guard lock(shared_->mutex);
        came.swap(shared_->bytes);
        ended = shared_->ended;
        // Reset under the same lock as the swap: a hand() in between would have its event cleared
        // and its bytes left lying.
        ResetEvent(shared_->event);
    }
    return feed(came, ended);
}

}  // namespace comdireta::sim
