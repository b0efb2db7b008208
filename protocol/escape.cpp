/*
 * Turns arbitrary bytes into printable text and reads such text back, in two notations: backslash
 * escapes and plain hex pairs. Both writers index one digit table, and both readers go through one
 * digit lookup, which also takes upper case although the writers give lower case. A reader returns
 * nullopt at the first fault, without the part read so far.
 */
#include "escape.h"

namespace comdireta {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Gives -1 for anything but a hex digit, so callers test the sign before they use the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string escapeBytes(std::string_view bytes, bool keepQuotes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be signed: 0xE9 would then be negative, and its shifted value would
        // index before the start of kDigits.
        const auto byte = static_cast<unsigned char>(c);
        if ((c == '"' || c == '\\') && !keepQuotes) {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> unescapeBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const char kind = text[++i];
        if (kind == '\\' || kind == '"') {
            // Here i stands on the 'x', so i + 2 must still be inside the text; that test comes
            // first and guards both reads.
            out += kind;
        } else if (kind == 'x' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // For \x1b this is 1 * 16 + 11 = 27. Adding 2 puts i on the second digit, and the
            // loop's own step moves past it.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> parseHexBytes(std::string_view text) {
    std::string out;
    // The first digit of a byte half read, or -1 between bytes. "024" ends with 4 still held here,
    // which is how an odd count is noticed.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0) {
                return std::nullopt;  // a byte split by a space
            }
            continue;
        }
        const int value = hexValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = value;
        } else {
            out += static_cast<char>(high * 16 + value);
            high = -1;
        }
    }
    if (high >= 0) {
        return std::nullopt;
    }
    return out;
}

std::string hexBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

}  // namespace comdireta
