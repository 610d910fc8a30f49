#include "Console.h"

#include <windows.h>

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
