/*
 * Builds reply texts from the command's text alone; nothing is remembered between calls.
 * answerText cuts the command to a three-character prefix, looks it up in two lists and checks the
 * form of what follows. Refusals go through errorText, which works the prefix out again from the
 * whole command.
 */
#include "printer_answers.h"

#include <array>

#include "frame.h"

namespace comdireta::sim {

namespace {

constexpr std::array<std::string_view, 3> kWithoutFields = {"*15", "*01", "*34"};
constexpr std::array<std::string_view, 3> kWithFields = {"*02", "*06", "*07"};

bool isOneOf(std::string_view prefix, const std::array<std::string_view, 3>& list) {
    for (const std::string_view known : list) {
        if (prefix == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string replyPrefix(std::string_view command) {
    std::string prefix(command.substr(0, 3));
    prefix.resize(3, '?');
    return prefix;
}

std::string answerText(std::string_view command) {
    const std::string prefix = replyPrefix(command);
    const std::string_view rest = command.size() > 3 ? command.substr(3) : std::string_view{};
    if (isOneOf(prefix, kWithoutFields) && command.size() == 3) {
        std::string text = prefix + '+' + std::string(kSuccess);
        if (prefix == "*34") {
            text += '|';
            text += kStatusField;
        }
        return text;
    }
    if (isOneOf(prefix, kWithFields) && rest.starts_with('|')) {
        return prefix + '+' + std::string(kSuccess);
    }
    // A known prefix in the wrong form ends here: "*15|" gives "*15-0002", and a bare "*02" gives
    // "*02-0002".
    if (isOneOf(prefix, kWithoutFields) || isOneOf(prefix, kWithFields)) {
        return errorText(command, kBadFieldsCode);
    }
    return errorText(command, kUnknownCommandCode);
}

std::string errorText(std::string_view command, std::string_view code) {
    return replyPrefix(command) + '-' + std::string(code);
}

std::string statusText(std::string_view prefix, std::string_view code) {
    return std::string(prefix) + '!' + std::string(code) + '|' + std::string(kStatusField);
}

}  // namespace comdireta::sim
