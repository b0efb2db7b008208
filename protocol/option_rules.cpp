/*
 * Checks option values for being missing, empty, doubled or mistaken for another option, and words
 * the complaint. optionValuesProblem walks the arguments once, left to right, and returns at the
 * first fault; it hands back no values. looksLikeOption tells it when a value was probably
 * forgotten, and usageErrorLine puts a complaint into its final form.
 */
#include "option_rules.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace comdireta {

std::string usageErrorLine(std::string_view program, std::string_view what) {
    return std::string(program) + ": " + std::string(what) + " (see --help)";
}

bool looksLikeOption(std::string_view argument) {
    // "-5" and "-.5" are values, "-x" and "--json" are options. The cast is needed because isdigit
    // is undefined for a negative char.
    return argument.size() > 1 && argument[0] == '-' &&
           !(std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
}

std::optional<std::string> optionValuesProblem(std::span<const std::string_view> args,
                                               std::span<const ValueOption> options) {
    auto find = [&](std::string_view name) -> const ValueOption* {
        const auto it = std::find_if(options.begin(), options.end(),
                                     [&](const ValueOption& o) { return o.name == name; });
        return it == options.end() ? nullptr : &*it;
    };
    // Keyed by the name in the options table, so "--log=a" and "--log b" count as the same option.
    std::map<std::string_view, int> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            break;
        }
        // Only a "--" argument is split at '='. Otherwise equals is npos and substr yields the
        // whole argument, so "-l=a" is looked up as it stands.
        const auto equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const ValueOption* option = find(arg.substr(0, equals));
        if (option == nullptr) {
            continue;
        }
        const std::string name(option->name);
        if (++given[option->name] == 2 && !option->repeatable) {
            return name + " given twice";
        }
        if (equals != std::string_view::npos) {
            if (arg.size() == equals + 1) {
                return name + ": the value is empty";
            }
            continue;
        }
        for (int k = 1; k <= option->values; ++k) {
            if (i + k >= args.size()) {
                return name + (option->values == 1
                                   ? std::string(" needs a value")
                                   : " needs " + std::to_string(option->values) + " values");
            }
            const std::string_view value = args[i + k];
            if (value.empty()) {
                return name + ": the value is empty";
            }
            if (looksLikeOption(value)) {
                const std::string v(value);
                return name + " needs a value, not the option \"" + v + "\" (" + name + '=' + v +
                       " takes it as the value)";
            }
        }
        // Steps over the values just checked: an option at 3 with two values leaves i at 5, and
        // the loop goes on at 6.
        i += static_cast<std::size_t>(option->values);
    }
    return std::nullopt;
}

}  // namespace comdireta
