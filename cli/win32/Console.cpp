#include "Console.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <io.h>

namespace {
std::string Utf8(const wchar_t* text, int length = -1) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back(); // the terminating zero
    return out;
}
std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), size);
    return out;
}
} // namespace

const char* const kDefaultPortWords = "COM1";
const char* const kStopBitsWords = "1, 1.5 or 2";

// The narrow argv is in the ANSI code page, where a Cyrillic letter on an English PC is already
// a "?": the system's own UTF-16 command line is read instead.
std::vector<std::string> CommandLine(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return args;
}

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
        reason = Utf8(text, int(n));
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

namespace {
HANDLE AsHandle(long long h) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h));
}
// The lock is taken on a byte far past any end of the file: Windows' byte-range locks are
// mandatory, and one on the text itself would keep a spreadsheet or a viewer from reading it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
} // namespace

SharedFile::~SharedFile() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

int SharedFile::Open(const std::string& path) {
    // Only appending rights: every write goes to the end, whatever another station added.
    const HANDLE h =
        CreateFileW(Wide(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(h));
    return 0;
}

int SharedFile::Lock() {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
        return static_cast<int>(GetLastError());
    return 0;
}

void SharedFile::Unlock() {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
}

int SharedFile::ReadFrom(unsigned long long offset, std::string& bytes) {
    char buf[65536];
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!ReadFile(AsHandle(handle_), buf, sizeof buf, &n, &at)) {
            const DWORD err = GetLastError();
            return err == ERROR_HANDLE_EOF ? 0 : static_cast<int>(err);
        }
        if (n == 0) return 0;
        bytes.append(buf, n);
        offset += n;
    }
}

int SharedFile::Append(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD n = 0;
        if (!WriteFile(AsHandle(handle_), bytes.data() + done,
                       static_cast<DWORD>(bytes.size() - done), &n, nullptr))
            return static_cast<int>(GetLastError());
        done += n;
    }
    return FlushFileBuffers(AsHandle(handle_)) ? 0 : static_cast<int>(GetLastError());
}
