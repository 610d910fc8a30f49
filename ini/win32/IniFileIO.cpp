// The settings file on Windows files: read whole, replaced atomically through a temporary file
// in its folder. Paths are the program's Windows-1251 bytes, opened through the W functions so
// that they mean the same whatever the PC's system code page.

#include "IniFileIO.h"

#include "Cp1251.h"

#include <windows.h>

#include <algorithm>

namespace tarvik::ini {

const char* const kNewLineEnd = "\r\n";

namespace {

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes now; gives 0 or the error of the closing.
    DWORD Close() {
        const BOOL closed = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return closed ? 0 : GetLastError();
    }

  private:
    HANDLE h_;
};

// Writes all of `content` and flushes it to the disk; gives 0 or the error.
DWORD WriteWhole(const Handle& file, const std::string& content) {
    for (std::size_t done = 0; done < content.size();) {
        DWORD wrote = 0;
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 20));
        if (!WriteFile(file.get(), content.data() + done, chunk, &wrote, nullptr))
            return GetLastError();
        done += wrote;
    }
    return FlushFileBuffers(file.get()) ? 0 : GetLastError();
}

int RewriteInPlace(const std::wstring& target, const std::string& content) {
    Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return static_cast<int>(GetLastError());
    DWORD err = WriteWhole(file, content);
    if (err == 0 && !SetEndOfFile(file.get())) err = GetLastError();
    if (DWORD closed = file.Close(); err == 0) err = closed;
    return static_cast<int>(err);
}

} // namespace

std::string ReadAll(const std::string& path) {
    std::string content;
    Handle file(CreateFileW(text::Cp1251ToWide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK) return content;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size)) content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0)
        content.append(buf, got);
    return content;
}

int ReplaceContent(const std::string& path, const std::string& content) {
    const std::wstring target = text::Cp1251ToWide(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
        // A read-only file refuses the store.
        if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    }
    std::wstring temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; raw == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(attempt) + L".tmp";
        raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw != INVALID_HANDLE_VALUE || GetLastError() == ERROR_FILE_EXISTS) continue;
        const DWORD err = GetLastError();
        // A folder that refuses new files leaves rewriting a writable file where it is: not
        // atomic, but the user's settings are kept.
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES)
            return RewriteInPlace(target, content);
        return static_cast<int>(err);
    }
    if (raw == INVALID_HANDLE_VALUE) return ERROR_FILE_EXISTS;
    Handle file(raw);
    DWORD err = WriteWhole(file, content);
    if (DWORD closed = file.Close(); err == 0) err = closed;
    if (err == 0 && !MoveFileExW(temp.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = GetLastError();
    if (err != 0) DeleteFileW(temp.c_str());
    return static_cast<int>(err);
}

} // namespace tarvik::ini
