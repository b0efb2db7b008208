/*
 * Turns text and raw line bytes into valid UTF-8 for the page. There are two routes: text that
 * should already be UTF-8 goes straight through appendEscaped, while bytes of the line first
 * become one character each in pictures and are escaped after that. Both build non-ASCII
 * characters with appendCodePoint, and the functions share no state.
 */
#include "html_text.h"

#include <cstdio>

#include "escape.h"

namespace comdireta::report {

namespace {

// Writes one to three bytes, which covers the callers' highest value, 0xFFFD; there is no
// four-byte form. 0x2402 becomes E2 90 82.
void appendCodePoint(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendAscii(std::string& out, char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
    }
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    unsigned cp = 0;
    // 0xC0 and 0xC1 could only start overlong pairs, so leaving them out here means the check
    // below needs no two-byte case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (at + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) {
            return 0;
        }
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Continuation bytes alone do not prove validity: E0 80 80 decodes to 0, ED A0 80 to the
    // surrogate 0xD800 and F4 90 80 80 to 0x110000.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF) {
        return 0;
    }
    return n;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
                appendCodePoint(out, c == 0x7F ? 0x2421 : 0x2400 + c);
            } else {
                appendAscii(out, static_cast<char>(c));
            }
            ++i;
            continue;
        }
        if (const std::size_t n = sequenceLength(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Only one byte is skipped, so valid text right after a broken one survives; a cut-off
            // E2 82 gives two U+FFFD.
            appendCodePoint(out, 0xFFFD);
            ++i;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

std::string pictures(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab and newline become pictures too, unlike in appendEscaped.
        if (c < 0x20) {
            appendCodePoint(out, 0x2400 + c);
        } else if (c == 0x7F) {
            appendCodePoint(out, 0x2421);
        } else if (c < 0x80) {
            out += ch;
        } else if (c < 0xA0) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, c);
        }
    }
    return out;
}

std::string picturesHtml(std::string_view bytes) {
    // Pictures come first: escaping raw bytes would turn a lone E9 into U+FFFD instead of é.
    return escaped(pictures(bytes));
}

std::string hexText(std::string_view bytes) {
    return hexBytes(bytes);
}

std::string formatMs(double ms) {
    char text[32];
    // The limits are tested before rounding, so 9.9996 shows as "10.000".
    if (ms < 10) {
        std::snprintf(text, sizeof text, "%.3f", ms);
    } else if (ms < 1000) {
        std::snprintf(text, sizeof text, "%.1f", ms);
    } else {
        std::snprintf(text, sizeof text, "%.0f", ms);
    }
    return text;
}

}  // namespace comdireta::report
