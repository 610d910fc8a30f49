// The smallest program that shows why the 32-bit build's serial tests are skipped where QEMU's
// user-mode emulator runs i386 code under Wine (scripts/wine-run --emulated): five exchanges
// with a sensor on a COM port through overlapped reads, as the serial component makes them.
// With one thread they all complete. With a second thread alive (any: waiting on a condition
// variable, or in Sleep) the first read never completes under the emulator, or the program
// dies inside it; natively, under 64-bit Wine, and on Windows, both complete.
//
// Usage: serial_with_a_second_thread COMn [second]   (tests/windows/emulated-serial.sh)
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread second;
    if (argc > 2)
        second = std::thread([&] {
            std::unique_lock<std::mutex> hold(m);
            while (!stop)
                cv.wait(hold);
        });
    const HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    int code = 0;
    for (int i = 0; i < 5 && code == 0; ++i) {
        OVERLAPPED w{};
        w.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        if (!WriteFile(h, "!GetAddress\r", 12, nullptr, &w) && GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(h, &w, &n, TRUE);
        CloseHandle(w.hEvent);
        std::string heard;
        while (code == 0 && heard.find('\r') == std::string::npos) {
            OVERLAPPED r{};
            r.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            char c = 0;
            if (!ReadFile(h, &c, 1, nullptr, &r) && GetLastError() != ERROR_IO_PENDING) code = 1;
            if (code == 0 && WaitForSingleObject(r.hEvent, 2000) != WAIT_OBJECT_0) {
                std::printf("exchange %d: the read did not complete\n", i);
                CancelIoEx(h, &r);
                code = 1;
            }
            if (code == 0 && GetOverlappedResult(h, &r, &n, FALSE)) heard.append(&c, n);
            CloseHandle(r.hEvent);
        }
        if (code == 0) std::printf("exchange %d: %s\n", i, heard.substr(0, heard.size() - 1).c_str());
        std::fflush(stdout);
    }
    if (second.joinable()) {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_one();
        second.join();
    }
    return code;
}
