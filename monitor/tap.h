// --tap: two receive lines of a Y cable, one hearing the program, the other
// the printer. Nothing is ever written to either device.
//
// The two lines are two devices, each with its own latency (a USB adapter
// holds bytes up to its latency timer): what the two say in one wake is read
// together and put in order by the tracker (feedBoth), never line by line.
//
// It runs in the monitor's event loop (event_loop.h). A line lost is traced
// with the direction it carries; without --reconnect the monitor ends (2),
// with it the other line is read on while the lost one is tried again.
#pragma once

#include "event_loop.h"
#include "monitor_options.h"
#include "monitor_output.h"

namespace comdireta::monitor {

// Returns as runRelay (relay.h) does; nothing to make but the output.
int runTap(const MonitorOptions& options, MonitorOutput& output, StopSource stop);

}  // namespace comdireta::monitor
