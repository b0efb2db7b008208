// Asks a serial driver to hand over received bytes at once.
//
// USB adapters hold what they receive until their latency timer runs out
// (16 ms by default on FTDI chips), so every read of a reply could come up to
// 16 ms late. With ASYNC_LOW_LATENCY the FTDI driver sets the timer to 1 ms.
#pragma once

namespace comdireta {

enum class LowLatency {
    Set,          // the driver took it
    Unsupported,  // the driver has no such setting (a pty, most built-in UARTs' kin): fine
    Failed,       // it refused for another reason; the port works as before
};

// TIOCGSERIAL, ASYNC_LOW_LATENCY in flags, TIOCSSERIAL on an open serial
// device. Never throws; on systems without the call, Unsupported.
LowLatency requestLowLatency(int fd);

}  // namespace comdireta
