// The operations through which the printer exchange reaches a serial port.
//
// TAfComPort is the real one; tests and the fuzz target put scripted ports in
// its place. Every call runs on the caller's thread and never blocks for longer
// than the timeout it is given; the ones without a timeout never block at all.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace comdireta {

// The one error type of the port layer. what() is the text shown to the
// operator, exactly as it must appear (before the error box adds its full stop).
// reason() is the system's own word on what went wrong ("Permission denied"),
// for programs that can show more than the operator's text; empty when the
// system said nothing. kind() is what happened, for a program that words it
// its own way (open_failure_text.h).
class PortError : public std::runtime_error {
public:
    enum class Kind {
        NoDevice,      // opening: nothing there by that name
        Busy,          // opening: held by another program
        NotPermitted,  // opening: no permission for it
        CannotOpen,    // opening: there, but it cannot be opened (a directory, a loop, ...)
        NotSerial,     // opened, but it refused the line settings: not a serial port
        LineRefused,   // opening a network line: its server refused a setting
        NoAnswer,      // opening a network line: its server did not answer in time
        Stopped,       // opening: a stop request ended it (stop_request.h)
        Setup,         // the port's own set-up failed (its thread, buffers, time-outs)
        Lost,          // the device went away while open
        WriteFull,     // the bytes did not fit into the transmit buffer
        Other,
    };

    explicit PortError(const std::string& text, std::string reason = {}, Kind kind = Kind::Other)
        : std::runtime_error(text), reason_(std::move(reason)), kind_(kind) {}
    const std::string& reason() const { return reason_; }
    Kind kind() const { return kind_; }

private:
    std::string reason_;
    Kind kind_;
};

class PortOperations {
public:
    virtual ~PortOperations() = default;

    // Opens the port if it is closed; nothing at all if it is open.
    // Throws PortError on failure, with the device closed again.
    virtual void OpenPort() = 0;

    // Throws away every byte received and not yet read. Nothing on a closed port.
    virtual void DiscardInput() = 0;

    // Throws away every byte queued and not yet sent. Nothing on a closed port.
    virtual void DiscardOutput() = 0;

    // Queues all the bytes for sending and returns at once; all or nothing.
    // Throws PortError when they do not fit (a closed port has no room).
    virtual void WriteText(const std::string& bytes) = 0;
    virtual void WriteByte(char byte) = 0;

    // Bytes received and waiting to be read; 0 on a closed port. Never blocks.
    virtual int ReceivedCount() = 0;

    // Takes and returns exactly the bytes waiting now, possibly none. Never blocks.
    virtual std::string ReadAvailable() = 0;

    // Puts bytes already read back in front of those waiting, as if they had
    // never been read: ReceivedCount counts them, ReadAvailable and
    // waitForInput see them first, DiscardInput and closing drop them.
    // Nothing on a closed port.
    virtual void unread(const std::string& bytes) = 0;

    // Waits until everything queued has left (or the timeout ends).
    // True when nothing is left to send.
    virtual bool drain(std::chrono::milliseconds timeout) = 0;

    // Waits until at least one received byte is waiting (or the timeout ends).
    // True when bytes are waiting. False at once on a closed port. It may end
    // sooner without bytes (a signal; a stop request the port watches): the
    // caller looks at its own clock and asks again.
    virtual bool waitForInput(std::chrono::milliseconds timeout) = 0;
};

}  // namespace comdireta
