// The command line as UTF-8, which is what command texts are read as.
//
// A POSIX terminal hands its UTF-8 over as it is. Windows hands main() its
// arguments in the ANSI code page ("ç" as the single byte 0xE7 on a Western
// system, and characters outside that page lost): there they are taken from
// the wide command line instead.
#pragma once

#include <string>
#include <vector>

namespace comdireta::send {

class Utf8Arguments {
public:
    Utf8Arguments(int argc, char** argv);
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;  // into arguments_, ending with a null pointer
};

}  // namespace comdireta::send
