// The Windows rows of the benchmark, under Wine: process start until the first frame of the
// window is painted, and the memory then, for tarvik.exe's window and for a bare Win32 window
// of the same size started the same way. Prints "<ms> <KiB>" and ends.
//
// Usage: tarvik-winbench.exe bare|tarvik

#include "ComSetup.h"
#include "Forms.h"
#include "Unit1.h"
#include "Win32Native.h"

#include <cstdio>
#include <cstring>
#include <psapi.h>
#include <windows.h>

namespace {

HWND g_watched = nullptr;
WNDPROC g_formProc = nullptr;

double MsSinceStart() {
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimePreciseAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;
}

void Report() {
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("%.1f %llu\n", MsSinceStart(),
                static_cast<unsigned long long>(memory.WorkingSetSize / 1024));
    std::fflush(stdout);
    ExitProcess(0);
}

// The first WM_PAINT of the window, once it has been handled.
LRESULT CALLBACK BareProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_PAINT) Report();
    return r;
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const LRESULT r = CallWindowProcW(g_formProc, hwnd, msg, wp, lp);
    if (msg == WM_PAINT) Report();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "bare") == 0) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = BareProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = L"Bare";
        RegisterClassExW(&wc);
        RECT r{0, 0, 396, 169};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        g_watched =
            CreateWindowExW(0, L"Bare", L"bare", WS_OVERLAPPEDWINDOW, 338, 121, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(g_watched, SW_SHOW);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0;
    }
    tarvik::TApplication application(argc, argv);
    tarvik::SetSetupDialog([](tarvik::TComPort& port) { tarvik::EditComPort(port); });
    application.CreateForm(tarvik::Form1);
    g_watched = tarvik::HwndOf(tarvik::Form1);
    g_formProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g_watched, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FormProc)));
    application.Run();
    return 0;
}
