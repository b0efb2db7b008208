// TAfComPort: one serial port, numbered 1 to 4.
//
// This header is the one contract, kept by one back end per kind of device
// (port_back_end.h), chosen at each open by the device's name: a local
// device through termios (posix_device.h) or the Win32 communications API
// (win32_device.h), and on both platforms a network address (network_port.h;
// see "Network lines" below). Where they differ, the comments below say so.
//
// Line: 9600 baud, 8 data bits, no parity, 2 stop bits, no flow control
// (neither RTS/CTS nor XON/XOFF), raw: every byte, zero bytes and 0x03 too,
// is delivered as it came. DTR and RTS are raised at open.
//
// Which device port n is: the one the port's resolver (port_resolver.h)
// names at the moment of the open. Unless a program hands it another, that is
// the port map (port_map.h):
//   POSIX    COMDIRETA_COM<n>, else the user's ports.conf, else /dev/ttyS<n-1>.
//   Windows  COMDIRETA_COM<n>, else %APPDATA%\comdireta\ports.conf, else
//            \\.\COM<n>; a port's name from the map ("COM7") is opened as
//            \\.\COM7.
// Every text shown to the operator names the port "COM<n>", whatever device
// is behind it.
//
// Threads: every public call is made from one thread (the caller's). The port
// owns one sender thread of its own, which moves queued bytes to the device;
// it is started by OpenPort and joined by ClosePort.
//
// Errors: every failure is a PortError whose text is shown to the operator,
// with the system's text (errno's; Windows: FormatMessage's) as its reason()
// where the system gave one.
//
// Device loss (a USB adapter pulled; on a pseudo-terminal, the other end
// closed): the first call that sees it (POSIX: a read that gives 0 or EIO, a
// poll that gives POLLHUP/POLLERR, FIONREAD, tcflush or write failing with EIO;
// Windows: ClearCommError, ReadFile, WaitCommEvent or WriteFile failing; on
// this thread or the sender's) closes the port and throws, once,
// "Device COM<n> was disconnected". From then on the port is closed:
// ReceivedCount is 0, ReadAvailable empty, waitForInput false at once, and the
// next OpenPort tries the device again.
//
// Network lines: a device named socket://HOST:PORT (raw TCP) or
// rfc2217://HOST:PORT (Telnet with the Com Port Control option, RFC 2217;
// network_address.h) is a serial line on a device server, reached over TCP
// (network_port.h, network_line.h). Chosen at each open by the
// device's name, it keeps every promise above, with these differences:
//   - OpenPort resolves and connects within a few seconds each and, over RFC
//     2217, sets the line at the server and checks its answers; raw TCP
//     carries no settings (the server's own apply). Whatever the server
//     sends before the open ends (a banner, the printer's old output) is
//     dropped; over RFC 2217 the open ends on the server's answer to the
//     purge of its buffers, so that what the printer sends after it is
//     kept. A stop request watched (watchStop) ends the open at once. Its
//     texts are a local device's: "Invalid port number" for a name that
//     does not resolve or nothing listening, "Can't open device" for a
//     server that closes the connection at once (it serves another client),
//     "Error setting parameters from DCB" for a setting the server does not
//     take.
//   - The connection closed or broken while open is a device lost.
//   - DiscardInput and DiscardOutput drop our own bytes, and over RFC 2217
//     ask the server to purge its buffers as well (PURGE-DATA).
//   - drain waits for the bytes the server has not yet acknowledged; what it
//     still holds for its device cannot be waited for (RFC 2217 has no
//     drain).
//   - handle() is the socket (Windows: the SOCKET). Over Telnet it also
//     becomes readable for commands that carry no data, which the next
//     ReceivedCount or ReadAvailable takes away. On Windows armInputSignal
//     hands out an event that the socket's input sets (WSAEventSelect).
//   - The transmit buffer holds the bytes as they go on the wire: over
//     Telnet a 0xFF counts twice in it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "port_operations.h"
#include "stop_request.h"
#include "port_resolver.h"

namespace comdireta {

class PortBackEnd;
class TransmitQueue;

class TAfComPort : public PortOperations {
public:
    static constexpr int kTransmitBufferSize = 2048;
    static constexpr const char* kName = "AfComPort1";

    // Port n is the device the port map names.
    TAfComPort();
    // Port n is the device `resolver` names.
    explicit TAfComPort(std::shared_ptr<const PortResolver> resolver);
    ~TAfComPort() override;  // ClosePort
    TAfComPort(const TAfComPort&) = delete;
    TAfComPort& operator=(const TAfComPort&) = delete;

    // 1 to 4; 2 until a port is chosen.
    int ComNumber() const { return comNumber_; }

    // The device that port n opens in every program: the port map's (see above).
    static std::string devicePath(int n);

    // Asks `resolver` from the next open on which device a number is.
    void setResolver(std::shared_ptr<const PortResolver> resolver) {
        resolver_ = std::move(resolver);
    }

    // The device the next open opens: the one given to useDevice, else the
    // one the resolver names for ComNumber() now.
    std::string device() const;

    // Opens `path` from now on instead of the device of the port's number,
    // and names the port by that path in every text ("Can't open device
    // /dev/ttyUSB0"); empty goes back to the number. Takes effect at the next
    // open. For programs that are given a device rather than a port number.
    // Windows: a bare name ("COM10") is opened as \\.\COM10.
    void useDevice(std::string path) { device_ = std::move(path); }

    // "COM<n>", or the device given to useDevice.
    std::string portName() const;

    // What an event loop can wait on for the open device.
    //   POSIX    its descriptor; readable while received bytes wait, so a
    //            socket notifier on it ticks exactly when there is input.
    //   Windows  its HANDLE, opened overlapped. It is not signalled by input:
    //            only an overlapped WaitCommEvent(EV_RXCHAR) on it is, and a
    //            handle takes one such wait at a time, which waitForInput
    //            uses; armInputSignal hands that wait's event out.
#ifdef _WIN32
    using NativeHandle = void*;
    static constexpr NativeHandle kNoHandle = nullptr;
#else
    using NativeHandle = int;
    static constexpr NativeHandle kNoHandle = -1;
#endif

    // Same number: nothing. Otherwise, an open port is closed, renumbered and
    // opened again (which can throw as OpenPort does); a closed one is only
    // renumbered.
    void SelectPort(int n);

    bool isOpen() const {
        return handle_ != kNoHandle;
    }

    // Opens port ComNumber() for exclusive use. Nothing when already open.
    //   POSIX    TIOCEXCL, and flock() as well, because root passes TIOCEXCL by.
    //   Windows  CreateFile with share mode 0; SetupComm(4096, 2048) sizes the
    //            driver's queues; read time-outs of MAXDWORD interval and no
    //            totals make every read return at once; no write time-out.
    // Throws, with the device closed again:
    //  "Invalid port number (COM<n>)"      no such device (ENOENT, ENODEV, ENXIO;
    //                                      EIO from a ttyS node with no UART;
    //                                      Win32: see win32_open_error.h)
    //  "Can't open device COM<n>"          it exists but cannot be had (EACCES,
    //                                      EPERM, EBUSY, locked by another program;
    //                                      Win32: access denied, sharing violation)
    //  "Error setting timeouts"            Windows: SetCommTimeouts failed
    //  "Error initializing buffers"        Windows: SetupComm failed
    //  " Error setting EventMask"          Windows: SetCommMask failed
    //  "Error setting parameters from DCB" the line settings were refused
    //  "Error creating threads"            the sender thread did not start
    // A network line's open, ended by a watched stop request, throws
    // "Can't open device COM<n>" of kind Stopped.
    // A device without modem lines (a pty answers ENOTTY; Wine's
    // EscapeCommFunction fails there) is not an error.
    void OpenPort() override;

    // Discards both queues, joins the sender thread, closes the device.
    // Nothing when closed. Never throws.
    void ClosePort();

    // Drops the bytes put back, then the driver's input (tcflush(TCIFLUSH);
    // PurgeComm(PURGE_RXCLEAR)). Nothing on a closed port.
    void DiscardInput() override;

    // Pauses the sender (waiting up to 2 s for it; without an answer nothing
    // is discarded), drops the transmit buffer and the driver's queue
    // (tcflush(TCOFLUSH); PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR)). Nothing
    // on a closed port, nor when nothing waits to leave (the transmit buffer
    // empty and the driver's queue, TIOCOUTQ or ClearCommError's cbOutQue,
    // 0): on a pty, whose queue always reads 0, a flush would drop bytes
    // already sent that the other end has not read yet.
    void DiscardOutput() override;

    // Queues all the bytes and returns at once, without waiting for them to
    // leave: when nothing is queued before them the driver takes what it can
    // at once, the rest goes to the 2048-byte transmit buffer, from which the
    // sender thread writes it out. Nothing for an empty string.
    // Throws "Write data error [requested: <n>, free: <m>] - AfComPort1 " when
    // they do not fit; a closed port has 0 free.
    void WriteText(const std::string& bytes) override;
    void WriteByte(char byte) override;

    // How many bytes WriteText takes now without throwing: the room left in
    // the transmit buffer; 0 on a closed port. For a program that passes a
    // stream on and must hold the rest back instead of failing.
    int transmitFree();

    // Sets the line's speed, in bits per second, for as long as the port
    // stays open (the next OpenPort sets 9600 again). Data bits, parity,
    // stop bits and flow control stay as OpenPort set them. For a program
    // that passes a line on whose other end changes its speed. Nothing on a
    // closed port.
    //   POSIX    cfsetispeed, cfsetospeed and tcsetattr, then read back: the
    //            rates termios has a name for, 50 to 230400 (more where the
    //            system defines them).
    //   Windows  the DCB's BaudRate through SetCommState: the driver says
    //            which rates it takes.
    //   rfc2217:// SET-BAUDRATE to the server, then its answer awaited for
    //            up to 3 s (bytes that come meanwhile are kept for reading);
    //            the server says which rates its device takes. socket://
    //            refuses every rate: a raw connection carries no settings.
    // A pseudo-terminal keeps the rate among its settings and passes bytes as
    // fast as before; so does Wine's port on one.
    // Throws "Error setting parameters from DCB" (with the system's reason;
    // kind Other) when the rate is refused: the line stays as it was and the
    // port open. Throws on device loss, as every call does.
    void setBaudRate(int baud);

    // Bytes put back (unread) and not yet taken, plus the driver's count
    // (FIONREAD; ClearCommError's cbInQue). 0 on a closed port. Throws on
    // device loss.
    int ReceivedCount() override;

    // Everything waiting now, bytes put back first, none of it blocking.
    // Empty on a closed port. Throws on device loss; bytes put back are lost
    // with the device.
    std::string ReadAvailable() override;

    // Waits (on a condition, never spinning) until the transmit buffer is
    // empty, then for the driver's queue (TIOCOUTQ or cbOutQue; 0 at once on
    // a pty) to empty, by the time its bytes take on the line at its speed
    // now (9600, or what setBaudRate set). True when all left in
    // time; true at once on a closed port. Throws on device loss.
    bool drain(std::chrono::milliseconds timeout) override;

    // True at once when bytes were put back, else waits on the device
    // (poll(POLLIN); an overlapped WaitCommEvent(EV_RXCHAR), or where the
    // driver's events do not wait, as Wine's on a pty, a one-byte overlapped
    // read whose byte is kept for the next read): true when bytes are
    // waiting; false when the timeout ended or the port is closed. Throws on
    // device loss. With a stop request watched (watchStop), a wait under way
    // when it is made ends at once, false unless bytes wait (see
    // stop_request.h; Windows looks at it every 50 ms), network lines too.
    bool waitForInput(std::chrono::milliseconds timeout) override;

    // The stop request whose making ends a wait for input; nullptr (the
    // default, the window's) for none. It must outlive the port's waits.
    void watchStop(StopRequest* stop) {
        stopRequest_ = stop;
    }

    // The open device (see NativeHandle), kNoHandle when closed; for an event
    // loop that wants to watch it. Never read or write it directly.
    NativeHandle handle() const {
        return handle_;
    }

#ifdef _WIN32
    // For a window, whose event loop cannot wait on the device itself (see
    // NativeHandle): arms the wait that waitForInput also uses and says what
    // to watch.
    //   Waiting  bytes wait now: read them.
    //   Armed    `event` (a manual-reset event) is set when bytes arrive, or
    //            the device goes; it may be set without bytes too. Arm again
    //            after each time the thread ran (a wait or a read may have
    //            taken it).
    //   None     the port is closed, or its driver has no wait that sleeps
    //            (Wine on a ttyS node with no UART ends both at once): look
    //            again later.
    // A network line's event is its socket's (see "Network lines").
    // A Wine pty's one-byte read, once armed, stays pending while the thread
    // is idle; every later call on the input takes its byte first.
    // Throws on device loss.
    enum class InputSignal { Waiting, Armed, None };
    InputSignal armInputSignal(NativeHandle& event);
#endif

    // Called on this thread whenever the port has opened or closed, for
    // whatever reason (a device lost included), before the call that did it
    // returns or throws. handle() tells which.
    void setOpenStateHook(std::function<void()> hook) {
        openStateHook_ = std::move(hook);
    }

    // Keeps the bytes, on this side of the driver, for the next read; then
    // calls the put-back hook. Nothing on a closed port.
    void unread(const std::string& bytes) override;

    // Called on this thread after unread has put bytes back: the device's
    // descriptor does not become readable for them, so whoever watches it
    // must be told.
    void setPutBackHook(std::function<void()> hook) {
        putBackHook_ = std::move(hook);
    }

    // Called with true when OpenPort starts its work and with false when it
    // ends, also on failure: opening a real device can take a moment.
    void setBusyHook(std::function<void(bool)> hook) {
        busyHook_ = std::move(hook);
    }

private:
    // A device lost, as the contract says it: once, closing the port.
    [[noreturn]] void deviceLost();
    void throwIfLost();
    // Runs `call` on the back end, turning its DeviceGone into deviceLost.
    template <typename Call>
    auto onDevice(Call&& call) -> decltype(call());

    std::function<void()> openStateHook_;
    std::function<void(bool)> busyHook_;
    std::function<void()> putBackHook_;
    std::string putBack_;  // read, then given back by the caller (caller's thread only)
    std::shared_ptr<const PortResolver> resolver_;
    int comNumber_ = 2;
    std::string device_;  // useDevice; empty: the device of comNumber_
    StopRequest* stopRequest_ = nullptr;
    NativeHandle handle_ = kNoHandle;
    int baud_ = 9600;  // the line's speed now
    std::unique_ptr<TransmitQueue> transmit_;
    std::unique_ptr<PortBackEnd> backEnd_;  // the open device; null when closed
};

}  // namespace comdireta
