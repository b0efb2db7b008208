// The signals that end the monitor and the sim, as a descriptor their event
// loops poll beside their devices: blocked for the whole process first, so
// that none is lost between two polls nor breaks a write half-way.
#pragma once

#include <initializer_list>
#include <optional>

namespace comdireta::pty {

// A signalfd that reads `signals` (SIGINT, SIGTERM, ...), or -1 with errno
// set.
int stopSignalDescriptor(std::initializer_list<int> signals);

// The signal read now from such a descriptor; nullopt when none could be
// read.
std::optional<int> takeStopSignal(int descriptor);

// Its name for a log line: "SIGINT", "SIGTERM", "SIGHUP", "SIGCONT", or "a
// signal" for any other.
const char* signalName(int number);

}  // namespace comdireta::pty
