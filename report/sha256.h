// SHA-256 of a text, as `sha256sum` prints it: the report names the script
// a run followed by it, so that a reader can tell which version it was.
#pragma once

#include <string>
#include <string_view>

namespace comdireta::report {

// 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace comdireta::report
