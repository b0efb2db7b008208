#include "command_text.h"

#include <cstdio>

#include "escape.h"
#include "frame.h"

namespace comdireta {

namespace {

CommandBytes refused(std::string text) {
    return {false, {}, std::move(text)};
}

// A Latin-1 letter typed as its base letter and a combining accent (as some
// keyboards and macOS file names write it): the pair and its one byte.
struct Composition {
    char base;
    char32_t mark;
    unsigned char latin1;
};
constexpr char32_t kGrave = 0x300, kAcute = 0x301, kCircumflex = 0x302, kTilde = 0x303,
                   kDiaeresis = 0x308, kRing = 0x30A, kCedilla = 0x327;
constexpr Composition kCompositions[] = {
    {'A', kGrave, 0xC0},      {'A', kAcute, 0xC1},      {'A', kCircumflex, 0xC2},
    {'A', kTilde, 0xC3},      {'A', kDiaeresis, 0xC4},  {'A', kRing, 0xC5},
    {'C', kCedilla, 0xC7},    {'E', kGrave, 0xC8},      {'E', kAcute, 0xC9},
    {'E', kCircumflex, 0xCA}, {'E', kDiaeresis, 0xCB},  {'I', kGrave, 0xCC},
    {'I', kAcute, 0xCD},      {'I', kCircumflex, 0xCE}, {'I', kDiaeresis, 0xCF},
    {'N', kTilde, 0xD1},      {'O', kGrave, 0xD2},      {'O', kAcute, 0xD3},
    {'O', kCircumflex, 0xD4}, {'O', kTilde, 0xD5},      {'O', kDiaeresis, 0xD6},
    {'U', kGrave, 0xD9},      {'U', kAcute, 0xDA},      {'U', kCircumflex, 0xDB},
    {'U', kDiaeresis, 0xDC},  {'Y', kAcute, 0xDD},      {'a', kGrave, 0xE0},
    {'a', kAcute, 0xE1},      {'a', kCircumflex, 0xE2}, {'a', kTilde, 0xE3},
    {'a', kDiaeresis, 0xE4},  {'a', kRing, 0xE5},       {'c', kCedilla, 0xE7},
    {'e', kGrave, 0xE8},      {'e', kAcute, 0xE9},      {'e', kCircumflex, 0xEA},
    {'e', kDiaeresis, 0xEB},  {'i', kGrave, 0xEC},      {'i', kAcute, 0xED},
    {'i', kCircumflex, 0xEE}, {'i', kDiaeresis, 0xEF},  {'n', kTilde, 0xF1},
    {'o', kGrave, 0xF2},      {'o', kAcute, 0xF3},      {'o', kCircumflex, 0xF4},
    {'o', kTilde, 0xF5},      {'o', kDiaeresis, 0xF6},  {'u', kGrave, 0xF9},
    {'u', kAcute, 0xFA},      {'u', kCircumflex, 0xFB}, {'u', kDiaeresis, 0xFC},
    {'y', kAcute, 0xFD},      {'y', kDiaeresis, 0xFF},
};

// The Latin-1 letter that `base` and `mark` make together, or 0.
unsigned char composed(char base, char32_t mark) {
    for (const Composition& c : kCompositions) {
        if (c.base == base && c.mark == mark) {
            return c.latin1;
        }
    }
    return 0;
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
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms and surrogates are not UTF-8 either.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid &&
            (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            CommandBytes notUtf8 = refused("not valid UTF-8 (byte " + std::to_string(i + 1) + ")");
            notUtf8.notUtf8 = true;
            return notUtf8;
        }
        // Composed with the letter before it, when Latin-1 has the pair as
        // one letter. (An accent after an escape's hex letter, "\x0a" U+0301,
        // spoils the escape, which is then refused as bad.)
        if (const unsigned char letter = out.empty() ? 0 : composed(out.back(), code)) {
            out.back() = static_cast<char>(letter);
            i += length;
            continue;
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
    if (utf8.empty()) {
        return refused("an empty text: give the command, e.g. *15");
    }
    CommandBytes latin1 = utf8ToLatin1(utf8);
    if (!latin1.ok) {
        return latin1;
    }
    const auto bytes = unescapeBytes(latin1.bytes);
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
    if (bytes->size() > kMaxCommandBytes) {
        return refused("too long: its frame would be " + std::to_string(bytes->size() + 3) +
                       " bytes, and the checksum covers " + std::to_string(kChecksumSpan) +
                       " (a text of at most " + std::to_string(kMaxCommandBytes) + " bytes)");
    }
    return {true, *bytes, {}};
}

std::string shortened(std::string_view utf8, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        // A character starts at every byte but a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80 && seen++ == characters) {
            return std::string(utf8.substr(0, at)) + "\u2026 (" + std::to_string(utf8.size()) +
                   " bytes)";
        }
    }
    return std::string(utf8);
}

}  // namespace comdireta
