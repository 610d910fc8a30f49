// The Windows rows of the benchmark, under Wine:
//   bare|tarvik: process start until the first frame of the window is painted, and the memory
//     then, for tarvik.exe's window and for a bare Win32 window of the same size started the
//     same way; prints "<ms> <KiB>".
//   reply COMn: a read click until the label and the title show the answer of tarvik-sensor on
//     COMn, against the same frame written and its answer read with bare overlapped calls;
//     prints "<window p50 us> <floor p50 us>".

#include "ComSetup.h"
#include "Forms.h"
#include "Unit1.h"
#include "Win32Native.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <psapi.h>
#include <string>
#include <vector>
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

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 200;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floor: the frame written and its six-byte answer read on a bare overlapped handle.
double BareReply(const std::wstring& device) {
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    COMMTIMEOUTS t{MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};
    SetCommTimeouts(h, &t);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<double> us;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        DWORD n = 0;
        WriteFile(h, "!GetAddress\r", 12, nullptr, &ov);
        GetOverlappedResult(h, &ov, &n, TRUE);
        char buffer[16];
        for (DWORD got = 0; got < 6; got += n) {
            n = 0;
            if (!ReadFile(h, buffer, 6 - got, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
                break;
            GetOverlappedResult(h, &ov, &n, TRUE);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    CloseHandle(ov.hEvent);
    CloseHandle(h);
    return Median(us);
}

// The window: a read click until the label and the title show the answer.
double WindowReply(const std::string& port) {
    using namespace tarvik;
    Form1->ComPort->Port = port;
    Form1->ComPort->Open();
    Form1->btnGetAdr->SetEnabled(true);
    Form1->Show();
    std::vector<double> us;
    MSG msg;
    for (int i = 0; i < kRounds; ++i) {
        Form1->SetCaption("x");
        Form1->lblAdr->SetCaption("");
        const auto t0 = Clock::now();
        Form1->btnGetAdr->Click();
        while (Form1->Caption() != "adr1" || Form1->lblAdr->Caption().empty()) {
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return 0;
            DispatchOne(msg);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return Median(us);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "reply") == 0) {
        const std::string port = argv[2];
        const double floor = BareReply(L"\\\\.\\" + std::wstring(port.begin(), port.end()));
        tarvik::TApplication application(argc, argv);
        application.CreateForm(tarvik::Form1);
        const double window = WindowReply(port);
        std::printf("%.1f %.1f\n", window, floor);
        std::fflush(stdout);
        return 0;
    }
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
