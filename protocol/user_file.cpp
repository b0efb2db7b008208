#include "user_file.h"

namespace comdireta {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool utf16(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        return true;
    }
    // Without a mark: the first character, ASCII, with its zero byte beside it.
    return bytes.size() >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0');
}

}  // namespace

TextEncoding startOfText(std::string_view& bytes) {
    if (bytes.starts_with(kUtf8Mark)) {
        bytes.remove_prefix(kUtf8Mark.size());
        return TextEncoding::Utf8;
    }
    return utf16(bytes) ? TextEncoding::Utf16 : TextEncoding::Utf8;
}

}  // namespace comdireta
