#include "Console.h"
#include "ConsoleState.h"
#include "Unicode.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace tarvik::cli {

namespace {
using text::WideToUtf8;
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

int OpenToWrite(const std::string& path, std::FILE*& out) {
    const HANDLE h = CreateFileW(text::Utf8ToWide(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return ERROR_INVALID_HANDLE;
    }
    out = _fdopen(fd, "wb");
    if (out) return 0;
    _close(fd);
    return ERROR_INVALID_HANDLE;
}

namespace {
// A name the system takes for a device wherever it stands (CON, NUL, COM1 ... LPT9, with any
// extension), or a path in the device namespace (\\.\COM12, \\.\pipe\...).
bool NamesADevice(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
    std::string base = path.substr(
        path.find_last_of("\\/:") == std::string::npos ? 0 : path.find_last_of("\\/:") + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

PathKind KindOfHandle(HANDLE h) {
    PathKind kind;
    kind.what = PathKind::kOther;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return kind;
    kind.what =
        info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::kFolder : PathKind::kFile;
    kind.id = std::to_string(info.dwVolumeSerialNumber) + ":" +
              std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow);
    return kind;
}
} // namespace

PathKind KindOfPath(const std::string& path) {
    if (NamesADevice(path)) return {PathKind::kOther, {}};
    const std::wstring wide = text::Utf8ToWide(path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    // (no access asked: only what the file is; a folder needs the backup flag to be opened)
    const HANDLE h =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    const PathKind kind = KindOfHandle(h);
    CloseHandle(h);
    return kind;
}

PathKind KindOfStream(std::FILE* stream) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (h == INVALID_HANDLE_VALUE || !h) return {};
    return KindOfHandle(h);
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(text::Utf8ToWide(path).c_str()) != 0;
}

std::string FileReason(int err) {
    std::string reason = SystemText(err);
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        reason += "; in use by another program or read-only";
    return reason;
}

std::string PortHolders(const std::string&) {
    return {}; // (Windows names no process holding a COM port)
}

std::string PortTrouble(const std::string&) {
    return {}; // (only an open would tell, and an open may reset what the port drives)
}

std::string ModemManagerProbing(const std::string&) {
    return {};
}

std::string SystemReason(int err, const std::string&) {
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

bool WriteToConsole(std::FILE* stream, std::string_view utf8) {
    const HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if ((stream != stdout && stream != stderr) || h == INVALID_HANDLE_VALUE || !h ||
        !GetConsoleMode(h, &mode))
        return false;
    const std::wstring wide = text::Utf8ToWide(utf8);
    for (std::size_t done = 0; done < wide.size();) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(h, wide.data() + done, want, &n, nullptr) || n == 0) return done > 0;
        done += n;
    }
    return true;
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

Input ReadInputLine(std::string& line, std::size_t max) {
    static bool afterCr = false;
    line.clear();
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || !in) return Input::kEnd;
    if (GetConsoleMode(in, &mode)) {
        // A console's characters, whatever its code page (a Cyrillic serial number typed in a
        // console set to 866 or 1251 stays itself).
        std::wstring wide;
        for (;;) {
            if (Interrupted()) return Input::kInterrupted;
            wchar_t c = 0;
            DWORD n = 0;
            if (!ReadConsoleW(in, &c, 1, &n, nullptr)) {
                // Ctrl+C ends the read before its handler has run on its own thread.
                if (GetLastError() == ERROR_OPERATION_ABORTED) {
                    Sleep(100);
                    continue;
                }
                return Input::kFailed;
            }
            if (n == 0) {
                Sleep(100);
                if (Interrupted()) return Input::kInterrupted;
                continue;
            }
            const LineEnd end = EndsLine(c, afterCr);
            if (end == LineEnd::kYes) break;
            if (end == LineEnd::kSkip) continue;
            if (c == 0x1A && wide.empty()) return Input::kEnd; // Ctrl+Z, Enter
            if (wide.size() < max) wide += c;
        }
        line = text::WideToUtf8(wide);
        if (line.size() > max) line.resize(max);
        return Input::kLine;
    }
    return LineOfBytes(line, max, afterCr, [in](char& c) {
        DWORD n = 0;
        if (!ReadFile(in, &c, 1, &n, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? Got::kEnd : Got::kFailed;
        return n == 0 ? Got::kEnd : Got::kByte;
    });
}

bool InputWaiting() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == INVALID_HANDLE_VALUE || !in) return false;
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
        // (a scanner's keys: the line is whole once its Enter or Tab is among them)
        INPUT_RECORD records[64];
        DWORD n = 0;
        if (!PeekConsoleInputW(in, records, 64, &n)) return false;
        for (DWORD i = 0; i < n; ++i)
            if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown &&
                (records[i].Event.KeyEvent.uChar.UnicodeChar == L'\r' ||
                 records[i].Event.KeyEvent.uChar.UnicodeChar == L'\t'))
                return true;
        return false;
    }
    DWORD available = 0;
    return GetFileType(in) == FILE_TYPE_PIPE &&
           PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return text::WideToUtf8(std::wstring_view(name, size));
}

namespace {

// One argument as the C runtime's and CommandLineToArgvW's parsing gives it back: quoted when
// it has a blank or a quote or is empty, its quotes and the backslashes before them escaped.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++slashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        out += arg[i];
    }
    return out + L"\"";
}

} // namespace

int FindProgram(const std::string& program) {
    // (where CreateProcessW looks for a program named without a folder: this program's folder,
    // the current one, the system's, then PATH; ".exe" when no extension is given)
    wchar_t found[MAX_PATH];
    if (SearchPathW(nullptr, text::Utf8ToWide(program).c_str(), L".exe", MAX_PATH, found,
                    nullptr) == 0)
        return static_cast<int>(GetLastError());
    const DWORD attributes = GetFileAttributesW(found);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_ACCESS_DENIED;
    return 0;
}

std::string ProgramReason(int error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return "no such program (give its path, or put its folder on PATH)";
    return SystemText(error);
}

ProgramEnd RunProgram(const std::vector<std::string>& argv, const std::string& input, int limitMs) {
    ProgramEnd end;
    std::wstring command;
    for (const std::string& a : argv) {
        if (!command.empty()) command += L' ';
        command += Quoted(text::Utf8ToWide(a));
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        end.error = static_cast<int>(GetLastError());
        return end;
    }
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    // Its output goes where this program's errors go, as a handle it may inherit.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE out = nullptr;
    if (err && err != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &out, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        out = nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = readEnd;
    si.hStdOutput = si.hStdError = out ? out : err;
    PROCESS_INFORMATION pi{};
    // Suspended until it is in its job: everything it starts ends with it at the limit.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
    const DWORD startError = GetLastError();
    CloseHandle(readEnd);
    if (out) CloseHandle(out);
    if (!started) {
        CloseHandle(writeEnd);
        end.error = static_cast<int>(startError);
        return end;
    }
    // (a job inside the job this program runs in is refused before Windows 8: the program
    // alone is ended then)
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    for (std::size_t at = 0; at < input.size();) {
        DWORD n = 0;
        if (!WriteFile(writeEnd, input.data() + at, static_cast<DWORD>(input.size() - at), &n,
                       nullptr) ||
            n == 0)
            break;
        at += n;
    }
    CloseHandle(writeEnd);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limitMs)) != WAIT_OBJECT_0) {
        end.timedOut = true;
        if (job)
            TerminateJobObject(job, 1);
        else
            TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        end.exitCode = static_cast<int>(code);
    }
    if (job) CloseHandle(job);
    CloseHandle(pi.hProcess);
    return end;
}

} // namespace tarvik::cli
