#include "Console.h"
#include "ConsoleState.h"
#include "Cp1251.h"
#include "Unicode.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <io.h>

namespace {
using tarvik::text::Utf8ToWide;
using tarvik::text::WideToUtf8;
} // namespace

const char* const kDefaultPortWords = "COM1";
const char* const kStopBitsWords = "1, 1.5 or 2";

bool IsHelpWord(const std::string& argument) {
    return argument == "/?" || argument == "-?";
}

// The narrow argv is in the ANSI code page, where a Cyrillic letter on an English PC is already
// a "?": the system's own UTF-16 command line is read instead.
std::vector<std::string> CommandLine(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

namespace {
ConsoleCalls g_calls{GetConsoleCP,       GetConsoleOutputCP, SetConsoleCP,
                     SetConsoleOutputCP, GetConsoleMode,     SetConsoleMode};

// What the console was when the program started; put back once.
struct Found {
    UINT inputCodePage = 0, outputCodePage = 0;
    HANDLE input = nullptr;
    DWORD mode = 0;
    bool modeChanged = false;
};
Found g_found;
std::atomic<bool> g_restored{false};
std::atomic<bool> g_catching{false};
std::atomic<bool> g_interrupted{false};
} // namespace

ConsoleCalls& TheConsoleCalls() {
    return g_calls;
}

void PrepareStandardStreams() {
    g_found.inputCodePage = g_calls.getInputCodePage();
    g_found.outputCodePage = g_calls.getOutputCodePage();
    // The console's own events are heard from the start, so that every end puts it back.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    std::atexit(RestoreConsole);
    // The results are UTF-8, as on Linux, and so is what goes to a file or a pipe; a console
    // (0: none) shows them so until the program ends.
    if (g_found.outputCodePage != 0) g_calls.setOutputCodePage(CP_UTF8);
}

void StopConsoleSelection() {
    // QuickEdit: a click in the console starts a selection that holds every write to it until
    // Esc, and a station that prints a prompt would stop polling meanwhile.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !g_calls.getMode(input, &mode) ||
        !(mode & ENABLE_QUICK_EDIT_MODE))
        return;
    if (!g_calls.setMode(input, (mode & ~DWORD{ENABLE_QUICK_EDIT_MODE}) | ENABLE_EXTENDED_FLAGS))
        return;
    g_found.input = input;
    g_found.mode = mode;
    g_found.modeChanged = true;
}

void RestoreConsole() {
    if (g_restored.exchange(true)) return;
    if (g_found.outputCodePage != 0) {
        g_calls.setOutputCodePage(g_found.outputCodePage);
        g_calls.setInputCodePage(g_found.inputCodePage);
    }
    if (g_found.modeChanged) g_calls.setMode(g_found.input, g_found.mode);
}

std::string SystemText(int err) {
    if (err == kNotAFile) return "not a regular file";
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (n > 0 && text) {
        reason = WideToUtf8(std::wstring_view(text, n));
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                   reason.back() == ' ' || reason.back() == '.'))
            reason.pop_back();
    }
    LocalFree(text);
    if (reason.empty()) reason = "system error " + std::to_string(err);
    return reason;
}

std::string FileReason(int err) {
    std::string reason = SystemText(err);
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        reason += "; in use by another program or read-only";
    return reason;
}

std::string SystemReason(int err) {
    std::string reason = SystemText(err);
    if (err == ERROR_ACCESS_DENIED)
        reason += "; another program holds the port";
    else if (err == ERROR_FILE_NOT_FOUND)
        reason += "; no such port";
    return reason;
}

// Runs on a thread of its own: the main loop sees the flag within one poll.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    // The first Ctrl+C or Ctrl+Break while they are caught only asks the program to end; the
    // second, and the window closed, end it at once.
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && g_catching.load() &&
        !g_interrupted.exchange(true))
        return TRUE;
    RestoreConsole();
    return FALSE;
}

void CatchInterrupt() {
    g_catching = true;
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
} // namespace

SharedFile::~SharedFile() {
    Close();
}

void SharedFile::Close() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

int SharedFile::Open(const std::string& path, bool create) {
    Close();
    // Only appending rights: every write goes to the end, whatever another station added. The
    // others may read, write, rename and delete it meanwhile, as people do.
    const HANDLE h =
        CreateFileW(Utf8ToWide(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return kNotAFile;
    }
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(h));
    return 0;
}

// A byte-range lock cannot be waited for with a Ctrl+C in between on a handle that is not
// overlapped: it is tried every 50 ms instead, only while another station holds it.
int SharedFile::Lock(const std::function<void(long)>& slow) {
    const DWORD start = GetTickCount();
    bool told = false;
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(kLockByte);
        at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
        if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                       0, &at))
            return 0;
        const DWORD err = GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) return static_cast<int>(err);
        if (Interrupted()) return ERROR_OPERATION_ABORTED;
        if (!told && GetTickCount() - start >= 2000) {
            told = true;
            if (slow) slow(0);
        }
        Sleep(50);
    }
}

void SharedFile::Unlock() {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kLockByte);
    at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
    UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
}

int SharedFile::Size(unsigned long long& size) {
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(AsHandle(handle_), &n)) return static_cast<int>(GetLastError());
    size = static_cast<unsigned long long>(n.QuadPart);
    return 0;
}

int SharedFile::ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) {
    bytes.clear();
    bytes.resize(max);
    std::size_t got = 0;
    while (got < max) {
        OVERLAPPED at{};
        const unsigned long long from = offset + got;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(max - got, 1 << 20));
        if (!ReadFile(AsHandle(handle_), bytes.data() + got, want, &n, &at)) {
            const DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            bytes.clear();
            return static_cast<int>(err);
        }
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return 0;
}

int SharedFile::Append(const std::string& bytes, unsigned long long) {
    for (std::size_t done = 0; done < bytes.size();) {
        DWORD n = 0;
        if (!WriteFile(AsHandle(handle_), bytes.data() + done,
                       static_cast<DWORD>(bytes.size() - done), &n, nullptr))
            return static_cast<int>(GetLastError());
        done += n;
    }
    return FlushFileBuffers(AsHandle(handle_)) ? 0 : static_cast<int>(GetLastError());
}

int SharedFile::CheckPath(const std::string& path, PathNames& names) {
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    if (!GetFileInformationByHandle(AsHandle(handle_), &held))
        return static_cast<int>(GetLastError());
    FILE_STANDARD_INFO standard{};
    const bool deleting = GetFileInformationByHandleEx(AsHandle(handle_), FileStandardInfo,
                                                       &standard, sizeof standard) &&
                          standard.DeletePending;
    // No rights asked for: only what the file is.
    const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // (a file being deleted refuses every open until its last handle goes)
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND &&
            !(err == ERROR_ACCESS_DENIED && deleting))
            return static_cast<int>(err);
        names = PathNames::kNothing;
        return 0;
    }
    const bool got = GetFileInformationByHandle(h, &named);
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!got) return static_cast<int>(err);
    const bool same = named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                      named.nFileIndexHigh == held.nFileIndexHigh &&
                      named.nFileIndexLow == held.nFileIndexLow;
    names = !same || deleting || held.nNumberOfLinks == 0 ? PathNames::kAnotherFile
                                                          : PathNames::kThisFile;
    return 0;
}
