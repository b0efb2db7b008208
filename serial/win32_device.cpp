// The Win32 communications API behind a port (win32_device.h).
#include "win32_device.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "port_operations.h"
#include "port_texts.h"
#include "win32_input_wait.h"
#include "win32_open_error.h"
#include "win32_text.h"

namespace comdireta {

namespace {

// The driver's receive and transmit queues.
constexpr DWORD kInQueueSize = 4096;
constexpr DWORD kOutQueueSize = 2048;
// A read returns at once by its time-outs; a driver that ignored them still
// does not hold the thread longer than this.
constexpr DWORD kReadCompletionMs = 1000;

HANDLE asHandle(void* p) {
    return static_cast<HANDLE>(p);
}

// How long the caller's write, aborted at the close, may take to let go of
// its OVERLAPPED.
constexpr DWORD kAbortedWriteMs = 1000;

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

}  // namespace

// Bytes written from the caller's thread, and the OVERLAPPED the driver
// holds until they are sent: they live here until the write ends.
struct Win32Device::DirectWrite {
    OVERLAPPED overlapped{};
    std::string bytes;
    bool inFlight = false;
};

Win32Device::Win32Device(const std::string& named, const std::string& name) {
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
        if (direct_) {
            closeIfSet(direct_->overlapped.hEvent);
        }
        input_.reset();
        CloseHandle(device);
        throw PortError(text, error != 0 ? win32ErrorReason(error) : "", kind);
    };
    if (!setTimeouts(device)) {
        fail(port_texts::kTimeoutsRefused);
    }
    if (!SetupComm(device, kInQueueSize, kOutQueueSize)) {
        fail(port_texts::kBuffersRefused);
    }
    if (!SetCommMask(device, EV_RXCHAR)) {
        fail(port_texts::kEventMaskRefused);
    }
    if (!setLine(device)) {
        fail(port_texts::kSettingsRefused, PortError::Kind::NotSerial);
    }
    raiseModemLines(device);
    PurgeComm(device, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

    // Overlapped operations want manual-reset events; the sender's wake-up is
    // one-shot.
    wakeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    input_ = std::make_unique<Win32InputWait>(device);
    direct_ = std::make_unique<DirectWrite>();
    direct_->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (wakeEvent_ == nullptr || writeEvent_ == nullptr || readEvent_ == nullptr ||
        direct_->overlapped.hEvent == nullptr || !input_->ready()) {
        fail(port_texts::kThreadsFailed);
    }
    device_ = device;
}

Win32Device::~Win32Device() {
    HANDLE device = asHandle(device_);
    // As on POSIX: bytes still in the driver's queue go with the port, bytes
    // it has let go of are not ours to drop. Behind Wine the queue is a
    // pty's, which counts nothing, yet a purge there drops what the other
    // end has not read yet: the answer to the printer's last reply, when the
    // machine is slow to pass it on.
    DWORD purge = PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT;
    if (win32QueueCount(device, false) > 0) {
        purge |= PURGE_TXCLEAR;
    }
    PurgeComm(device, purge);
    input_->cancel();
    CloseHandle(device);
    if (!input_->finished()) {
        // The system may still write into it: better lost than reused.
        (void)input_.release();
    }
    if (directWriteEnded(kAbortedWriteMs)) {
        closeIfSet(direct_->overlapped.hEvent);
    } else {
        (void)direct_.release();  // the same
    }
    closeIfSet(wakeEvent_);
    closeIfSet(writeEvent_);
    closeIfSet(readEvent_);
}

void Win32Device::setBaudRate(int baud) {
    HANDLE device = asHandle(device_);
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
    if (win32QueueCount(device, true) < 0) {
        throw DeviceGone{};
    }
    throw PortError(port_texts::kSettingsRefused, error != 0 ? win32ErrorReason(error) : "",
                    PortError::Kind::Other);
}

void Win32Device::discardInput() {
    input_->cancelRead();
    input_->dropCaught();
    PurgeComm(asHandle(device_), PURGE_RXCLEAR);
}

std::string Win32Device::discardOutput(const std::string&) {
    PurgeComm(asHandle(device_), PURGE_TXABORT | PURGE_TXCLEAR);
    return {};
}

long Win32Device::queued() {
    // Behind Wine the driver's queue is a pty's, which always reads empty.
    return win32QueueCount(asHandle(device_), false);
}

std::size_t Win32Device::received() {
    input_->collect();
    const long waiting = win32QueueCount(asHandle(device_), true);
    if (waiting < 0) {
        throw DeviceGone{};
    }
    return input_->caughtCount() + static_cast<std::size_t>(waiting);
}

bool Win32Device::readNow(char* into, unsigned long size, unsigned long& got) {
    HANDLE device = asHandle(device_);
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

std::string Win32Device::read() {
    input_->cancelRead();
    std::string out = input_->takeCaught();
    // Only what the driver counts is read: Wine holds an overlapped read of
    // more until it comes, whatever the time-outs say. It is counted once:
    // what comes meanwhile is the next read's, or a writer faster than this
    // loop (a virtual pair, a pty under Wine) would keep it reading, and its
    // caller's memory growing, for as long as it writes. A vanished device is
    // seen here too: its count cannot be had.
    const long waiting = win32QueueCount(asHandle(device_), true);
    if (waiting < 0) {
        throw DeviceGone{};  // bytes read before it are lost with it
    }
    auto left = static_cast<unsigned long>(waiting);
    char chunk[4096];
    while (left > 0) {
        unsigned long got = 0;
        const auto size = std::min<unsigned long>(left, sizeof chunk);
        if (!readNow(chunk, size, got)) {
            throw DeviceGone{};
        }
        out.append(chunk, got);
        if (got < size) {
            break;
        }
        left -= got;
    }
    return out;
}

bool Win32Device::waitForInput(std::chrono::steady_clock::time_point deadline, StopRequest* stop) {
    return input_->waitForInput(deadline, stop);
}

PortBackEnd::Signal Win32Device::armInputSignal(PortHandle& event) {
    return input_->arm(event);
}

void Win32Device::wakeSender() {
    SetEvent(asHandle(wakeEvent_));
}

// Bytes with nothing queued before them go to the driver from the caller's
// thread: handing them to the sender cost a wake of another thread on their
// way, which under Wine is several round trips to its server (a relay
// waited on them after every byte). A driver that takes them at once (a
// pty's under Wine) ends the write here; one that keeps it until the bytes
// are sent (serial.sys) keeps its OVERLAPPED and the bytes in direct_, and
// the sender writes after it ends, so that one write at a time is with the
// driver and nothing overtakes.
std::size_t Win32Device::writeNow(std::string_view bytes) {
    if (!directWriteEnded(0)) {
        return 0;  // after it, through the sender
    }
    HANDLE device = asHandle(device_);
    DirectWrite& w = *direct_;
    w.bytes.assign(bytes);
    const HANDLE event = w.overlapped.hEvent;
    w.overlapped = OVERLAPPED{};
    w.overlapped.hEvent = event;
    if (WriteFile(device, w.bytes.data(), static_cast<DWORD>(w.bytes.size()), nullptr,
                  &w.overlapped)) {
        DWORD sent = 0;
        return GetOverlappedResult(device, &w.overlapped, &sent, FALSE) ? sent : 0;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return 0;  // the sender meets the failure and reports it
    }
    w.inFlight = true;
    return bytes.size();
}

bool Win32Device::directWriteEnded(unsigned long waitMs) {
    DirectWrite& w = *direct_;
    if (!w.inFlight) {
        return true;
    }
    if (!overlappedEnded(w.overlapped, waitMs)) {
        return false;
    }
    w.inFlight = false;  // what it did not send is the driver's failure, seen at the next call
    return true;
}

// One overlapped write of `bytes`. It waits for the driver to take them for
// as long as that takes (writes have no time-out), but is cut short when
// the sender is wanted to stop or pause; `sent` is then what had gone. It
// starts after the caller's own write, if the driver still has one.
// False when the device failed.
bool Win32Device::writeFromSender(std::string_view bytes, const std::function<bool()>& cutShort,
                                  std::size_t& sent) {
    HANDLE device = asHandle(device_);
    while (!directWriteEnded(0)) {
        const HANDLE waits[2] = {direct_->overlapped.hEvent, asHandle(wakeEvent_)};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_FAILED) {
            return false;
        }
        if (woke != WAIT_OBJECT_0 && cutShort()) {
            sent = 0;
            return true;
        }
    }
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
        if (cutShort()) {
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

}  // namespace comdireta
