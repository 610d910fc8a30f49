#pragma once
// The console as tarvik-cli found it (its code pages and its input mode), changed while the
// program runs and put back at every end: an exit, Ctrl+C, Ctrl+Break, the window closed.
// The calls go through a table, so that a test can stand in for the console.

#include <windows.h>

namespace tarvik::cli {

struct ConsoleCalls {
    UINT(WINAPI* getInputCodePage)();
    UINT(WINAPI* getOutputCodePage)();
    BOOL(WINAPI* setInputCodePage)(UINT);
    BOOL(WINAPI* setOutputCodePage)(UINT);
    BOOL(WINAPI* getMode)(HANDLE, LPDWORD);
    BOOL(WINAPI* setMode)(HANDLE, DWORD);
};
// The system's, unless a test put others in.
ConsoleCalls& TheConsoleCalls();

// What a console event does: TRUE when it is handled (the first Ctrl+C or Ctrl+Break while the
// program catches them), FALSE when the program is to end, with the console put back first.
BOOL WINAPI OnConsoleEvent(DWORD event);
// Puts the console back as it was found; once is enough, more do nothing.
void RestoreConsole();

} // namespace tarvik::cli
