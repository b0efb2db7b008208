// How a Win32 port sleeps until input comes, for a wait of its own
// (waitForInput) and for a window that watches an event (armInputSignal).
//
// A handle takes one WaitCommEvent at a time, and an overlapped one may
// outlive the call that started it: it stays armed from one call to the
// next, and only closing the port takes it down.
//
// Wine, on a pseudo-terminal, ends every WaitCommEvent within a millisecond
// with no event (it polls the modem lines, which a pty does not have): the
// first such end switches to waiting with a one-byte overlapped read
// instead, which Wine holds until a byte comes. That read may stay pending
// between calls too; whatever reads or counts the input takes its byte
// first (caught), so that no byte is read out of order. On Windows an event
// wait ends with no event only when the event mask changes, which the port
// does not do while it waits.
//
// Every call may find the device gone and throw DeviceGone.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

#include "port_back_end.h"

namespace comdireta {

class StopRequest;

// The driver's count of bytes waiting to be read (input) or to be sent; -1
// when it cannot be asked, which is how a pulled adapter shows.
long win32QueueCount(HANDLE device, bool input);
// Closes a handle once: null after, so that a second close is a no-op.
void closeIfSet(HANDLE& handle);
// Whether an overlapped read or write (started, with an event) has ended,
// within `waitMs`. Its state is looked at first: a pending one is spared
// the look at its event, a round trip to Wine's server. An ended one's event
// is waited for as well: its state says it ended a moment before the event
// is set, and a late setting would pass for the end of the next operation
// made with the same OVERLAPPED.
bool overlappedEnded(OVERLAPPED& operation, DWORD waitMs);

class Win32InputWait {
public:
    // Its events; false from ready() when the system gave none.
    explicit Win32InputWait(HANDLE device);
    ~Win32InputWait();
    Win32InputWait(const Win32InputWait&) = delete;
    Win32InputWait& operator=(const Win32InputWait&) = delete;
    bool ready() const;

    // Until input waits (true), `deadline`, or `stop` (may be null) is made
    // (false); a stop is looked at every 50 ms.
    bool waitForInput(std::chrono::steady_clock::time_point deadline, StopRequest* stop);
    // See TAfComPort::armInputSignal.
    PortBackEnd::Signal arm(PortHandle& event);

    // The bytes the one-byte read brought and nobody has taken yet.
    std::size_t caughtCount() const { return caught_.size(); }
    std::string takeCaught();
    // Takes a byte the pending read has brought, if it ended.
    void collect();
    // Calls off the pending one-byte read, keeping its byte if one came:
    // before the input is read or thrown away.
    void cancelRead();
    void dropCaught() { caught_.clear(); }

    // Closing: calls off what is pending; the device is closed next.
    void cancel();
    // After the device's close: whether the system has let go of the
    // waits' memory (within a second). When it has not, this object must
    // be given up for lost rather than freed.
    bool finished();

private:
    enum class Step { Waiting, Armed, Reading, Ended };
    // One round: takes a byte that came, arms the wait the driver allows,
    // and counts the input. Armed: pending, on armedEvent(); Reading: the
    // one-byte read, found pending after it was started or looked at.
    Step step();
    HANDLE armedEvent() const;
    // Waits on the armed wait for up to `waitMs`; true when it ended.
    bool armedEnded(DWORD waitMs);
    void armEventWait();
    bool eventWaitEnded(DWORD waitMs);
    void startByteRead();
    bool byteReadEnded(DWORD waitMs);

    HANDLE device_;
    OVERLAPPED event_{};
    DWORD mask_ = 0;
    bool armed_ = false;
    bool eventsHold_ = true;
    OVERLAPPED read_{};
    char byte_ = 0;
    bool reading_ = false;  // the one-byte read is pending
    std::string caught_;
};

}  // namespace comdireta
