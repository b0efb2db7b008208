/*
 * Reads the driver's serial settings, adds one flag and writes the whole structure back; outside
 * Linux there is nothing to ask.
 */
#include "low_latency.h"

#if defined(__linux__)
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#endif

namespace comdireta {

LowLatency requestLowLatency([[maybe_unused]] int fd) {
#if defined(__linux__)
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        return errno == EINVAL || errno == ENOTTY ? LowLatency::Unsupported : LowLatency::Failed;
    }
    if (serial.flags & ASYNC_LOW_LATENCY) {
        return LowLatency::Set;
    }
    // The other fields go back just as the driver gave them, so no other setting changes.
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0) {
        return errno == EINVAL || errno == ENOTTY ? LowLatency::Unsupported : LowLatency::Failed;
    }
    return LowLatency::Set;
#else
    return LowLatency::Unsupported;
#endif
}

}  // namespace comdireta
