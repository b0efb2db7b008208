// TAfComPort on the Win32 communications API.
//
// The device is opened overlapped, so that the sender thread's writes, this
// thread's reads and its wait for input never hold each other up, and each
// can be bounded or cut short. Reads never wait: the MAXDWORD read interval
// makes ReadFile return at once with whatever has arrived.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "af_com_port.h"
#include "port_text.h"
#include "win32_open_error.h"
#include "win32_text.h"

namespace comdireta {

namespace {

using namespace std::chrono_literals;

constexpr auto kPauseAnswerTimeout = 2s;
// The driver's receive and transmit queues.
constexpr DWORD kInQueueSize = 4096;
constexpr DWORD kOutQueueSize = 2048;
// A read returns at once by its time-outs; a driver that ignored them still
// does not hold the thread longer than this.
constexpr DWORD kReadCompletionMs = 1000;
// How long closing waits for the cancelled input wait to let go of its
// OVERLAPPED before giving the memory up for lost rather than freeing it.
constexpr DWORD kCancelCompletionMs = 1000;
// How often a wait for input looks at a watched stop request: a console's
// Ctrl-C handler runs on a thread of its own and has nothing here to wake an
// overlapped wait with.
constexpr DWORD kStopLookMs = 50;

HANDLE asHandle(void* p) {
    return static_cast<HANDLE>(p);
}

// Reads return at once with what has arrived; writes have no time-out.
bool setTimeouts(HANDLE device) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(device, &t) != 0;
}

// 9600 8N2, no flow control of any kind, every byte delivered as it came
// (no parity check, no error replacement, zero bytes kept), DTR and RTS up.
bool setLine(HANDLE device) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device, &dcb)) {
        return false;
    }
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return SetCommState(device, &dcb) != 0;
}

// The DCB asks for them already; saying it again reaches drivers that only
// act on the escape. A pty behind Wine has no modem lines and refuses: fine.
void raiseModemLines(HANDLE device) {
    (void)EscapeCommFunction(device, SETDTR);
    (void)EscapeCommFunction(device, SETRTS);
}

void closeIfSet(void*& handle) {
    if (handle != nullptr) {
        CloseHandle(asHandle(handle));
        handle = nullptr;
    }
}

DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that a wait never ends before its deadline.
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

// How waitForInput (and a window, through armInputSignal) sleeps on the
// device. A handle takes one WaitCommEvent at a time, and an overlapped one
// may outlive the call that started it: it stays armed from one call to the
// next, and only closing the port takes it down.
//
// Wine, on a pseudo-terminal, ends every WaitCommEvent within a millisecond
// with no event (it polls the modem lines, which a pty does not have): the
// first such end switches this port to waiting with a one-byte overlapped
// read instead, which Wine holds until a byte comes. That read may stay
// pending between calls too; whatever reads or counts the input takes its
// byte first, so that no byte is read out of order. On Windows an event
// wait ends with no event only when the event mask changes, which this port
// does not do while it waits.
struct TAfComPort::InputWait {
    OVERLAPPED event{};
    DWORD mask = 0;
    bool armed = false;
    bool eventsHold = true;
    OVERLAPPED read{};
    char byte = 0;
    bool reading = false;  // the one-byte read is pending
};

void TAfComPort::openDevice(const std::string& named) {
    const std::string name = portName();
    // A device given by name ("COM10") lives in the \\.\ namespace.
    const std::string path = named.rfind("\\\\", 0) == 0 ? named : "\\\\.\\" + named;
    // Share mode 0: nobody else may open it while we hold it.
    HANDLE device = CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        throw win32OpenError(GetLastError(), name);
    }
    auto fail = [&](const char* text, PortError::Kind kind = PortError::Kind::Setup) {
        const DWORD error = GetLastError();
        closeIfSet(wakeEvent_);
        closeIfSet(writeEvent_);
        closeIfSet(readEvent_);
        if (inputWait_ != nullptr) {
            closeIfSet(inputWait_->event.hEvent);
            closeIfSet(inputWait_->read.hEvent);
            delete inputWait_;
            inputWait_ = nullptr;
        }
        CloseHandle(device);
        throw PortError(text, error != 0 ? win32ErrorReason(error) : "", kind);
    };
    if (!setTimeouts(device)) {
        fail("Error setting timeouts");
    }
    if (!SetupComm(device, kInQueueSize, kOutQueueSize)) {
        fail("Error initializing buffers");
    }
    if (!SetCommMask(device, EV_RXCHAR)) {
        fail(" Error setting EventMask");
    }
    if (!setLine(device)) {
        fail("Error setting parameters from DCB", PortError::Kind::NotSerial);
    }
    raiseModemLines(device);
    PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

    {
        std::lock_guard lock(mutex_);
        buffer_.clear();
        stop_ = pauseAsked_ = paused_ = senderFailed_ = false;
    }
    lost_ = false;
    // Overlapped operations want manual-reset events; the sender's wake-up is
    // one-shot.
    wakeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    inputWait_ = new InputWait;
    inputWait_->event.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    inputWait_->read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (wakeEvent_ == nullptr || writeEvent_ == nullptr || readEvent_ == nullptr ||
        inputWait_->event.hEvent == nullptr || inputWait_->read.hEvent == nullptr) {
        fail("Error creating threads");
    }
    handle_ = device;
    try {
        sender_ = std::thread(&TAfComPort::senderLoop, this);
    } catch (const std::system_error&) {
        handle_ = kNoHandle;
        fail("Error creating threads");
    }
}

void TAfComPort::closeDevice() {
    HANDLE device = asHandle(handle_);
    PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (inputWait_->armed) {
        // A new event mask ends a pending WaitCommEvent; the cancel covers a
        // driver that does not.
        SetCommMask(device, 0);
        CancelIoEx(device, &inputWait_->event);
    }
    if (inputWait_->reading) {
        CancelIoEx(device, &inputWait_->read);
    }
    CloseHandle(device);
    handle_ = kNoHandle;
    const bool ended =
        (!inputWait_->armed ||
         WaitForSingleObject(inputWait_->event.hEvent, kCancelCompletionMs) == WAIT_OBJECT_0) &&
        (!inputWait_->reading ||
         WaitForSingleObject(inputWait_->read.hEvent, kCancelCompletionMs) == WAIT_OBJECT_0);
    if (!ended) {
        // The system may still write into it: better lost than reused.
        inputWait_ = nullptr;
    } else {
        closeIfSet(inputWait_->event.hEvent);
        closeIfSet(inputWait_->read.hEvent);
        delete inputWait_;
        inputWait_ = nullptr;
    }
    closeIfSet(wakeEvent_);
    closeIfSet(writeEvent_);
    closeIfSet(readEvent_);
}

void TAfComPort::setBaudRate(int baud) {
    if (net_) {
        return networkSetBaudRate(baud);
    }
    throwIfLost();
    if (!isOpen()) {
        return;
    }
    HANDLE device = asHandle(handle_);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    DWORD error = ERROR_INVALID_PARAMETER;
    if (baud > 0) {
        if (GetCommState(device, &dcb)) {
            dcb.BaudRate = static_cast<DWORD>(baud);
            if (SetCommState(device, &dcb)) {
                return;
            }
        }
        error = GetLastError();
    }
    // A pulled adapter refuses the DCB too: its queues cannot be counted
    // either, which tells the two apart.
    if (waitingInDriver(true) < 0) {
        deviceLost();
    }
    throw PortError("Error setting parameters from DCB", error != 0 ? win32ErrorReason(error) : "",
                    PortError::Kind::Other);
}

void TAfComPort::DiscardInput() {
    if (net_) {
        return networkDiscardInput();
    }
    throwIfLost();
    if (!isOpen()) {
        return;
    }
    cancelByteRead();
    putBack_.clear();
    PurgeComm(asHandle(handle_), PURGE_RXCLEAR);
}

void TAfComPort::DiscardOutput() {
    if (net_) {
        return networkDiscardOutput();
    }
    throwIfLost();
    if (!isOpen()) {
        return;
    }
    std::unique_lock lock(mutex_);
    if (buffer_.empty() && waitingInDriver(false) <= 0) {
        // Nothing of ours waits to leave. Behind Wine the driver's queue is
        // a pty's, which always reads empty, and purging it would throw away
        // what the other end has not read yet: the answer to its last reply,
        // among others.
        return;
    }
    pauseAsked_ = true;
    lock.unlock();
    wake_.notify_all();
    wakeSender();
    lock.lock();
    if (stateSeen_.wait_for(lock, kPauseAnswerTimeout,
                            [this] { return paused_ || senderFailed_; })) {
        buffer_.clear();
        PurgeComm(asHandle(handle_), PURGE_TXABORT | PURGE_TXCLEAR);
    }
    pauseAsked_ = false;
    lock.unlock();
    wake_.notify_all();
}

void TAfComPort::WriteText(const std::string& bytes) {
    if (net_) {
        return networkWriteText(bytes);
    }
    throwIfLost();
    if (bytes.empty()) {
        return;
    }
    std::unique_lock lock(mutex_);
    const int free = !isOpen() ? 0 : kTransmitBufferSize - static_cast<int>(buffer_.size());
    if (static_cast<int>(bytes.size()) > free) {
        char text[128];
        std::snprintf(text, sizeof text, "Write data error [requested: %d, free: %d]",
                      static_cast<int>(bytes.size()), free);
        throw PortError(std::string(text) + " - " + kName + " ", {}, PortError::Kind::WriteFull);
    }
    buffer_ += bytes;
    lock.unlock();
    wake_.notify_all();
}

// The driver's count of bytes waiting to be read (input) or to be sent;
// -1 when it cannot be asked, which is how a pulled adapter shows.
long TAfComPort::waitingInDriver(bool input) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(asHandle(handle_), &errors, &stat)) {
        return -1;
    }
    return static_cast<long>(input ? stat.cbInQue : stat.cbOutQue);
}

int TAfComPort::ReceivedCount() {
    if (net_) {
        return networkReceivedCount();
    }
    throwIfLost();
    if (!isOpen()) {
        return 0;
    }
    if (inputWait_->reading) {
        byteReadEnded(0);
    }
    const long waiting = waitingInDriver(true);
    if (waiting < 0) {
        deviceLost();
    }
    return static_cast<int>(putBack_.size()) + static_cast<int>(waiting);
}

bool TAfComPort::readNow(char* into, unsigned long size, unsigned long& got) {
    HANDLE device = asHandle(handle_);
    OVERLAPPED overlapped{};
    overlapped.hEvent = asHandle(readEvent_);
    DWORD count = 0;
    if (!ReadFile(device, into, size, nullptr, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        if (WaitForSingleObject(overlapped.hEvent, kReadCompletionMs) != WAIT_OBJECT_0) {
            CancelIoEx(device, &overlapped);
        }
    }
    if (!GetOverlappedResult(device, &overlapped, &count, TRUE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        return false;
    }
    got = count;
    return true;
}

std::string TAfComPort::ReadAvailable() {
    if (net_) {
        return networkReadAvailable();
    }
    throwIfLost();
    if (!isOpen()) {
        return {};
    }
    cancelByteRead();
    std::string out = std::exchange(putBack_, {});
    char chunk[4096];
    for (;;) {
        // Only what the driver counts is read: Wine holds an overlapped read
        // of more until it comes, whatever the time-outs say. A vanished
        // device is seen here too: its count cannot be had.
        const long waiting = waitingInDriver(true);
        if (waiting < 0) {
            deviceLost();  // bytes read before it are lost with it
        }
        if (waiting == 0) {
            return out;
        }
        unsigned long got = 0;
        const auto size = static_cast<unsigned long>(std::min<long>(waiting, sizeof chunk));
        if (!readNow(chunk, size, got)) {
            deviceLost();
        }
        out.append(chunk, got);
        if (got < size) {
            return out;
        }
    }
}

long TAfComPort::queuedInDriver() {
    return waitingInDriver(false);
}

bool TAfComPort::waitForInput(std::chrono::milliseconds timeout) {
    if (net_) {
        return networkWaitForInput(timeout);
    }
    throwIfLost();
    if (!isOpen()) {
        return false;
    }
    InputWait& wait = *inputWait_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (wait.reading) {
            byteReadEnded(0);
        }
        if (!putBack_.empty()) {
            return true;
        }
        if (wait.eventsHold) {
            armEventWait();
        }
        // Counted after arming: a byte that came before the wait started
        // raises no event for it, but is counted here.
        const long waiting = waitingInDriver(true);
        if (waiting < 0) {
            deviceLost();
        }
        if (waiting > 0) {
            return true;
        }
        if (stopRequest_ != nullptr && stopRequest_->takeWake()) {
            return false;
        }
        const DWORD left = millisecondsUntil(deadline);
        const DWORD slice = stopRequest_ != nullptr ? std::min(left, kStopLookMs) : left;
        if (!wait.eventsHold) {
            startByteRead();
            if (!putBack_.empty()) {
                return true;
            }
            if (wait.reading && !byteReadEnded(slice)) {
                if (slice == left) {
                    return false;  // the read stays pending for the next call
                }
                continue;  // a slice ended: look at the stop request again
            }
            if (left == 0) {
                return !putBack_.empty();
            }
            continue;
        }
        if (!eventWaitEnded(slice)) {
            if (slice == left) {
                return false;  // the wait stays armed for the next call
            }
            continue;
        }
        if (left == 0) {
            return waitingInDriver(true) > 0;
        }
    }
}

TAfComPort::InputSignal TAfComPort::armInputSignal(NativeHandle& event) {
    event = kNoHandle;
    throwIfLost();
    if (!isOpen()) {
        return InputSignal::None;
    }
    InputWait& wait = *inputWait_;
    // Each way of waiting gets a try, the first one a second: a driver on
    // which both end at once has nothing to sleep on.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (wait.reading) {
            byteReadEnded(0);
        }
        if (!putBack_.empty()) {
            return InputSignal::Waiting;
        }
        if (wait.eventsHold) {
            armEventWait();
        }
        const long waiting = waitingInDriver(true);
        if (waiting < 0) {
            deviceLost();
        }
        if (waiting > 0) {
            return InputSignal::Waiting;
        }
        if (wait.eventsHold) {
            if (!eventWaitEnded(0)) {
                event = wait.event.hEvent;
                return InputSignal::Armed;
            }
            continue;  // an event (its bytes are counted next) or Wine's end without one
        }
        startByteRead();
        if (wait.reading) {
            event = wait.read.hEvent;
            return InputSignal::Armed;
        }
    }
    return InputSignal::None;
}

void TAfComPort::armEventWait() {
    HANDLE device = asHandle(handle_);
    InputWait& wait = *inputWait_;
    if (wait.armed) {
        return;
    }
    ResetEvent(wait.event.hEvent);
    wait.mask = 0;
    if (WaitCommEvent(device, &wait.mask, &wait.event)) {
        SetEvent(wait.event.hEvent);  // an event was pending already
    } else if (GetLastError() != ERROR_IO_PENDING) {
        deviceLost();
    }
    wait.armed = true;
}

bool TAfComPort::eventWaitEnded(unsigned long waitMs) {
    HANDLE device = asHandle(handle_);
    InputWait& wait = *inputWait_;
    const DWORD woke = WaitForSingleObject(wait.event.hEvent, waitMs);
    if (woke == WAIT_TIMEOUT) {
        return false;
    }
    if (woke != WAIT_OBJECT_0) {
        deviceLost();
    }
    wait.armed = false;
    DWORD unused = 0;
    if (!GetOverlappedResult(device, &wait.event, &unused, FALSE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        deviceLost();
    }
    if ((wait.mask & EV_RXCHAR) == 0) {
        wait.eventsHold = false;  // see InputWait
    }
    return true;
}

// Starts the one-byte read unless it is pending. A driver whose reads return
// at once, byte or not, sends the port back to waiting on events.
void TAfComPort::startByteRead() {
    HANDLE device = asHandle(handle_);
    InputWait& wait = *inputWait_;
    if (wait.reading) {
        return;
    }
    if (!ReadFile(device, &wait.byte, 1, nullptr, &wait.read)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            deviceLost();
        }
        wait.reading = true;
        return;
    }
    DWORD got = 0;
    if (!GetOverlappedResult(device, &wait.read, &got, FALSE)) {
        deviceLost();
    }
    if (got == 1) {
        putBack_.push_back(wait.byte);
    } else {
        wait.eventsHold = true;
    }
}

// Its byte, if one came, is kept for the next ReadAvailable.
bool TAfComPort::byteReadEnded(unsigned long waitMs) {
    HANDLE device = asHandle(handle_);
    InputWait& wait = *inputWait_;
    if (!wait.reading) {
        return true;
    }
    if (WaitForSingleObject(wait.read.hEvent, waitMs) != WAIT_OBJECT_0) {
        return false;
    }
    wait.reading = false;
    DWORD got = 0;
    if (!GetOverlappedResult(device, &wait.read, &got, FALSE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        deviceLost();
    }
    if (got == 1) {
        putBack_.push_back(wait.byte);
    }
    return true;
}

void TAfComPort::cancelByteRead() {
    if (!inputWait_->reading || byteReadEnded(0)) {
        return;
    }
    CancelIoEx(asHandle(handle_), &inputWait_->read);
    if (!byteReadEnded(kCancelCompletionMs)) {
        deviceLost();  // a read that cannot be called off: not a sane device
    }
}

void TAfComPort::wakeSender() {
    if (wakeEvent_ != nullptr) {
        SetEvent(asHandle(wakeEvent_));
    }
}

// One overlapped write of `bytes`. It waits for the driver to take them for
// as long as that takes (writes have no time-out), but is cut short when
// this thread is asked to stop or pause; `sent` is then what had gone.
// False when the device failed.
bool TAfComPort::writeOut(const std::string& bytes, unsigned long& sent) {
    HANDLE device = asHandle(handle_);
    OVERLAPPED overlapped{};
    overlapped.hEvent = asHandle(writeEvent_);
    if (!WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    const HANDLE waits[2] = {overlapped.hEvent, asHandle(wakeEvent_)};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            break;
        }
        std::lock_guard lock(mutex_);
        if (stop_ || pauseAsked_) {
            CancelIoEx(device, &overlapped);
            break;
        }
        // Woken for bytes queued behind these: they go with the next write.
    }
    DWORD count = 0;
    if (!GetOverlappedResult(device, &overlapped, &count, TRUE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
        return false;
    }
    sent = count;
    return true;
}

// Moves queued bytes to the device. It never holds the lock across a system
// call, so the window's thread can always queue, pause or stop it.
void TAfComPort::senderLoop() {
    std::unique_lock lock(mutex_);
    std::string pending;
    while (awaitBytesToSend(lock, pending)) {
        lock.unlock();
        unsigned long sent = 0;
        const bool ok = writeOut(pending, sent);
        lock.lock();
        if (ok) {
            takenFromBuffer(static_cast<std::size_t>(sent));
            continue;
        }
        senderLost(lock);
        return;
    }
}

}  // namespace comdireta
