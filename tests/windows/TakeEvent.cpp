// What a line's own program gets from tarvik-cli --on-verified: writes each of its arguments as
// the system parsed them, a line each, then its standard input, into the file its first
// argument names (UTF-8). Exits with 0.
//
// Usage: take_event FILE [WORD ...]
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {
std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}
} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 64;
    std::string text;
    for (int i = 2; i < argc; ++i)
        text += Utf8(argv[i]) + "\n";
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    const HANDLE out = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
    return 0;
}
