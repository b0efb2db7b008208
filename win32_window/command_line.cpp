/*
 * Decides from the first argument whether the program ends at once, and delivers the text that
 * goes with that. handleCommandLine compares the arguments as UTF-16 and passes its text to
 * answer, which tries the standard handle, then the parent's console, then a message box, and
 * returns at the first that works. With no arguments nothing is written and the caller gets no
 * exit status.
 */
#include "command_line.h"

#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "message_boxes.h"
#include "win32_text.h"

namespace comdireta::win32 {

namespace {

constexpr const char* kHelp =
    "Usage: comdireta.exe [--help] [--version]\n"
    "\n"
    "A desktop tool that talks directly to a fiscal (receipt) printer over a\n"
    "serial line. In its one window (texts in Portuguese) choose the port, Com1\n"
    "to Com4, under \"Abrir Porta\", then press \"Leitura X\", \"Cupom Fiscal\" or\n"
    "\"Status\". Each command is framed with STX, ETX and a checksum; the frame\n"
    "the printer accepted appears under \"COMANDO STX:\", its reply under\n"
    "\"RETORNO:\".\n"
    "\n"
    "Port n opens the device named by COMDIRETA_COM<n> when that is set and not\n"
    "empty, else the one the ports file gives it, else COM<n> itself. Each port\n"
    "button's tooltip names its device and where that came from. The line is\n"
    "9600 baud, 8 data bits, no parity, 2 stop bits.\n"
    "\n"
    "Files:\n"
    "  %APPDATA%\\comdireta\\ports.conf\n"
    "      the ports file: one port a line, such as COM1=COM7 (a USB adapter's\n"
    "      number, as the Device Manager shows it) or COM1=\\\\.\\COM7. Blank\n"
    "      lines and lines starting with # are skipped. A line that cannot be\n"
    "      used is shown in a box after the start-up notice and left out; the\n"
    "      other lines still count. comdireta-send --list-ports shows the ports.\n"
    "\n"
    "Environment:\n"
    "  COMDIRETA_COM1 to COMDIRETA_COM4\n"
    "      the device of that port, over the ports file.\n";

const std::string kVersion = std::string("comdireta ") + COMDIRETA_VERSION + "\n";

// Reads the process's own command line, without the program's name. When it cannot be split the
// list is empty, which handleCommandLine treats like a start without arguments.
std::vector<std::wstring> arguments() {
    std::vector<std::wstring> all;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        all.assign(wide + (count > 0 ? 1 : 0), wide + count);
        // The pointers and their strings are one block, so a single LocalFree releases them; the
        // vector has its own copies by then.
        LocalFree(wide);
    }
    return all;
}

// A short write counts as a failure, so that answer goes on to its next place.
bool writeAll(HANDLE out, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Standard output when it leads somewhere, else standard error's place.
void answer(const std::string& text, bool error) {
    HANDLE given = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // A windowed program may have been started with no standard handles, or with ones that lead
    // nowhere; both cases go on to the console below.
    if (given != nullptr && given != INVALID_HANDLE_VALUE &&
        GetFileType(given) != FILE_TYPE_UNKNOWN) {
        DWORD mode = 0;
        // This call succeeds only for a console, which tells it from a pipe or a file. A console
        // gets UTF-16, so the text does not depend on its code page; a pipe or file gets the bytes
        // unchanged.
        if (GetConsoleMode(given, &mode)) {
            const std::wstring wide = wideText(text);
            DWORD written = 0;
            WriteConsoleW(given, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            return;
        }
        if (writeAll(given, text)) {
            return;
        }
    }
    // Fails when the parent has no console, as when the program is started from the desktop; the
    // box is then what remains.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // CONOUT$ names the attached console's screen even though the standard handles do not
        // point there.
        HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The prompt came back when the program started: begin on a line
            // of its own.
            const std::wstring wide = L"\r\n" + wideText(text);
            DWORD written = 0;
            WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            return;
        }
        FreeConsole();
    }
    showBox(nullptr, text, error ? BoxIcon::Stop : BoxIcon::None);
}

}  // namespace

std::optional<int> handleCommandLine() {
    // Each path through the body returns, so the first argument alone decides: "--version --help"
    // prints the version.
    for (const std::wstring& argument : arguments()) {
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            answer(kHelp, false);
            return kOk;
        }
        if (argument == L"--version") {
            answer(kVersion, false);
            return kOk;
        }
        answer("comdireta: unknown argument: " + utf8Text(argument) +
                   "\nRun with --help for more information.\n",
               true);
        return kUsage;
    }
    return std::nullopt;
}

}  // namespace comdireta::win32
