// The relay: the printer's device on one side, a pseudo-terminal for the
// point-of-sale program on the other, and every byte passed across the moment
// it is read, both ways, unchanged and in order.
//
// It runs in the monitor's event loop (event_loop.h), which wakes it for
// bytes, for the program opening, closing or re-setting its side, and while
// bytes for the printer wait for room.
//
// The program's side (pty/pty_device.h), with measured behaviour of Linux ptys:
//  - packet mode on the master and EXTPROC on the slave make a tcsetattr of
//    the program wake the master; the new baud rate is read from the slave;
//  - the relay's own slave descriptor hides the program's opens and closes
//    from the master: inotify on the slave's path reports them;
//  - on close, TIOCNXCL clears an exclusive mode the program left, which
//    would otherwise lock it out of its next open;
//  - bytes the printer sends while no program has the side open are dropped,
//    as a closed port drops them, and traced;
//  - order: what the program wrote before it closed is traced before its
//    close, and a settings change before what is read after it
//    (Relay::readFromApp says what a pty cannot tell);
//  - back-pressure: the printer is not read while bytes for the program wait
//    (the master takes about 20 KiB while the program does not read), and the
//    program is not read while bytes for the printer wait for room in the
//    port's 2048-byte transmit buffer. Memory stays bounded; nothing is dropped.
//  - with --follow-settings a baud rate the program sets is set on the
//    printer's device too, through its port (TAfComPort::setBaudRate).
//
// The program's side given as a device (--app-device): a port as the
// printer's is, through the same port layer, opened after the printer's.
// Bytes go both ways as above, each device written through the room in its
// transmit buffer and read only when nothing of its waits for room on the
// other side. A device does not say when the program opens or closes it, nor
// the speed it sets: a note at the start says so, and none of the pty's open,
// close or settings records come. Its loss is the printer's mirror: a hangup
// record (app>printer), then the end (2), or with --reconnect the printer's
// side kept, the printer's bytes dropped (traced) and the device tried every
// 500 ms.
//
// On Windows there are no pseudo-terminals: the program's side is always a
// device given (the command line refuses a relay without one).
//
// Device loss: a trace line; then the program's side is hung up (the master
// and the kept slave closed, so the program sees the loss as on a real line)
// and runRelay returns 2; with --reconnect the program's side stays, bytes from
// the program are dropped (traced) and the device is tried every 500 ms.
#pragma once

#include "event_loop.h"
#include "monitor_options.h"
#include "monitor_output.h"

namespace comdireta::monitor {

// Runs until `stop` says so (SIGINT or SIGTERM on the signalfd; on Windows
// Ctrl-C, Ctrl-Break or the console closed): returns
// kOk, having written the exit summary. Returns kDeviceFailed when the
// printer's device cannot be opened (the port's text and the system's reason
// on standard error, nothing else opened) or is lost without --reconnect;
// kCannotCreate when --log or --link cannot be made, kFailed when the
// pseudo-terminal cannot.
int runRelay(const MonitorOptions& options, MonitorOutput& output, StopSource stop);

}  // namespace comdireta::monitor
