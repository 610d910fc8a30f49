#include "LongPath.h"

#include "Unicode.h"

#include <windows.h>

namespace tarvik::provision {

std::wstring LongPath(const std::string& path) {
    std::wstring wide = text::Utf8ToWide(path);
    // (a folder's own files must fit too: Windows counts 12 for them)
    if (wide.size() < MAX_PATH - 12 || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\"))
        return wide;
    // The \\?\ form is taken as it stands: no relative parts, no forward slashes. The
    // wide function makes it whole at any length.
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return wide;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return wide;
    full.resize(got);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace tarvik::provision
