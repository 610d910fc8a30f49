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

// A standard rate goes by its own code, so that every other tool reading the line (stty, a
// terminal program) sees it; only the rest need BOTHER, which those tools show as speed 0.
void SetAnyRate(KernelTermios* t, std::uint32_t rate) {
    static const struct {
        std::uint32_t rate;
        unsigned code;
    } standard[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    unsigned code = BOTHER;
    for (const auto& s : standard)
        if (s.rate == rate) code = s.code;
    t->cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t->cflag |= code | (code << IBSHIFT);
    t->ispeed = rate;
    t->ospeed = rate;
}

} // namespace tarvik::serial
