// The text of comdireta-send --help, laid out by hand: an option column with
// each description beside it, wrapped at 80 columns, then the command text,
// the script, the output, the exit statuses and examples. help2man makes
// the manual page from it ("Exit status:" and "Examples:" become sections).
#pragma once

#include <string>
#include <vector>

#include "exchange.h"

namespace comdireta::send {

// The defaults named are those of `defaults`.
std::string helpText(const ExchangeBounds& defaults);

struct OptionHelp {
    std::string option;  // "--port N"
    std::string description;
};

// "  OPTION" padded to a column, the description beside it, wrapped at word
// boundaries to `width`; an option too wide for the column has its
// description start on the next line.
std::string optionTable(const std::vector<OptionHelp>& options, std::size_t column = 25,
                        std::size_t width = 80);

}  // namespace comdireta::send
