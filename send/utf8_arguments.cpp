/*
 * Builds an argc and argv pair backed by strings the object owns, falling back on main()'s own
 * arguments if the wide command line yields none.
 */
#include "utf8_arguments.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>
#endif

namespace comdireta::send {

namespace {

#ifdef _WIN32
std::string toUtf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminating null: "é" gives 3 for a string of 2 bytes.
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    }
    return text;
}
#endif

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            arguments_.push_back(toUtf8(wide[i]));
        }
        LocalFree(wide);
    }
#endif
    if (arguments_.empty()) {
        arguments_.assign(argv, argv + argc);
    }
    // Pointers are taken only once the vector is full, as its growth could move the strings.
    for (std::string& argument : arguments_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

}  // namespace comdireta::send
