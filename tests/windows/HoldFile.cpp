// Holds a file as a spreadsheet holds a workbook's file on Windows: open, others may read it but
// neither write nor delete it, until a file named RELEASE appears. Prints "held" once it holds it.
//
// Usage: hold_file FILE RELEASE
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_file FILE RELEASE\n");
        return 64;
    }
    const HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s (Error: %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES)
        Sleep(100);
    CloseHandle(h);
    return 0;
}
