// Ctrl-C and SIGTERM as a request to stop, not an end: the first one makes
// the stop request that the port's waits and the exchange watch (the run
// then ends at once, or as soon as a reply already arriving is answered,
// and prints its summary). A second one ends the program there and then
// (status 130), with one line on standard error saying what it abandoned.
//
// std::signal only, so it builds for Windows as it is (where Ctrl-C is
// SIGINT and SIGTERM never comes).
#pragma once

#include "stop_request.h"

namespace comdireta::send {

// `stop` must live until the program ends.
void installStopHandlers(StopRequest& stop);

// Whether a reply is being read to its end after a stop: what a second
// signal abandons.
void setReplyUnderWay(bool underWay);

}  // namespace comdireta::send
