#include "Console.h"

#include <windows.h>

#include <atomic>
#include <io.h>

void PrepareStandardStreams() {
    // The results are UTF-8, as on Linux; a console shows them so.
    SetConsoleOutputCP(CP_UTF8);
}

std::string SystemReason(int err) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (n > 0 && text) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
        reason.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, int(n), reason.data(), size, nullptr, nullptr);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                   reason.back() == ' ' || reason.back() == '.'))
            reason.pop_back();
    }
    LocalFree(text);
    if (reason.empty()) reason = "system error " + std::to_string(err);
    if (err == ERROR_ACCESS_DENIED)
        reason += "; another program holds the port";
    else if (err == ERROR_FILE_NOT_FOUND)
        reason += "; no such port";
    return reason;
}

namespace {
std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own: the main loop sees the flag within one poll.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupted.exchange(true)) return FALSE; // the second one ends the program
    return TRUE;
}
} // namespace

void CatchInterrupt() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
    return g_interrupted.load();
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool SyncToDisk(std::FILE* file) {
    return _commit(_fileno(file)) == 0;
}
