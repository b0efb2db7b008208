// Ctrl-C and SIGTERM as a request to stop, not an end: the run finishes the
// command on the line (its reply answered), closes the port and prints its
// summary. A second signal ends the program at once (status 130).
//
// std::signal only, so it builds for Windows as it is (where Ctrl-C is
// SIGINT and SIGTERM never comes).
#pragma once

namespace comdireta::send {

void installStopHandlers();
bool stopRequested();

}  // namespace comdireta::send
