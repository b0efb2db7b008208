// The exit statuses of every program of the house, from sysexits.h where it
// has one, so that a script reads them alike whichever program it ran. Each
// program's --help and manual page say what each means for that program;
// tests/manual_pages_test.cpp holds the pages to the programs.
#pragma once

namespace comdireta {

enum ExitStatus : int {
    kOk = 0,             // the usual end (the monitor's and the sim's: a signal or quit)
    kFailed = 1,         // the program's work failed (the sender: a command's expectation unmet)
    kDeviceFailed = 2,   // a device cannot be opened or made, or was lost
    kUsage = 64,         // EX_USAGE: a bad command line (or a bad script line)
    kNoInput = 66,       // EX_NOINPUT: a file to read cannot be read, or holds nothing usable
    kCannotCreate = 73,  // EX_CANTCREAT: a log or a link cannot be made or written
    kStopped = 130,      // 128 + SIGINT: stopped by a signal before the work was done
};

}  // namespace comdireta
