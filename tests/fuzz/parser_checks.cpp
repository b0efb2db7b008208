#include "parser_checks.h"

#include "escape.h"

namespace comdireta::fuzz {

std::string printable(std::string_view input) {
    return trace::escapeBytes(input);
}

}  // namespace comdireta::fuzz
