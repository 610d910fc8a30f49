#include "Termios2.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace tarvik::serial {

static_assert(sizeof(KernelTermios) == sizeof(termios2), "KernelTermios must match termios2");

int GetKernelTermios(int fd, KernelTermios* t) {
    termios2 k{};
    if (ioctl(fd, TCGETS2, &k) != 0) return errno;
    std::memcpy(t, &k, sizeof k);
    return 0;
}

int SetKernelTermios(int fd, const KernelTermios& t) {
    termios2 k{};
    std::memcpy(&k, &t, sizeof k);
    return ioctl(fd, TCSETS2, &k) != 0 ? errno : 0;
}

void SetAnyRate(KernelTermios* t, std::uint32_t rate) {
    t->cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t->cflag |= BOTHER | (BOTHER << IBSHIFT);
    t->ispeed = rate;
    t->ospeed = rate;
}

} // namespace tarvik::serial
