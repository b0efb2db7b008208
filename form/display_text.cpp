#include "display_text.h"

#include <cctype>

namespace comdireta::form {

namespace {

// 0x80 to 0x9F in the Western Windows code page, where printers' manuals and
// their technicians expect them; the five holes stay visible as U+FFFD.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

char32_t displayChar(unsigned char byte) {
    if (byte < 0x20) {
        return 0x2400 + byte;  // Control Pictures: ␀ to ␟
    }
    if (byte == 0x7F) {
        return 0x2421;
    }
    if (byte >= 0x80 && byte < 0xA0) {
        return kHighControls[byte - 0x80];
    }
    return byte;  // Latin-1
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code of the last character of UTF-8 text.
char32_t lastChar(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const auto lead = static_cast<unsigned char>(text[start]);
    if (lead < 0x80) {
        return lead;
    }
    // Any character of two bytes or more lies above ".".
    return 0x80;
}

}  // namespace

std::string displayText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        if (c == '\0') {
            break;
        }
        appendUtf8(text, displayChar(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string applicationTitle(std::string_view programPath) {
    const std::size_t slash = programPath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    // Without its extension: what follows the last dot, unless the name is
    // nothing but that.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    }
    return title;
}

std::string errorBoxText(std::string_view text) {
    std::string shown(text);
    if (!text.empty() && lastChar(text) > U'.') {
        shown += '.';
    }
    return shown;
}

}  // namespace comdireta::form
