#pragma once
// termios2 lives in a file of its own: <asm/termbits.h> clashes with the C library's
// <termios.h>. The struct below carries the same fields, in the kernel's layout.

#include <cstdint>

namespace tarvik::serial {

struct KernelTermios {
    std::uint32_t iflag, oflag, cflag, lflag;
    std::uint8_t line;
    std::uint8_t cc[19];
    std::uint32_t ispeed, ospeed;
};

int GetKernelTermios(int fd, KernelTermios* t);
int SetKernelTermios(int fd, const KernelTermios& t);
// Any bit rate, not only the listed ones: BOTHER with the rate itself in both directions.
void SetAnyRate(KernelTermios* t, std::uint32_t rate);

} // namespace tarvik::serial
