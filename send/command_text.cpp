/*
 * Turns a typed command into the bytes that go between STX and ETX, or into a message saying why
 * it is refused. The text is decoded from UTF-8 to Latin-1, then its escapes are resolved, and
 * then the result is checked. The checks come last because an escape can produce a byte that the
 * typed text did not contain.
 */
#include "command_text.h"

#include <cstdio>

#include "escape.h"
#include "frame.h"

namespace comdireta::send {

namespace {

CommandBytes refused(std::string text) {
    return {false, {}, std::move(text)};
}

// One code point per Latin-1 byte. Escapes are ASCII, so they pass through
// unchanged and are taken apart afterwards.
CommandBytes utf8ToLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        }
        // A length of 0 marks a byte that cannot start a character. The bounds test keeps the loop
        // below inside the text.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each following byte adds six bits: for C3 A7, 3 shifted by six is C0, and adding 27
            // gives E7.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are not UTF-8 either.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by length, which is 1 to 4 here. C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach, and is refused.
        if (valid &&
            (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            // Counted from 1, at the character's first byte.
            return refused("not valid UTF-8 (byte " + std::to_string(i + 1) + ")");
        }
        if (code > 0xFF) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            return refused("the character " + std::string(text.substr(i, length)) + " (" + name +
                           ") has no Latin-1 byte");
        }
        out += static_cast<char>(code);
        i += length;
    }
    return {true, std::move(out), {}};
}

}  // namespace

CommandBytes commandBytes(std::string_view utf8) {
    CommandBytes latin1 = utf8ToLatin1(utf8);
    if (!latin1.ok) {
        return latin1;
    }
    const auto bytes = trace::unescapeBytes(latin1.bytes);
    if (!bytes) {
        return refused(R"(bad escape: write \xHH (two hex digits), \\ or \")");
    }
    // The checksum stops at a zero byte: the printer would check a sum over
    // less than it was sent.
    if (bytes->find('\0') != std::string::npos) {
        return refused(R"(a zero byte (\x00) cannot be sent: the checksum stops at it)");
    }
    if (bytes->find(STX) != std::string::npos) {
        return refused(R"(STX (\x02) inside the text would start a new frame)");
    }
    if (bytes->find(ETX) != std::string::npos) {
        return refused(R"(ETX (\x03) inside the text would end the frame early)");
    }
    // Measured after unescaping, so \xE7 counts as one byte, not four. The 3 added is STX, ETX and
    // the checksum.
    if (bytes->size() > kMaxCommandBytes) {
        return refused("too long: its frame would be " + std::to_string(bytes->size() + 3) +
                       " bytes, and the checksum covers " + std::to_string(kChecksumSpan) +
                       " (a text of at most " + std::to_string(kMaxCommandBytes) + " bytes)");
    }
    return {true, *bytes, {}};
}

}  // namespace comdireta::send
